// The Mods page: the mod list in load order with its switches, order buttons and per-mod settings, the add
// buttons, and "Save mods" sending the whole list as edited here.
import { $, el, messageOf, holdControls } from './dom.js';
import { setNotice, clearNotice, toast } from './notices.js';
import { markUnsaved } from './nav.js';

let modsList = [];  // the ModInfo records being edited, in load order
let modsLoad = 0;   // numbers the loads, so that only the newest list is drawn
let modsUnsaved = false;
let overlapsAsked = 0;  // numbers the overlap requests, so that only the newest answer is drawn
let overlapsTimer = 0;

function setModsUnsaved(value) {
  modsUnsaved = value;
  markUnsaved('mods', value);
}

export function modsDirty() {
  return modsUnsaved;
}

function modTitle(m) {
  return m.title || m.name;
}

// Author, files, size, console commands and launch options, separated by middle dots.
function modFacts(m) {
  const facts = [];
  if (m.author) facts.push(m.author);
  facts.push(m.files + ' files', m.size_mb);
  if (m.commands > 0) facts.push(m.commands + ' console command' + (m.commands > 1 ? 's' : ''));
  if (m.launch_options && m.launch_options.length) facts.push('starts the game with ' + m.launch_options.join(' '));
  return facts.join(' · ');
}

function modSwitch(checked, onChange) {
  const input = el('input', 'switch');
  input.type = 'checkbox';
  input.setAttribute('role', 'switch');
  input.checked = checked;
  input.addEventListener('change', () => onChange(input.checked));
  return input;
}

// One control per setting: a slider with its value and unit, a toggle storing "1" or "0", or a drop-down.
// Changes go to the in-page list only.
function modSettingControl(s, id) {
  let control, extra = null;
  if (s.type === 'slider') {
    control = el('input');
    control.type = 'range';
    control.min = String(s.min || 0);
    control.max = String(s.max || 0);
    control.step = String(s.step || 1);
    control.value = s.value;
    const unit = s.unit || '';
    extra = el('output', 'slider-value', s.value + unit);
    extra.htmlFor = id;
    control.setAttribute('aria-valuetext', s.value + unit);
    control.addEventListener('input', () => {
      s.value = control.value;
      extra.textContent = s.value + unit;
      control.setAttribute('aria-valuetext', s.value + unit);
    });
  } else if (s.type === 'toggle') {
    control = modSwitch(s.value === '1', on => { s.value = on ? '1' : '0'; });
  } else {
    control = el('select');
    for (const [value, label] of s.choices || []) control.append(new Option(label, value, false, value === s.value));
    control.addEventListener('change', () => { s.value = control.value; });
  }
  control.id = id;
  if (s.help) control.title = s.help;
  return [control, extra];
}

function modSettingRow(s, id) {
  const label = el('label', 'mod-setting-label', s.label || s.key);
  label.htmlFor = id;
  if (s.help) label.title = s.help;
  const [control, extra] = modSettingControl(s, id);
  const row = el('div', 'mod-setting ' + (s.type === 'slider' ? 'slider' : 'pick'), label, control);
  if (extra) row.append(extra);
  return row;
}

function moveButton(text, tip, index, delta) {
  const button = el('button', 'move', text);
  button.type = 'button';
  button.title = tip;
  button.setAttribute('aria-label', tip);
  const to = index + delta;
  button.disabled = to < 0 || to >= modsList.length;
  button.dataset.move = String(delta);
  button.addEventListener('click', () => moveMod(index, delta));
  return button;
}

