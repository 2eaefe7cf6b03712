// The Play page's Steam card: the game as a non-Steam shortcut in the library of every Steam user found.
// Steam rewrites its shortcuts when it exits, so while it runs the launcher changes nothing and the card
// offers to try again once Steam is closed.
import { $, setText, messageOf } from './dom.js';
import { setNotice, clearNotice } from './notices.js';

let lastSteamAction = null;

function steamUsers(n) {
  return n + (n === 1 ? ' Steam user' : ' Steam users');
}

function hasSteamShortcut(user) {
  return user.change === 'present' || user.change === 'added' || user.change === 'updated';
}

// Draws a steamStatus answer: how many users have the game, and whether there is anything to remove.
function drawSteam(status) {
  const found = status.users.length;
  const added = status.users.filter(hasSteamShortcut).length;
  let text;
  if (added === 0) text = 'Not in Steam\'s library yet (' + steamUsers(found) + ' found).';
  else if (added === found) text = 'In Steam\'s library (' + steamUsers(found) + ').';
  else text = 'In Steam\'s library for ' + added + ' of ' + steamUsers(found) + '.';
  setText('steam-status', text);
  $('steam-remove').disabled = added === 0;
}

export async function refreshSteam() {
  try {
    drawSteam(await steamStatus());
  } catch (e) {
    // No Steam here (or none this launcher knows): the launcher says where it looked.
    setText('steam-status', messageOf(e));
    $('steam-remove').disabled = true;
  }
}

function steamDoneText(kind, outcome) {
  const changed = outcome.users.filter(u => u.change === kind ||
                                            (kind === 'added' && u.change === 'updated')).length;
  if (kind === 'added')
    return [{ bold: 'Added to Steam.' }, ' It shows in the library of ' + steamUsers(changed) + ' when Steam starts.'];
  if (changed === 0) return [{ bold: 'Not in Steam.' }, ' The game was not in Steam\'s library.'];
  return [{ bold: 'Removed from Steam.' }, ' It leaves the library of ' + steamUsers(changed) + ' when Steam starts.'];
}

async function changeSteam(call, kind) {
  lastSteamAction = () => changeSteam(call, kind);
  clearNotice('steam-notice');
  $('steam-retry').hidden = true;
  for (const id of ['steam-add', 'steam-remove']) $(id).disabled = true;
  try {
    const outcome = await call();
    if (outcome.steam_running) {
      setNotice('steam-notice', 'warning', { bold: 'Steam is running.' },
                ' Steam rewrites its shortcuts when it exits, so nothing was changed. Close Steam, then try again.');
      $('steam-retry').hidden = false;
    } else {
      setNotice('steam-notice', 'success', ...steamDoneText(kind, outcome));
    }
  } catch (e) {
    setNotice('steam-notice', 'error', messageOf(e));
  } finally {
    $('steam-add').disabled = false;
    await refreshSteam();
  }
}

export function setUpSteam() {
  $('steam-add').addEventListener('click', () => changeSteam(() => addToSteam(), 'added'));
  $('steam-remove').addEventListener('click', () => changeSteam(() => removeFromSteam(), 'removed'));
  $('steam-retry').addEventListener('click', () => lastSteamAction && lastSteamAction());
  refreshSteam();
}
