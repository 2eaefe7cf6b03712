// The Play page (launch button, install location, shader cache) and the dialog shown when the game ends badly.
import { $, setText, messageOf } from './dom.js';
import { model, isReady } from './model.js';
import { toast } from './notices.js';
import { showPage } from './nav.js';
import { drawState, refreshState } from './draw.js';

async function pressLaunch() {
  const s = model.state;
  if (!s || s.running) return;
  if (!isReady(s)) {
    showPage('install');
    return;
  }
  try {
    await launch();
  } catch (e) {
    toast(messageOf(e));
    return;
  }
  toast('Launching Marrowfall...', 'success');
  refreshState();
}

async function changeLocation() {
  try {
    const dir = await pickInstallDir();
    if (!dir) return;
    const s = await setInstallDir(dir);
    drawState(s);
    if (s.port_installed) toast('Using install at ' + dir, 'success');
    else toast('Location set - run Install to put the game there');
  } catch (e) {
    toast(messageOf(e));
  }
}

async function buildShaderCache() {
  if (!isReady(model.state)) {
    showPage('install');
    return;
  }
  try {
    await openShaderCache();
  } catch (e) {
    toast(messageOf(e));
  }
}

async function chooseRunner() {
  try {
    const value = $('runner-choice').value;
    drawState(await (value === 'other' ? pickRunner() : setRunner(value)));
  } catch (e) {
    toast(messageOf(e));
    refreshState();
  }
}

export function gameExited(report) {
  refreshState();
  const code = report ? report.code : 0;
  const crash = (report && report.crash) || '';
  if (code === 0 && !crash) return;
  setText('exit-title', crash ? 'The game crashed' : 'Game exited');
  setText('exit-body', 'Exit code ' + code + '.' + (crash ? ' Crash details are below and in logs/crash.txt.' : ''));
  setText('exit-crash', crash);
  $('exit-crash').hidden = !crash;
  const dialog = $('exit-dialog');
  if (!dialog.open) dialog.showModal();
}

const ignore = () => {};

export function setUpPlay() {
  $('launch').addEventListener('click', pressLaunch);
  $('change-location').addEventListener('click', changeLocation);
  $('open-folder').addEventListener('click', () => openInstallFolder().catch(e => toast(messageOf(e))));
  $('open-logs').addEventListener('click', () => openLogs().catch(e => toast(messageOf(e))));
  $('build-cache').addEventListener('click', buildShaderCache);
  $('runner-choice').addEventListener('change', chooseRunner);
  $('exit-open-logs').addEventListener('click', () => openLogs().catch(ignore));
  $('exit-close').addEventListener('click', () => $('exit-dialog').close());
  document.addEventListener('keydown', e => {
    if (e.key !== 'F5') return;
    e.preventDefault();  // F5 launches; it never reloads the page
    $('launch').click();
  });
}