function modRow(m, index) {
  const titleId = 'mod-' + index + '-title';
  const title = el('h3', 'mod-title', modTitle(m));
  if (m.version) title.append(' ', el('span', 'mod-version', 'v' + m.version));
  title.id = titleId;
  const enable = modSwitch(!!m.enabled, on => {
    m.enabled = on;
    row.classList.toggle('off', !on);
    if (settings) settings.classList.toggle('dimmed', !on);
    drawModsHint();
    askOverlaps();
  });
  enable.setAttribute('aria-labelledby', titleId);
  const main = el('div', 'mod-main', title, el('p', 'mod-facts muted', modFacts(m)));
  if (m.description) main.append(el('p', 'mod-description', m.description));
  main.append(el('div', 'mod-overlap'));
  const move = el('div', 'mod-move', moveButton('▲', 'Load earlier', index, -1), moveButton('▼', 'Load later', index, +1));
  move.setAttribute('role', 'group');
  move.setAttribute('aria-label', 'Load order of ' + modTitle(m));
  const head = el('div', 'mod-head', el('span', 'mod-number display', '#' + (index + 1)), enable, main, move);
  let settings = null;
  if (m.settings && m.settings.length) {
    settings = el('div', 'mod-settings' + (m.enabled ? '' : ' dimmed'),
                  ...m.settings.map((s, j) => modSettingRow(s, 'mod-' + index + '-setting-' + j)));
  }
  const row = el('li', 'card mod' + (m.enabled ? '' : ' off'), head);
  row.dataset.mod = m.name;
  if (settings) row.append(settings);
  row.setAttribute('aria-labelledby', titleId);
  return row;
}

function drawModsHint() {
  const on = modsList.filter(m => m.enabled).length;
  $('mods-hint').textContent = modsList.length ? on + ' of ' + modsList.length + ' enabled' : '';
}

function drawMods() {
  $('mod-list').replaceChildren(...modsList.map(modRow));
  $('mods-empty').hidden = modsList.length > 0;
  drawModsHint();
  askOverlaps();
}

// Which mod wins each file, for the enabled mods in the order shown here (saved or not). Asked a moment
// after the last change, so that a run of clicks reads the mod folders once.
function askOverlaps() {
  clearTimeout(overlapsTimer);
  overlapsTimer = setTimeout(drawOverlaps, 150);
}

const filesText = n => n + (n === 1 ? ' file' : ' files');

function modByName(name) {
  return modsList.find(m => m.name === name);
}

async function drawOverlaps() {
  const mine = ++overlapsAsked;
  const names = modsList.filter(m => m.enabled).map(m => m.name);
  let overlaps = [];
  try {
    overlaps = names.length ? (await modOverlaps(names)) || [] : [];
  } catch (e) {
    if (mine === overlapsAsked) setNotice('mods-notice', 'warning', messageOf(e));
    return;
  }
  if (mine !== overlapsAsked) return;
  const byName = new Map(overlaps.map(o => [o.name, o]));
  for (const li of $('mod-list').children) {
    const m = modByName(li.dataset.mod);
    const o = m && m.enabled ? byName.get(m.name) : null;
    li.classList.toggle('all-overridden', !!(o && o.all_overridden));
    li.querySelector('.mod-overlap').replaceChildren(...(o ? overlapLine(m, o, names) : []));
  }
}

// "Overridden by mods above: 2 files · Overrides mods below: 1 file", a mark when the game reads nothing
// from the mod, and a button that lists the shared files.
function overlapLine(m, o, names) {
  if (!o.overridden && !o.overrides) return [];
  const parts = [];
  if (o.all_overridden) parts.push('Every file is overridden by mods above: this mod changes nothing');
  else if (o.overridden) parts.push('Overridden by mods above: ' + filesText(o.overridden));
  if (o.overrides) parts.push('Overrides mods below: ' + filesText(o.overrides));
  const line = el('p', 'mod-overlap-text', parts.join(' · '));
  const show = el('button', 'link-button', 'Show files');
  show.type = 'button';
  show.setAttribute('aria-expanded', 'false');
  const list = el('ul', 'mod-shared');
  list.hidden = true;
  show.addEventListener('click', async () => {
    if (!list.hidden) {
      list.hidden = true;
      show.textContent = 'Show files';
      show.setAttribute('aria-expanded', 'false');
      return;
    }
    let files;
    try {
      files = (await modSharedFiles(names, m.name)) || [];
    } catch (e) {
      setNotice('mods-notice', 'error', messageOf(e));
      return;
    }
    list.replaceChildren(...files.map(f => el('li', f.winner === m.name ? 'wins' : 'loses', sharedFileText(m, f))));
    list.hidden = false;
    show.textContent = 'Hide files';
    show.setAttribute('aria-expanded', 'true');
  });
  return [line, show, list];
}

// "materials/sky.vtf: read from HD Textures; also in Rock Pack, Old Sky"
function sharedFileText(m, f) {
  const title = name => (name === m.name ? 'this mod' : modTitle(modByName(name) || { name }));
  const others = f.mods.filter(n => n !== f.winner).map(title);
  return f.file + ': read from ' + title(f.winner) + '; also in ' + others.join(', ');
}

