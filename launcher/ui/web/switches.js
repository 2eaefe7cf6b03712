// The Play page's launch switches for Linux players: the MangoHud overlay, GameMode and gamescope (output
// size and frame limit). The launcher says which programs it found; only those switches show, and the
// card not at all without any. A change is saved at once; a value the launcher refuses is told in the
// card, which then shows what is saved.
import { $, messageOf } from './dom.js';
import { setNotice, clearNotice } from './notices.js';

const SWITCH_NAMES = ['mangohud', 'gamemode', 'gamescope'];
const NUMBER_FIELDS = ['gamescope-width', 'gamescope-height', 'gamescope-frame-limit'];
// Fields typed into whose change has not come yet: an answer drawn meanwhile leaves what the player types.
const typing = new Set();

function drawField(id, value) {
  if (!typing.has(id)) $(id).value = value;
}

function drawSwitches(s) {
  const found = s.found || [];
  $('switches-card').hidden = found.length === 0;
  for (const name of SWITCH_NAMES) {
    $('switch-' + name + '-row').hidden = !found.includes(name);
    $('switch-' + name).checked = !!s[name];
  }
  drawField('gamescope-width', s.gamescope_width);
  drawField('gamescope-height', s.gamescope_height);
  drawField('gamescope-frame-limit', s.gamescope_frame_limit || '');
  for (const id of NUMBER_FIELDS)
    $(id).disabled = !s.gamescope;
}

// An empty field sends 0 (the default size, no frame limit); anything else as written, for the launcher
// to judge.
function switchNumber(id) {
  const text = $(id).value.trim();
  return text === '' ? 0 : Number(text);
}

// Saves go one after another (a call is never overtaken by a later one), each with the fields as they
// are when it goes; only the answer to the last one is drawn, and never into a field being typed in.
let switchQueue = Promise.resolve();
let switchSaves = 0;

async function sendSwitches() {
  const wanted = {
    mangohud: $('switch-mangohud').checked,
    gamemode: $('switch-gamemode').checked,
    gamescope: $('switch-gamescope').checked,
    gamescope_width: switchNumber('gamescope-width'),
    gamescope_height: switchNumber('gamescope-height'),
    gamescope_frame_limit: switchNumber('gamescope-frame-limit'),
  };
  let answer = null, failure = null;
  try {
    answer = await setLaunchSwitches(wanted);
  } catch (e) {
    failure = messageOf(e);
  }
  if (--switchSaves > 0) return;
  if (failure === null) {
    drawSwitches(answer);
    setNotice('switches-notice', 'success', 'Saved - used from the next launch.');
  } else {
    setNotice('switches-notice', 'error', failure);
    await refreshSwitches();
  }
}

function saveSwitches() {
  ++switchSaves;
  switchQueue = switchQueue.then(sendSwitches);
}

export async function refreshSwitches() {
  try {
    drawSwitches(await launchSwitches());
  } catch (e) {
    $('switches-card').hidden = true;  // a launcher without the switches
  }
}

export function setUpSwitches() {
  for (const id of NUMBER_FIELDS) $(id).addEventListener('input', () => typing.add(id));
  for (const id of ['switch-mangohud', 'switch-gamemode', 'switch-gamescope', ...NUMBER_FIELDS])
    $(id).addEventListener('change', () => {
      typing.delete(id);
      clearNotice('switches-notice');
      for (const field of NUMBER_FIELDS)
        $(field).disabled = !$('switch-gamescope').checked;
      saveSwitches();
    });
}
