// The two channel selectors (Install and Updates pages).
import { messageOf } from './dom.js';
import { model } from './model.js';
import { toast } from './notices.js';
import { currentPage } from './nav.js';
import { drawState } from './draw.js';
import { forgetUpdateCheck, checkForUpdates } from './updates.js';

export function setUpChannels() {
  for (const button of document.querySelectorAll('[data-channel]'))
    button.addEventListener('click', () => chooseChannel(button.dataset.channel));
}

async function chooseChannel(channel) {
  if (model.state && (model.state.channel || 'release') === channel) return;
  try {
    drawState(await setChannel(channel));
  } catch (e) {
    toast(messageOf(e));
    return;
  }
  forgetUpdateCheck();
  toast(channel === 'prerelease' ? 'Following pre-releases' : 'Following stable releases', 'success');
  if (currentPage() === 'updates') checkForUpdates();
}