// Swaps a mod with its neighbour; focus stays on the moved mod's button, or its other one at an end.
function moveMod(index, delta) {
  const to = index + delta;
  if (to < 0 || to >= modsList.length) return;
  [modsList[index], modsList[to]] = [modsList[to], modsList[index]];
  setModsUnsaved(true);
  drawMods();
  const buttons = $('mod-list').children[to].querySelectorAll('.mod-move button');
  const same = delta < 0 ? buttons[0] : buttons[1];
  (same.disabled ? (delta < 0 ? buttons[1] : buttons[0]) : same).focus();
}

let modsLoadFailure = '';

// The list read again after mods were added, with the page's unsaved edits kept: the mods already listed
// keep their place, switch and setting values; the new ones join at the end, as the launcher lists them.
function keepEdits(fresh) {
  const edited = new Map(modsList.map((m, i) => [m.name, i]));
  const known = fresh.filter(m => edited.has(m.name)).sort((a, b) => edited.get(a.name) - edited.get(b.name));
  for (const m of known) {
    const old = modsList[edited.get(m.name)];
    m.enabled = old.enabled;
    const values = new Map((old.settings || []).map(s => [s.key, s.value]));
    for (const s of m.settings || []) if (values.has(s.key)) s.value = values.get(s.key);
  }
  return [...known, ...fresh.filter(m => !edited.has(m.name))];
}

// Reads the list; with keep, unsaved edits survive the reload (after an add).
export async function loadModList(keep = false) {
  const mine = ++modsLoad;
  let list = [];
  let failure = '';
  try {
    list = (await listMods()) || [];
  } catch (e) {
    failure = messageOf(e);
  }
  if (mine !== modsLoad) return;
  const keeping = keep && modsUnsaved && !failure && !modsLoadFailure;
  modsList = keeping ? keepEdits(list) : list;
  setModsUnsaved(keeping);
  drawMods();
  modsLoadFailure = failure;
  if (failure) setNotice('mods-notice', 'warning', failure);
}

export function enterMods() {
  clearNotice('mods-notice');
  holdControls('mod-list');
  return loadModList();
}

async function addMod(pick) {
  let name;
  try {
    name = await pick();
  } catch (e) {
    setNotice('mods-notice', 'error', messageOf(e));
    return;
  }
  if (!name) return;
  toast('Added ' + name, 'success');
  await loadModList(true);
}

async function pressAddStarterMods() {
  let names;
  try {
    names = (await installStarterMods()) || [];
  } catch (e) {
    setNotice('mods-notice', 'error', messageOf(e));
    return;
  }
  await loadModList(true);
  if (names.length)
    setNotice('mods-notice', 'success', 'Added ' + names.join(' and ') + '. Applied the next time you press Launch.');
  else
    setNotice('mods-notice', 'success', 'The starter mods are already in your mods folder.');
}

// True when saved.
export async function pressSaveMods() {
  // A list that could not be read is not the player's list: saving it would switch every mod off.
  if (modsLoadFailure) {
    setNotice('mods-notice', 'error', modsLoadFailure);
    return false;
  }
  try {
    await saveMods(modsList);
  } catch (e) {
    setNotice('mods-notice', 'error', messageOf(e));
    return false;
  }
  setModsUnsaved(false);
  setNotice('mods-notice', 'success', 'Saved. Applied the next time you press Launch.');
  toast('Mods saved', 'success');
  return true;
}

// Forgets the page's unsaved changes (the list is read again when the page is next shown).
export function discardMods() {
  modsList = [];
  setModsUnsaved(false);
  clearNotice('mods-notice');
}

export function setUpMods() {
  $('mods-add-folder').addEventListener('click', () => addMod(() => addModFolder()));
  $('mods-add-file').addEventListener('click', () => addMod(() => addModFile()));
  $('mods-add-starter').addEventListener('click', pressAddStarterMods);
  $('mods-open-folder').addEventListener('click', () => openModsFolder().catch(e => toast(messageOf(e))));
  $('mods-save').addEventListener('click', pressSaveMods);
  $('mod-list').addEventListener('change', () => setModsUnsaved(true));
  $('mod-list').addEventListener('input', () => setModsUnsaved(true));
}
