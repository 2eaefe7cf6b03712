// Window sizes and zoom: from 800x600 at 100 % to 1280x720 at 150 %, every page fits its width, and every
// navigation item, Exit and every button of the page can be scrolled to and pressed where it shows.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { tempDir, fixture, writeConfig, startLauncher, openPage, closeBrowser, loaded } from './support.mjs';

after(closeBrowser);

// For the shown page: what is cut off sideways, and which buttons cannot be reached (scrolled into view,
// the button itself is what a press at its centre hits).
function problems(page) {
  return page.evaluate(() => {
    const found = [];
    for (const box of [document.getElementById('content'), document.querySelector('.side'), document.body, document.documentElement])
      if (box.scrollWidth > box.clientWidth + 1) found.push(`${box.id || box.className || 'page'} is cut off sideways`);
    const shown = e => e.offsetParent !== null && !e.closest('[hidden]');
    const buttons = [...document.querySelectorAll('.side button, section.page:not([hidden]) button, #launch')].filter(shown);
    for (const b of buttons) {
      b.scrollIntoView({ block: 'center', inline: 'nearest' });
      // Scrolled into view only by moving a box the player cannot scroll (overflow hidden): out of reach.
      let stuck = false;
      for (let box = b.parentElement; box; box = box.parentElement) {
        const o = getComputedStyle(box);
        // The window itself scrolls unless the page's overflow is hidden (the body's passes to the window).
        const scrollable = box === document.documentElement
          ? !/hidden|clip/.test(o.overflowY + getComputedStyle(document.body).overflowY)
          : /auto|scroll/.test(o.overflowY + o.overflowX);
        if (!scrollable && (box.scrollTop || box.scrollLeft)) {
          stuck = true;
          box.scrollTop = box.scrollLeft = 0;
        }
      }
      if (stuck) {
        found.push(`${b.id || b.textContent.trim().slice(0, 30)} is out of reach`);
        continue;
      }
      const r = b.getBoundingClientRect();
      const x = r.left + r.width / 2, y = r.top + r.height / 2;
      const hit = document.elementFromPoint(x, y);
      if (r.width < 1 || r.height < 1 || !hit || !(hit === b || b.contains(hit)))
        found.push(`${b.id || b.textContent.trim().slice(0, 30)} cannot be reached`);
      else if (r.right > innerWidth + 1 || r.left < -1)
        found.push(`${b.id || b.textContent.trim().slice(0, 30)} is cut off`);
    }
    return found;
  });
}

test('every page at every size from 800x600 at 100 % to 1280x720 at 150 %', async t => {
  const home = tempDir();
  const dir = path.join(home, 'Games/MRF PC Port');
  fixture('installed', dir, '1.2.0');
  writeConfig(home, { install_dir: dir });
  const launcher = await startLauncher({ home });
  t.after(() => launcher.stop());
  const sizes = [[800, 600, 1], [1280, 720, 1], [1040, 660, 1.25], [800, 600, 1.5], [1280, 720, 1.5]];
  const pages = ['play', 'install', 'settings', 'controls', 'mods', 'updates', 'about'];
  for (const [width, height, zoom] of sizes) {
    const page = await openPage(launcher, { width, height, zoom });
    await loaded(page);
    for (const name of pages) {
      await page.evaluate(n => document.querySelector(`.nav-list [data-page="${n}"]`).click(), name);
      await page.locator(`#page-${name}`).waitFor();
      if (name === 'settings') await page.locator('#settings-cards .settings-card').first().waitFor();
      if (name === 'controls') await page.locator('#bindings .binding').first().waitFor();
      assert.deepEqual(await problems(page), [], `${name} at ${width}x${height}, ${zoom * 100} %`);
    }
    await page.context().close();
  }
});
