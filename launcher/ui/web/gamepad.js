// The gamepad, on every page, through the Gamepad API (standard mapping): the D-pad and the left stick
// move the focus to the nearest control in that direction, A presses it, B closes an open dialog or goes
// back to the navigation column, the shoulder buttons switch pages. Directions repeat while held. The pad
// is read once per frame only while one is connected, and never while the page says it is paused (the
// Controls page capturing a key, which stays keyboard and mouse).

const PAD_A = 0, PAD_B = 1, PAD_LB = 4, PAD_RB = 5, PAD_UP = 12, PAD_DOWN = 13, PAD_LEFT = 14, PAD_RIGHT = 15;
const PAD_DEAD_ZONE = 0.5;       // how far the stick must lean before it counts as a direction
const PAD_REPEAT_DELAY = 400;    // ms a direction is held before it repeats
const PAD_REPEAT_EVERY = 120;    // ms between repeats
const PAD_FOCUSABLE = 'button, a[href], input:not([type="hidden"]), select, textarea, summary, ' +
                      '[tabindex]:not([tabindex="-1"])';

let padPaused = () => false;
let padPolling = false;
const padHeld = new Map();  // action -> { since, last }: when it was pressed and last acted on

function padButton(pad, i) {
  const b = pad.buttons[i];
  return !!b && (b.pressed || b.value > 0.5);
}

// The actions the pad holds now.
function padActions(pad) {
  const x = pad.axes[0] || 0, y = pad.axes[1] || 0;
  const held = new Set();
  if (padButton(pad, PAD_UP) || y < -PAD_DEAD_ZONE) held.add('up');
  if (padButton(pad, PAD_DOWN) || y > PAD_DEAD_ZONE) held.add('down');
  if (padButton(pad, PAD_LEFT) || x < -PAD_DEAD_ZONE) held.add('left');
  if (padButton(pad, PAD_RIGHT) || x > PAD_DEAD_ZONE) held.add('right');
  if (padButton(pad, PAD_A)) held.add('a');
  if (padButton(pad, PAD_B)) held.add('b');
  if (padButton(pad, PAD_LB)) held.add('lb');
  if (padButton(pad, PAD_RB)) held.add('rb');
  return held;
}

function padConnected() {
  const pads = navigator.getGamepads ? Array.from(navigator.getGamepads()) : [];
  return pads.filter(p => p && p.connected);
}

// Where the pad's moves stay: the open dialog, else the whole page.
function padScope() {
  return document.querySelector('dialog[open]') || document.body;
}

function padUsable(node) {
  // The skip link serves keyboards; the pad's first move already goes to the main action.
  if (node.disabled || node.classList.contains('skip-link') || node.closest('[hidden], [inert]')) return false;
  const r = node.getBoundingClientRect();
  if (r.width === 0 && r.height === 0) return false;
  return getComputedStyle(node).visibility !== 'hidden';
}

function padFocusables() {
  return Array.from(padScope().querySelectorAll(PAD_FOCUSABLE)).filter(padUsable);
}

// Where a control lies: a check box or radio button as its whole label.
function padRect(node) {
  const label = (node.type === 'checkbox' || node.type === 'radio') && node.closest('label');
  return (label || node).getBoundingClientRect();
}

// The control nearest to `from` in a direction: mostly along it, little across it.
function padNearest(from, direction, candidates) {
  const a = padRect(from);
  const ax = a.left + a.width / 2, ay = a.top + a.height / 2;
  let best = null, bestScore = Infinity;
  for (const node of candidates) {
    if (node === from) continue;
    const b = padRect(node);
    let along, across;
    if (direction === 'up') { along = a.top - b.bottom; across = Math.abs(b.left + b.width / 2 - ax); }
    if (direction === 'down') { along = b.top - a.bottom; across = Math.abs(b.left + b.width / 2 - ax); }
    if (direction === 'left') { along = a.left - b.right; across = Math.abs(b.top + b.height / 2 - ay); }
    if (direction === 'right') { along = b.left - a.right; across = Math.abs(b.top + b.height / 2 - ay); }
    // Overlapping boxes count as in the direction when their centres are.
    if (along < 0) {
      const cx = b.left + b.width / 2 - ax, cy = b.top + b.height / 2 - ay;
      const ahead = { up: -cy, down: cy, left: -cx, right: cx }[direction];
      if (ahead <= 0) continue;
      along = 0;
    }
    const score = along + 2 * across;
    if (score < bestScore) { best = node; bestScore = score; }
  }
  return best;
}

