// Page navigation: one visible page, its button marked as current, focus on its heading; a page with unsaved
// changes asks before the player leaves it.
import { $ } from './dom.js';
import { ask } from './notices.js';

const onEnter = {};
const guards = {};
let current = 'play';

export function currentPage() {
  return current;
}

// fn runs each time the page is entered.
export function whenEntering(page, fn) {
  onEnter[page] = fn;
}

// A page that edits data: dirty() tells whether it has unsaved changes, save() saves them (true when it
// did), discard() forgets them.
export function guardLeaving(page, guard) {
  guards[page] = guard;
}

const pageNames = { settings: 'Settings', controls: 'Controls', mods: 'Mods' };

// Marks a page's unsaved changes beside its Save button and on its navigation button.
export function markUnsaved(page, unsaved) {
  $(page + '-unsaved').hidden = !unsaved;
  const button = document.querySelector(`.nav-list button[data-page="${page}"]`);
  button.classList.toggle('unsaved', unsaved);
  button.title = unsaved ? 'Unsaved changes' : '';
}

// Whether the current page may be left: true at once without unsaved changes, else the player's answer
// (Save, Discard or Stay).
export async function mayLeave() {
  const guard = guards[current];
  if (!guard || !guard.dirty()) return true;
  const answer = await ask('Unsaved changes', 'The ' + pageNames[current] + ' page has changes that are not saved.',
                           [['stay', 'Stay'], ['discard', 'Discard'], ['save', 'Save']], 'stay');
  if (answer === 'save') return await guard.save();
  if (answer === 'discard') {
    guard.discard();
    return true;
  }
  return false;
}

export function showPage(page) {
  current = page;
  for (const section of document.querySelectorAll('section.page'))
    section.hidden = section.dataset.page !== page;
  for (const button of document.querySelectorAll('.nav-list button[data-page]')) {
    if (button.dataset.page === page) button.setAttribute('aria-current', 'page');
    else button.removeAttribute('aria-current');
  }
  $('content').scrollTop = 0;
  $(page + '-title').focus({ preventScroll: true });
  if (onEnter[page]) onEnter[page]();
}

// Goes to a page when the current one may be left.
export async function goToPage(page) {
  if (page === current) return;
  if (await mayLeave()) showPage(page);
}

// The skip link: the current page's main action, or its heading when that action cannot be used now.
function skipToMainAction(e) {
  e.preventDefault();
  const action = document.querySelector(`#page-${current} [data-main-action]`);
  if (action && !action.disabled) action.focus();
  else $(current + '-title').focus();
}

export function setUpNavigation() {
  for (const button of document.querySelectorAll('.nav-list button[data-page]'))
    button.addEventListener('click', () => goToPage(button.dataset.page));
  for (const link of document.querySelectorAll('[data-goto]'))
    link.addEventListener('click', e => {
      e.preventDefault();
      goToPage(link.dataset.goto);
    });
  $('skip-link').addEventListener('click', skipToMainAction);
}
