// Drawing the launcher state: everything on screen that concerns the installation.
import { $, setText } from './dom.js';
import { model, isReady, jobRunning, bareVersion } from './model.js';

function mark(id, good) {
  $(id).classList.toggle('ok', good);
  $(id).classList.toggle('bad', !good);
}

export function githubOptionText(s) {
  return 'Downloads the newest release from ' + model.webHost + '/' + s.repo;
}

// The game files' word on Play: present, but damaged when the last verification found so (until a repair
// or a verification says otherwise); missing key files are told with the reason below.
export function drawGameValue(s) {
  const damaged = !!s.game_installed && model.verifyDamaged;
  setText('game-value', damaged ? 'Damaged' : s.game_installed ? 'Ready' : s.install_dir ? 'Missing' : 'Not installed');
  mark('game-value', !!s.game_installed && !damaged);
}

export function drawState(s) {
  model.state = s;
  const version = s.patch_version || '';
  const channel = s.channel || 'release';
  setText('footer-version', 'v' + s.launcher_version);
  setText('github-option-text', githubOptionText(s));

  // Play page
  setText('port-value', version ? 'v' + version : s.port_installed ? 'Unversioned' : 'Not installed');
  mark('port-value', !!version);
  setText('port-date', s.patch_date ? 'Built ' + s.patch_date.slice(0, 10) : '');
  drawGameValue(s);
  setText('game-error', !s.game_installed && s.install_dir ? s.game_error || '' : '');
  setText('location-dir', s.install_dir || 'Not installed - choose Install to set up the game.');
  drawRunner(s);

  // Install page location: a default until the player has something there
  const field = $('install-dir');
  field.placeholder = s.default_dir || '';
  if (field.value === '') field.value = s.install_dir || s.default_dir || '';

  drawLaunchButton(s);

  // status strip
  const ready = isReady(s);
  const diamond = $('status-diamond');
  diamond.classList.toggle('running', !!s.running);
  diamond.classList.toggle('ready', !s.running && ready);
  drawStatusText();
  setText('status-patch', version ? 'v' + version : 'none');
  setText('status-dir', s.install_dir || '');

  setText('updates-installed', version ? 'v' + version : 'none');

  drawJobButtons();

  for (const button of document.querySelectorAll('[data-channel]'))
    button.setAttribute('aria-pressed', String(button.dataset.channel === channel));
  const help = channel === 'prerelease' ? 'Newest builds, including test versions that may have bugs.'
                                        : 'Stable, tested builds only.';
  for (const node of document.querySelectorAll('.channel-help')) node.textContent = help;
}

const jobVerbs = { install: 'Installing', updates: 'Updating', verify: 'Verifying' };

// The status strip's word: the running job with its percentage ("Installing 37 %"), else the state's.
export function drawStatusText() {
  const s = model.state || {};
  let text;
  if (s.running) text = 'In game';
  else if (model.job) {
    const verb = model.job.target === 'updates' && model.kind === 'restore' ? 'Restoring' : jobVerbs[model.job.target];
    text = verb + ' ' + Math.floor(model.job.percent) + ' %';
  }
  else if (s.busy) text = 'Working';
  else text = isReady(s) ? 'Ready' : 'Not installed';
  setText('status-text', text);
}

// Whether the installed game can take an update: game files and an install folder.
export function canUpdate(s) {
  return !!(s && s.install_dir && s.game_installed);
}

// Buttons that start a job are disabled while one runs; "Install update" is enabled only when the last
// check found a newer release ("available") than the version installed now: a check made before another
// version was installed no longer holds.
export function drawJobButtons() {
  const busy = jobRunning();
  const s = model.state;
  const u = model.update;
  $('begin-install').disabled = busy;
  $('install-patch-file').disabled = busy;
  $('install-update').disabled = busy || !(u && u.available && canUpdate(s) &&
                                           bareVersion(u.installed) === bareVersion(s.patch_version));
  // Damaged files are what Verify finds: it needs an install folder, not a game that is ready.
  $('verify-files').disabled = busy || !(s && s.install_dir) || !!(s && s.running);
  const restore = $('restore-patch');
  restore.hidden = !model.previous;
  if (model.previous) restore.textContent = 'Restore ' + model.previous.version;
  restore.disabled = busy;
}

const runnerNames = { wine: 'Wine', proton: 'Proton', umu: 'umu-run' };

// "Wine 8.0": a runner as the player knows it.
export function runnerLabel(r) {
  const name = runnerNames[r.kind] || r.kind;
  return r.version ? name + ' ' + r.version : name;
}

// The runner line under Game files, for a Windows build only: the runner in use or why there is none
// (in amber), and the choice among those found.
function drawRunner(s) {
  const box = $('runner');
  const needed = !!(s.runner || s.runner_error);
  box.hidden = !needed;
  if (!needed) return;
  const text = $('runner-text');
  text.textContent = s.runner ? 'Runs through ' + runnerLabel(s.runner) : s.runner_error;
  text.classList.toggle('warn', !s.runner);
  const choice = s.runner_choice || '';
  const found = s.runners || [];
  const options = [['', 'Automatic' + (found.length ? ' (' + runnerLabel(found[0]) + ')' : '')]];
  for (const r of found) options.push([r.path, runnerLabel(r)]);
  // A chosen runner that detection does not list (a path of the player's own) stays selectable.
  if (choice && !found.some(r => r.path === choice))
    options.push([choice, s.runner && s.runner.path === choice ? runnerLabel(s.runner) : choice]);
  // A program elsewhere is chosen in the launcher's own file picker (play.js), never typed in here.
  options.push(['other', 'Other…']);
  const select = $('runner-choice');
  select.replaceChildren(...options.map(([value, label]) => {
    const option = document.createElement('option');
    option.value = value;
    option.textContent = label;
    return option;
  }));
  select.value = choice;
}

function drawLaunchButton(s) {
  const button = $('launch');
  button.disabled = !!s.busy;
  button.classList.toggle('running', !!s.running);
  if (s.running && s.preparing) {
    setText('launch-main', 'Preparing Wine prefix');
    setText('launch-sub', 'The first start can take a minute');
  } else if (s.running) {
    setText('launch-main', 'Running');
    setText('launch-sub', 'Close the game window to return');
  } else if (isReady(s)) {
    setText('launch-main', 'Launch');
    setText('launch-sub', 'Marrowfall' + (s.patch_version ? ' · port v' + s.patch_version : ''));
  } else {
    setText('launch-main', 'Install');
    setText('launch-sub', 'Game not installed yet - set it up from your disc image');
  }
}

// Fetches the state again and draws it.
export function refreshState() {
  return getState().then(drawState, () => {});
}
