// The launcher page's start: wiring, the launcher's three events, and the first state.
import { $, messageOf } from './dom.js';
import { model } from './model.js';
import { toast } from './notices.js';
import { setUpNavigation, whenEntering, guardLeaving, mayLeave } from './nav.js';
import { drawState } from './draw.js';
import { setUpChannels } from './channel.js';
import { setUpPlay, gameExited } from './play.js';
import { setUpSteam } from './steam.js';
import { setUpVerify, enterPlay } from './verify.js';
import { setUpInstall } from './install.js';
import { setUpUpdates, enterUpdates, refreshRestore } from './updates.js';
import { progressReported } from './progress.js';
import { setUpSettings, enterSettings, settingsDirty, pressSaveSettings, discardSettings } from './settings.js';
import { setUpControls, enterControls, controlsDirty, pressSaveControls, discardControls, capturingKey } from './controls.js';
import { setUpMods, enterMods, modsDirty, pressSaveMods, discardMods } from './mods.js';
import { setUpReport } from './report.js';
import { setUpSwitches, refreshSwitches } from './switches.js';
import { setUpGamepad } from './gamepad.js';

// A new state may follow a job that changed the installed patch: what can be restored is asked again.
window.onState = s => {
  drawState(s);
  refreshRestore();
};
window.onProgress = progressReported;
window.onGameExit = gameExited;

setUpNavigation();
setUpChannels();
setUpPlay();
setUpSteam();
setUpVerify();
setUpInstall();
setUpUpdates();
setUpSettings();
setUpControls();
setUpMods();
setUpReport();
setUpSwitches();
refreshSwitches();
setUpGamepad({ paused: capturingKey });
whenEntering('play', () => {
  enterPlay();
  refreshSwitches();
});
whenEntering('updates', enterUpdates);
whenEntering('settings', enterSettings);
whenEntering('controls', enterControls);
whenEntering('mods', enterMods);
guardLeaving('settings', { dirty: settingsDirty, save: pressSaveSettings, discard: discardSettings });
guardLeaving('controls', { dirty: controlsDirty, save: pressSaveControls, discard: discardControls });
guardLeaving('mods', { dirty: modsDirty, save: pressSaveMods, discard: discardMods });

$('nav-exit').addEventListener('click', async () => {
  if (await mayLeave()) exitLauncher();
});
$('repo-link').addEventListener('click', e => {
  e.preventDefault();
  openRepo().catch(err => toast(messageOf(err)));
});

// The soft light follows the pointer; nothing runs while the pointer rests.
let glowQueued = false;
document.addEventListener('pointermove', e => {
  if (glowQueued || matchMedia('(prefers-reduced-motion: reduce)').matches) return;
  glowQueued = true;
  requestAnimationFrame(() => {
    glowQueued = false;
    document.body.style.setProperty('--mx', e.clientX + 'px');
    document.body.style.setProperty('--my', e.clientY + 'px');
  });
});

// The state first, so that the page shows it as soon as it can; then the web host the GitHub option names.
(async () => {
  try {
    drawState(await getState());
  } catch (e) {
    toast(messageOf(e));
  }
  try {
    model.webHost = await webHost();
    if (model.state) drawState(model.state);
  } catch (e) {
    // a launcher without the call: the built-in host stays
  }
})();
