// Shared helpers of the page tests: the real launcher started as a browser host ("serve"), its fixtures, the
// fake release service, and Debian's Chromium driven through playwright-core. With MRF_WINDOWS_BUILD set
// (tests/windows/pages-under-wine.sh), the launcher started is that folder's mrf-launcher.exe under Wine.
import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '../..');
export const buildDir = process.env.MRF_BUILD_DIR || path.join(root, 'build/test');
export const launcherExe = path.join(buildDir, 'mrf-launcher');
const fixturesExe = path.join(buildDir, 'tests/page_fixtures');
export const chromiumPath = process.env.MRF_CHROMIUM || '/usr/bin/chromium';

export const kRepo = 'Tarnwick/MRF-PC-Port';

// The Windows build's folder when the tests drive the Windows launcher under Wine (its prefix, HOME and
// TMPDIR in this process's environment), else ''.
export const windowsBuild = process.env.MRF_WINDOWS_BUILD || '';

// A Linux path as a Windows program under Wine sees it: Wine maps / to drive Z:.
export function winPath(p) {
  return 'Z:' + p.replaceAll('/', '\\');
}

// A fresh folder removed when the process ends.
export function tempDir(prefix = 'mrf-pages-') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

export function fixture(...args) {
  execFileSync(fixturesExe, args, { stdio: ['ignore', 'ignore', 'inherit'] });
}

// The launcher's configuration folder: under home's configuration folder; for the Windows launcher, in the
// prefix's %APPDATA% (Wine sets APPDATA from the prefix's profile, whatever the environment says), which
// every test shares: each writes its launcher.json before starting the launcher.
function configDir(home) {
  if (windowsBuild) return path.join(process.env.MRF_WINE_APPDATA, 'MRFPCPort');
  return path.join(home, 'config/MRFPCPort');
}

// launcher.json under home's configuration folder.
export function writeConfig(home, cfg) {
  const dir = configDir(home);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'launcher.json'),
                   JSON.stringify({ install_dir: '', iso_path: '', repo: kRepo, channel: 'release', ...cfg }, null, 2));
}

export function readConfig(home) {
  return JSON.parse(fs.readFileSync(path.join(configDir(home), 'launcher.json'), 'utf8'));
}

// Starts the launcher ("--shader-cache" in args for the shader cache window) serving its page. Resolves with
// the page address once the launcher has printed it.
export async function startLauncher({ home, env = {}, args = [] }) {
  if (windowsBuild) return startWindowsLauncher({ home, env, args });
  const child = spawn(launcherExe, args, {
    env: {
      PATH: process.env.PATH,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, 'config'),
      MRF_LAUNCHER_UI: 'serve',
      DISPLAY: '',
      WAYLAND_DISPLAY: '',
      ASAN_OPTIONS: 'detect_leaks=0',
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const exited = once(child, 'exit').then(([code]) => code);
  let stderr = '';
  child.stderr.on('data', d => { stderr += d; });
  const lines = readline.createInterface({ input: child.stdout });
  const first = await Promise.race([
    once(lines, 'line').then(([l]) => l),
    exited.then(code => { throw new Error(`launcher ended with ${code} before serving: ${stderr}`); }),
  ]);
  const url = first.slice(first.indexOf('http://'));
  return {
    url,
    exited,
    get running() { return child.exitCode === null && child.signalCode === null; },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await exited;
      }
    },
  };
}

