// The Play page (launch button, install location, shader cache) and the dialog shown when the game ends badly.
import { $, setText, messageOf } from './dom.js';
import { model, isReady } from './model.js';
import { toast, ask, setNotice, clearNotice } from './notices.js';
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

// Asks before the launcher leaves a folder that holds an install: the files stay where they are.
async function mayLeaveInstall(dir) {
  const s = model.state;
  if (!s || !s.install_dir || s.install_dir === dir || !(s.port_installed || s.game_installed)) return true;
  const answer = await ask('Switch install location?',
                           'The game is installed at ' + s.install_dir + '. The launcher will use ' + dir +
                           ' instead; nothing is deleted, and you can switch back later.',
                           [['keep', 'Keep current'], ['switch', 'Switch']], 'keep');
  return answer === 'switch';
}

async function changeLocation() {
  clearNotice('location-notice');
  try {
    const dir = await pickInstallDir();
    if (!dir || !(await mayLeaveInstall(dir))) return;
    const s = await setInstallDir(dir);
    drawState(s);
    if (s.port_installed) toast('Using install at ' + dir, 'success');
    else toast('Location set - run Install to put the game there', 'info');
  } catch (e) {
    toast(messageOf(e));
  }
}

// Open folder and Open logs: without an install folder, the notice says why nothing opens.
function openInstalled(open, why) {
  if (!model.state || !model.state.install_dir) {
    setNotice('location-notice', 'info', why);
    return;
  }
  clearNotice('location-notice');
  open().catch(e => setNotice('location-notice', 'error', messageOf(e)));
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
  $('open-folder').addEventListener('click', () => openInstalled(() => openInstallFolder(),
    'There is no install folder yet - choose Install to set up the game, then its folder opens here.'));
  $('open-logs').addEventListener('click', () => openInstalled(() => openLogs(),
    'There are no logs yet - the game writes them into its install folder once it is installed and started.'));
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