function padFocus(node) {
  document.body.classList.add('pad-focus');
  node.focus();
  node.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

// The first control to take the focus: the page's main action when it can be used, else its first.
function padStart() {
  const all = padFocusables();
  const main = all.find(n => n.matches('section.page:not([hidden]) [data-main-action]'));
  return main || all.find(n => n.closest('section.page:not([hidden])')) || all[0] || null;
}

function padMove(direction) {
  const current = document.activeElement;
  const inScope = current && current !== document.body && padScope().contains(current);
  if (!inScope) {
    const first = padStart();
    if (first) padFocus(first);
    return;
  }
  const next = padNearest(current, direction, padFocusables());
  if (next) padFocus(next);
}

// A presses the focused control; a drop-down steps to its next choice.
function padPress() {
  const node = document.activeElement;
  if (!node || node === document.body || !padScope().contains(node)) return;
  if (node.tagName === 'SELECT') {
    if (node.options.length === 0) return;
    node.selectedIndex = (node.selectedIndex + 1) % node.options.length;
    node.dispatchEvent(new Event('change', { bubbles: true }));
    return;
  }
  node.click();
}

// B closes an open dialog as Escape does; otherwise it goes back to the current page's button in the
// navigation column.
function padBack() {
  const dialog = document.querySelector('dialog[open]');
  if (dialog) {
    if (dialog.dispatchEvent(new Event('cancel', { cancelable: true }))) dialog.close();
    return;
  }
  const button = document.querySelector('.nav-list button[aria-current="page"]');
  if (button) padFocus(button);
}

// LB and RB: the previous or next page of the navigation column, through its own buttons (so a page with
// unsaved changes still asks).
function padSwitchPage(step) {
  if (document.querySelector('dialog[open]')) return;
  const buttons = Array.from(document.querySelectorAll('.nav-list button[data-page]'));
  if (buttons.length === 0) return;
  const at = buttons.findIndex(b => b.getAttribute('aria-current') === 'page');
  buttons[(at + step + buttons.length) % buttons.length].click();
  document.body.classList.add('pad-focus');
}

function padAct(action) {
  if (action === 'a') padPress();
  else if (action === 'b') padBack();
  else if (action === 'lb') padSwitchPage(-1);
  else if (action === 'rb') padSwitchPage(1);
  else padMove(action);
}

const PAD_REPEATS = new Set(['up', 'down', 'left', 'right']);

function padPoll(now) {
  const pads = padConnected();
  if (pads.length === 0) {
    padPolling = false;
    padHeld.clear();
    return;
  }
  // Every connected pad counts, as if one.
  const held = new Set();
  for (const pad of pads)
    for (const action of padActions(pad)) held.add(action);
  const paused = padPaused();
  for (const action of Array.from(padHeld.keys()))
    if (!held.has(action)) padHeld.delete(action);
  for (const action of held) {
    const state = padHeld.get(action);
    if (!state) {
      // A press made while paused is used up there: it never acts once the pause ends.
      padHeld.set(action, { since: now, last: now });
      if (!paused) padAct(action);
    } else if (!paused && PAD_REPEATS.has(action) && now - state.since >= PAD_REPEAT_DELAY &&
               now - state.last >= PAD_REPEAT_EVERY) {
      state.last = now;
      padAct(action);
    }
  }
  requestAnimationFrame(padPoll);
}

function padStartPolling() {
  if (padPolling) return;
  padPolling = true;
  requestAnimationFrame(padPoll);
}

// paused() tells when the pad must not act (the page takes its input otherwise meanwhile).
export function setUpGamepad({ paused } = {}) {
  if (paused) padPaused = paused;
  window.addEventListener('gamepadconnected', padStartPolling);
  // A pad connected before the page opened may never announce itself: it is looked for at the start and
  // whenever the page shows again.
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible' && padConnected().length > 0) padStartPolling();
  });
  if (padConnected().length > 0) padStartPolling();
  // The pointer takes over: the pad's strong focus ring goes until the pad moves again.
  document.addEventListener('pointerdown', () => document.body.classList.remove('pad-focus'));
}