// The Windows launcher under Wine, with the prefix's environment. Its output goes to files in home: Wine's
// background processes keep inherited pipes open.
async function startWindowsLauncher({ home, env, args }) {
  const out = path.join(home, `launcher-${Date.now()}.out`);
  const err = out.replace(/\.out$/, '.err');
  const [outFd, errFd] = [fs.openSync(out, 'w'), fs.openSync(err, 'w')];
  const pass = ['PATH', 'HOME', 'TMPDIR', 'WINEPREFIX', 'WINEDEBUG', 'WINEDLLOVERRIDES'];
  const child = spawn('wine', [path.join(windowsBuild, 'mrf-launcher.exe'), ...args], {
    env: {
      ...Object.fromEntries(pass.filter(n => process.env[n] !== undefined).map(n => [n, process.env[n]])),
      MRF_LAUNCHER_UI: 'serve',
      DISPLAY: '',
      WAYLAND_DISPLAY: '',
      ...env,
    },
    stdio: ['ignore', outFd, errFd],
  });
  fs.closeSync(outFd);
  fs.closeSync(errFd);
  const exited = once(child, 'exit').then(([code]) => code);
  const until = Date.now() + 60000;
  let line;
  // A whole line: the address ends the line that holds it.
  const printed = () => fs.readFileSync(out, 'utf8').split('\n').slice(0, -1).find(l => l.includes('http://'));
  while (!(line = printed())) {
    if (child.exitCode !== null || Date.now() > until) {
      await Promise.race([exited, new Promise(r => setTimeout(r, 1000))]);
      throw new Error(`launcher ended with ${child.exitCode} before serving: ${fs.readFileSync(err, 'utf8')}`);
    }
    await new Promise(r => setTimeout(r, 50));
  }
  return {
    url: line.slice(line.indexOf('http://')).trim(),
    exited,
    get running() { return child.exitCode === null && child.signalCode === null; },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await exited;
      }
    },
  };
}

// The fake release service with a release (and a pre-release), serving the given packages. Its env()
// points a launcher at it. With { held: true } the release's package stops half-way and never goes on.
export async function startReleases(zip, tag, preZip, preTag, { held = false } = {}) {
  const args = ['releases', zip, tag, ...(preZip ? [preZip, preTag] : []), ...(held ? ['--held'] : [])];
  const child = spawn(fixturesExe, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const [line] = await once(lines, 'line');
  const env = JSON.parse(line);
  return {
    env,
    async stop() {
      child.stdin.end();
      if (child.exitCode === null) await once(child, 'exit');
    },
  };
}

let browserPromise = null;
export function browser() {
  browserPromise ??= chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    // playwright gives every launch a fresh, temporary profile folder
    args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update', '--disable-sync',
           '--no-first-run', '--disable-gpu'],
  });
  return browserPromise;
}

export async function closeBrowser() {
  if (browserPromise) await (await browserPromise).close();
  browserPromise = null;
}

// A new page on the launcher's address; with clock set, the page's timers and Date run on a fake clock. A zoom
// above 1 is the browser's zoom: the window's pixels hold fewer, larger CSS pixels.
export async function openPage(launcher, { clock = false, width = 1180, height = 740, reducedMotion, zoom = 1 } = {}) {
  const context = await (await browser()).newContext({
    viewport: { width: Math.floor(width / zoom), height: Math.floor(height / zoom) }, deviceScaleFactor: zoom, reducedMotion,
  });
  const page = await context.newPage();
  page.on('pageerror', e => { page.errors = [...(page.errors || []), String(e)]; });
  if (clock) await page.clock.install();
  await page.goto(launcher.url);
  return page;
}

// Stops the page's fake clock (openPage with clock) where it is: from now on only runFor moves it.
export async function freezeClock(page) {
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
}

// Waits until the element's text is exactly text (white space at the ends ignored).
export async function waitText(page, selector, text, timeout = 30000) {
  try {
    await page.waitForFunction(([s, t]) => {
      const e = document.querySelector(s);
      return e && e.textContent.trim() === t;
    }, [selector, text], { timeout });
  } catch (e) {
    const now = await page.evaluate(s => document.querySelector(s)?.textContent.trim(), selector);
    throw new Error(`${selector}: expected ${JSON.stringify(text)}, shows ${JSON.stringify(now)}`);
  }
}

export function text(page, selector) {
  return page.evaluate(s => document.querySelector(s).textContent.trim(), selector);
}

// The launcher page has drawn its first state.
export async function loaded(page) {
  await waitText(page, '#footer-version', 'v1.3.0');
}

// Makes a bound chooser answer as if the player had picked value.
export async function choose(page, fn, value) {
  await page.evaluate(([f, v]) => { window[f] = async () => v; }, [fn, value]);
}

// Polls a condition of the disk or of a process until it holds.
export async function waitUntil(condition, timeout = 30000) {
  const until = Date.now() + timeout;
  while (!condition()) {
    if (Date.now() > until) throw new Error('timed out waiting for ' + condition);
    await new Promise(r => setTimeout(r, 20));
  }
}

