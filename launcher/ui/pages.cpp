// Small pages of our own: each shows what the launcher reports through the bridge, so that the window,
// the bound functions and the events can be seen working.
#include "ui/pages.h"

// The inline script calls refresh as its last step, so getState must already be defined when it
// runs; the bridge script therefore has to come first. onProgress, onState and onGameExit are set
// on window because the launcher's evaluations run in the global scope and find them there. A
// failed refresh fills only the error line and leaves the last state on show, while a good one
// clears the error. The events list keeps every entry but shows the last 12: after 15 events, the
// 4th to the 15th. Values go in through textContent, so markup in them is shown as text.
const std::string_view kLauncherPage = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Marrowfall - PC Port Launcher</title>
<style>
  body { margin: 0; padding: 28px 36px; background: #121316; color: #e6e6e6;
         font: 15px/1.5 system-ui, sans-serif; }
  h1 { margin: 0 0 18px; font-size: 28px; letter-spacing: .5px; }
  h1 span { color: #d8353c; }
  .card { background: #1c1e23; border: 1px solid #2c2f36; border-radius: 8px; padding: 14px 18px;
          margin-bottom: 16px; }
  .card h2 { margin: 0 0 8px; font-size: 14px; text-transform: uppercase; color: #9aa0aa; }
  pre { margin: 0; white-space: pre-wrap; word-break: break-all; font: 13px/1.45 monospace; color: #cfd6e0; }
  button { background: #d8353c; color: #fff; border: 0; border-radius: 6px; padding: 8px 16px;
           font-size: 14px; margin-right: 8px; cursor: pointer; }
  button.plain { background: #2c2f36; }
  #error { color: #ff7b7b; min-height: 1.5em; }
</style>
</head>
<body>
<h1>Marrowfall <span>PC Port</span></h1>
<div class="card"><h2>Launcher state</h2><pre id="state">Asking the launcher...</pre></div>
<div class="card"><h2>Events</h2><pre id="events">None yet.</pre></div>
<p id="error"></p>
<button id="refresh">Refresh</button>
<button id="exit" class="plain">Exit</button>
<script>
  const show = (id, text) => { document.getElementById(id).textContent = text; };
  const events = [];
  const logEvent = (name, payload) => {
    events.push(name + ' ' + JSON.stringify(payload));
    show('events', events.slice(-12).join('\n'));
  };
  const refresh = () => getState().then(
    s => { show('state', JSON.stringify(s, null, 2)); show('error', ''); },
    e => show('error', String(e)));
  window.onProgress = p => logEvent('onProgress', p);
  window.onState = s => { logEvent('onState', s); show('state', JSON.stringify(s, null, 2)); };
  window.onGameExit = g => logEvent('onGameExit', g);
  document.getElementById('refresh').onclick = refresh;
  document.getElementById('exit').onclick = () => exitLauncher();
  refresh();
</script>
</body>
</html>
)HTML";

// Polls scStatus once at load and then every 1000 ms; a failed poll is dropped, so the last status
// stays on show. Buttons go through act: success clears the message and polls at once instead of
// waiting for the next tick, and failure shows the error text and leaves the status alone. The
// names called here must match those bound in bindShaderCacheFunctions, since a missing one fails
// only when it is called. The timer does not wait for answers, and under the browser bridge a poll
// queues behind any call still unanswered.
const std::string_view kShaderCachePage = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Marrowfall - Shader Cache</title>
<style>
  body { margin: 0; padding: 24px 30px; background: #121316; color: #e6e6e6;
         font: 15px/1.5 system-ui, sans-serif; }
  h1 { margin: 0 0 14px; font-size: 26px; }
  h1 span { color: #d8353c; }
  .card { background: #1c1e23; border: 1px solid #2c2f36; border-radius: 8px; padding: 12px 16px;
          margin-bottom: 14px; }
  pre { margin: 0; white-space: pre-wrap; word-break: break-all; font: 13px/1.45 monospace; color: #cfd6e0; }
  button { background: #d8353c; color: #fff; border: 0; border-radius: 6px; padding: 7px 14px;
           font-size: 14px; margin-right: 6px; cursor: pointer; }
  button.plain { background: #2c2f36; }
  #message { min-height: 1.5em; }
</style>
</head>
<body>
<h1>Shader <span>Cache</span></h1>
<div class="card"><pre id="status">Asking the launcher...</pre></div>
<p id="message"></p>
<button id="start">Build cache</button>
<button id="stop" class="plain">Stop</button>
<button id="delete" class="plain">Delete cache</button>
<button id="play" class="plain">Play game</button>
<button id="exit" class="plain">Exit</button>
<script>
  const show = (id, text) => { document.getElementById(id).textContent = text; };
  const poll = () => scStatus().then(s => show('status', JSON.stringify(s, null, 2)), () => {});
  const act = (id, fn) => {
    document.getElementById(id).onclick = () => fn().then(() => { show('message', ''); poll(); },
                                                          e => show('message', String(e)));
  };
  act('start', () => scStart());
  act('stop', () => scCancel());
  act('delete', () => scDelete());
  act('play', () => scPlay());
  act('exit', () => scExit());
  poll();
  setInterval(poll, 1000);
</script>
</body>
</html>
)HTML";
