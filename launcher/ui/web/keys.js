// The key names of the "key" settings: keys by their physical code, mouse buttons, wheel directions, and
// the names shown on the Controls page. Pure code.

const namedCodes = {
  Space: 'Space', Enter: 'Enter', NumpadEnter: 'Enter', Escape: 'Escape', Tab: 'Tab', Backspace: 'Backspace',
  CapsLock: 'CapsLock', Insert: 'Insert', Delete: 'Delete', Home: 'Home', End: 'End', PageUp: 'PageUp',
  PageDown: 'PageDown', ShiftLeft: 'Shift', ShiftRight: 'Shift', ControlLeft: 'Ctrl', ControlRight: 'Ctrl',
  AltLeft: 'Alt', AltRight: 'Alt', ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right',
  Backquote: 'Backtick',
};

// The key name of a physical key code (KeyboardEvent.code); the empty string for a key outside the table.
export function keyNameOfCode(code) {
  let m;
  if ((m = /^Key([A-Z])$/.exec(code))) return m[1];
  if ((m = /^Digit([0-9])$/.exec(code))) return m[1];
  if ((m = /^Numpad([0-9])$/.exec(code))) return 'Numpad' + m[1];
  if ((m = /^F([1-9]|1[0-9]|2[0-4])$/.exec(code))) return 'F' + m[1];
  return Object.hasOwn(namedCodes, code) ? namedCodes[code] : '';
}

// Mouse buttons 0 to 4 (MouseEvent.button); the empty string for any other.
const mouseNames = ['LMB', 'MMB', 'RMB', 'Mouse4', 'Mouse5'];
export function mouseButtonName(button) {
  return mouseNames[button] || '';
}

export function wheelName(deltaY) {
  return deltaY < 0 ? 'WheelUp' : 'WheelDown';
}

// Keys the port keeps for itself: the performance overlay, the debug overlay and console, live settings and
// screenshots.
const reservedKeys = new Set(['F2', 'F3', 'F4', 'F12', 'Backtick']);
export function isReservedKey(name) {
  return reservedKeys.has(name);
}

const displayNames = {
  LMB: 'Left click', RMB: 'Right click', MMB: 'Middle click', Mouse4: 'Mouse 4', Mouse5: 'Mouse 5',
  WheelUp: 'Wheel up', WheelDown: 'Wheel down',
};
export function keyDisplayName(name) {
  return Object.hasOwn(displayNames, name) ? displayNames[name] : name;
}

// A "key" setting's value as its list of key names: split at ",", white space trimmed, empty items dropped.
export function splitKeys(value) {
  return String(value ?? '').split(',').map(k => k.trim()).filter(k => k !== '');
}