// The notice in an area as "kind: text", or '' when the area is empty.
export function notice(page, area) {
  return page.evaluate(a => {
    const n = document.querySelector(`#${a} .notice`);
    return n ? `${n.dataset.kind}: ${n.querySelector('.msg').textContent}` : '';
  }, area);
}

// Waits until the area holds a notice of that text ("kind: text").
export async function waitNotice(page, area, expected, timeout = 30000) {
  try {
    await page.waitForFunction(([a, e]) => {
      const n = document.querySelector(`#${a} .notice`);
      return n && `${n.dataset.kind}: ${n.querySelector('.msg').textContent}` === e;
    }, [area, expected], { timeout });
  } catch (e) {
    throw new Error(`${area}: expected ${JSON.stringify(expected)}, shows ${JSON.stringify(await notice(page, area))}`);
  }
}

// The texts of the toasts showing now.
export function toasts(page) {
  return page.evaluate(() => [...document.querySelectorAll('.toast')]
    .map(t => `${t.dataset.kind}: ${t.querySelector('.toast-text').textContent}`));
}

// A page of the launcher, opened from the navigation once the first state is drawn.
export async function openOn(launcher, name, options) {
  const page = await openPage(launcher, options);
  await loaded(page);
  await page.getByRole('navigation').getByRole('button', { name, exact: true }).click();
  return page;
}

// The settings file that the schema's defaults give, as the launcher writes it.
export const defaultSettingsFile = `# MRF PC Port settings - written by the launcher. Safe to edit by hand;
# any runtime setting name=value is accepted. Applied at game start;
# see logs\\settings_applied.txt for what took effect.

[Display]
fullscreen=true
vsync=false
resolution_scale=1
anisotropic_override=5
swap_post_effect=none
video_mode_width=1280
mrf_fps_max=60
video_mode_height=720
mrf_fov=0
present_letterbox=true

[Rendering]
readback_resolve=full
d3d12_readback_resolve=true
occlusion_query_enable=true
direct_host_resolve=false
render_target_path_d3d12=rov
present_dither=true
gpu_allow_invalid_fetch_constants=true
d3d12_readback_memexport=false
async_shader_compilation=true
store_shaders=true
d3d12_pipeline_creation_threads=-1

[Overlay]
mrf_overlay=false
mrf_overlay_fps=true
mrf_overlay_graph=true
mrf_overlay_render=true
mrf_overlay_memory=true
mrf_overlay_settings=true
mrf_shader_toast=true
mrf_overlay_corner=0

[Input & Audio]
mrf_pc_controls=true
mrf_mouse_sensitivity=1.0
mrf_mouse_invert_y=false
mnk_mode=false
mnk_mouse=true
input_backend=sdl
audio_mute=false

[Controls]
mrf_key_forward=W
mrf_key_back=S
mrf_key_left=A
mrf_key_right=D
mrf_key_walk=Shift
mrf_key_jump=Space
mrf_key_crouch=Ctrl
mrf_key_fire=LMB
mrf_key_shove=RMB
mrf_key_use=E
mrf_key_reload=R
mrf_key_zoom=MMB
mrf_key_flashlight=F
mrf_key_switch_weapon=Q,1,2,WheelUp,WheelDown
mrf_key_grenade=3
mrf_key_health=4
mrf_key_pills=5
mrf_key_voice=Z,C
mrf_key_turn_around=V
mrf_key_scoreboard=Tab
mrf_key_pause=Escape
mrf_key_menu_select=Enter
mrf_key_menu_back=Backspace
mrf_key_menu_up=Up
mrf_key_menu_down=Down
mrf_key_menu_left=Left
mrf_key_menu_right=Right

[Mods]
mrf_console_commands=
mrf_mod_launch_options=

[Debug]
mrf_perf_log=true
mrf_autoshot=0
log_level=info
`;

// The settings file's lines as name=value pairs (comments, headers and blank lines left out).
export function settingsLines(file) {
  return Object.fromEntries(fs.readFileSync(file, 'utf8').split('\n')
    .filter(l => l && !l.startsWith('#') && !l.startsWith('['))
    .map(l => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
}
