// The shader cache page: polls the builder once a second and drives it with five buttons.
import { $, setText, messageOf } from './dom.js';
import { isRunning, percentOf, phaseLabel, mapText, timeText, messageFor } from './shader_status.js';
import { setUpGamepad } from './gamepad.js';

const POLL_MS = 1000;
const CONFIRM_MS = 4000;
const NOT_INSTALLED = 'The game is not installed here yet. Install the game from the launcher first, then build its shader cache.';

let installed = true;  // whether the folder holds an installed game; until known, the buttons work

function say(text, ok = false) {
  setText('message', text);
  $('message').classList.toggle('ok', ok);
}

function draw(s) {
  const running = isRunning(s);
  const pct = percentOf(s);
  setText('pct', pct + '%');
  const bar = $('bar');
  bar.firstElementChild.style.width = pct + '%';
  bar.setAttribute('aria-valuenow', String(pct));
  bar.classList.toggle('complete', s.state === 'done');
  // Stripes move only while the game works; a stopped run stands still like an idle one.
  bar.classList.toggle('running', running);
  setText('phase', phaseLabel(s));
  setText('map', mapText(s));
  setText('shaders', (s.pipelines || 0).toLocaleString());
  setText('time', timeText(s.elapsed));
  const line = installed ? messageFor(s) : { text: NOT_INSTALLED, ok: false };
  if (line) say(line.text, line.ok);
  $('build').hidden = running;
  setText('build', s.state === 'idle' ? 'Build cache' : 'Build again');
  $('build').disabled = !installed;
  $('stop').hidden = !running;
  $('delete').disabled = running || !installed;
  $('play').disabled = running || !installed;
}

function poll() {
  return scStatus().then(draw, () => {});
}

let armedAt = null;  // time of the last unconfirmed click on "Delete cache"
let disarm = null;

async function pressDelete() {
  const now = Date.now();
  if (armedAt === null || now - armedAt > CONFIRM_MS) {
    armedAt = now;
    setText('delete', 'Click again to delete');
    clearTimeout(disarm);
    disarm = setTimeout(() => {
      armedAt = null;
      setText('delete', 'Delete cache');
    }, CONFIRM_MS);
    return;
  }
  armedAt = null;
  clearTimeout(disarm);
  setText('delete', 'Delete cache');
  try {
    await scDelete();
    say('Shader cache deleted. It rebuilds as you play, or press Build cache.', true);
  } catch (e) {
    say(messageOf(e));
  }
}

$('build').addEventListener('click', async () => {
  let failure = null;
  await scStart().catch(e => { failure = messageOf(e); });
  await poll();
  if (failure !== null) say(failure);
});
$('stop').addEventListener('click', () => scCancel().catch(() => {}).then(poll));
$('delete').addEventListener('click', pressDelete);
$('play').addEventListener('click', () => scPlay().catch(e => say(messageOf(e))));
$('exit').addEventListener('click', () => scExit());
setUpGamepad();

// The install check comes first, so the first drawn status already shows what can be done.
(async () => {
  try {
    installed = await scInstalled();
  } catch (e) {
    // a launcher without the call: the buttons stay usable and report their own errors
  }
  await poll();
  setInterval(poll, POLL_MS);
})();
