/*
 * Builds the JavaScript that links a page to the launcher, and puts it into the page's HTML. The
 * two bridge builders fill fmt templates, in which a literal brace is doubled. Keys, names and
 * addresses go through jsString first, so quotes in them cannot end a literal. injectScript then
 * picks a place ahead of the page's own scripts, which may call the bound functions as soon as
 * they run.
 */
#include "ui/page_scripts.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/json.h"
#include "ui/bridge.h"

namespace bridge {

std::string jsString(const std::string &s) {
    std::string out = dumpJson(json(s));
    // "</script" inside a string literal would end the element; "<\/" is the same text to the script.
    std::string safe;
    safe.reserve(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '<' && i + 1 < out.size() && out[i + 1] == '/') {
            // The slash is written here, so the extra step of i skips it: "</script>" becomes
            // "<\/script>".
            safe += "<\\/";
            ++i;
        } else {
            safe += out[i];
        }
    }
    return safe;
}

// Two names a and b give ["a","b"]; an empty list gives [], so the script's loop defines nothing.
static std::string namesArray(const std::vector<std::string> &names) {
    std::string out = "[";
    for (size_t i = 0; i < names.size(); ++i)
        out += (i ? "," : "") + jsString(names[i]);
    return out + "]";
}

// Each call takes the next id, from 1, and parks its promise in pending until settle is called
// with that id. settle removes the entry first, so an unknown or repeated id is ignored. An
// existing __mrfBridge makes a second run return early, keeping the pending calls.
std::string nativeBridgeScript(const std::string &key, const std::string &pageUri, const std::string &handler,
                               const std::vector<std::string> &names) {
    return fmt::format(R"JS((function () {{
  if (String(location.href).split('#')[0] !== {uri} || window.__mrfBridge) return;
  const key = {key};
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[{handler}];
  if (!channel) return;
  const pending = new Map();
  let next = 1;
  const call = (name, args) => new Promise((resolve, reject) => {{
    const id = next++;
    pending.set(id, {{ resolve, reject }});
    channel.postMessage(JSON.stringify({{ key, id, name, args }}));
  }});
  const define = name => {{
    Object.defineProperty(window, name, {{
      value: (...args) => call(name, args), writable: true, configurable: true
    }});
  }};
  Object.defineProperty(window, '__mrfBridge', {{
    value: Object.freeze({{
      settle(id, ok, value) {{
        const p = pending.get(id);
        if (!p) return;
        pending.delete(id);
        if (ok) p.resolve(value); else p.reject(value);
      }},
      define
    }})
  }});
  for (const name of {names}) define(name);
}})();
)JS",
                       fmt::arg("uri", jsString(pageUri)), fmt::arg("key", jsString(key)),
                       fmt::arg("handler", jsString(handler)), fmt::arg("names", namesArray(names)));
}

// The guard makes this a no-op in a document where the bridge script returned early.
std::string nativeDefineScript(const std::string &name) {
    return fmt::format("window.__mrfBridge && window.__mrfBridge.define({});", jsString(name));
}

// Each call waits on chain, which swallows failures so that one rejected call does not block the
// next. A failed fetch is turned into an error object and rejects like an error the launcher
// reports. EventSource cannot send custom headers, so the key travels in its query.
std::string browserBridgeScript(const std::string &key, const std::vector<std::string> &names) {
    return fmt::format(R"JS((function () {{
  const key = {key};
  let chain = Promise.resolve();
  const call = (name, args) => {{
    const answer = chain.then(() => fetch('/call/' + encodeURIComponent(name), {{
      method: 'POST',
      headers: {{ 'X-MRF-Key': key, 'Content-Type': 'application/json' }},
      body: JSON.stringify(args)
    }})).then(r => r.json(), () => ({{ error: 'the launcher is not running' }}))
      .then(j => (j && typeof j === 'object' && 'error' in j) ? Promise.reject(j.error) : (j ? j.result : null));
    chain = answer.catch(() => {{}});
    return answer;
  }};
  for (const name of {names}) window[name] = (...args) => call(name, args);
  const events = new EventSource('/events?key=' + encodeURIComponent(key));
  events.onmessage = e => {{ try {{ (0, eval)(e.data); }} catch (err) {{ console.error(err); }} }};
  events.onerror = () => {{ if (events.readyState === EventSource.CLOSED) events.close(); }};
}})();
)JS",
                       fmt::arg("key", jsString(key)), fmt::arg("names", namesArray(names)));
}

// Position just after the opening tag `tag` (e.g. "<head"), or npos.
static size_t afterOpeningTag(const std::string &lower, const std::string &tag) {
    size_t pos = 0;
    while ((pos = lower.find(tag, pos)) != std::string::npos) {
        size_t end = pos + tag.size();
        // The character after the name must end it: "<head" also matches in "<header>", where the
        // next character is 'e', and the search goes on.
        if (end < lower.size() && (lower[end] == '>' || std::isspace((unsigned char)lower[end]))) {
            size_t close = lower.find('>', end);
            return close == std::string::npos ? std::string::npos : close + 1;
        }
        pos = end;
    }
    return std::string::npos;
}

std::string injectScript(const std::string &html, const std::string &script) {
    // Lowercasing goes byte by byte and keeps the length, so a position found in lower is valid in
    // html.
    std::string lower = html;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    std::string element = "<script>" + script + "</script>";
    size_t at = afterOpeningTag(lower, "<head");
    if (at == std::string::npos) at = afterOpeningTag(lower, "<html");
    if (at == std::string::npos) {
        size_t start = lower.find_first_not_of(" \t\r\n");
        if (start != std::string::npos && lower.compare(start, 9, "<!doctype") == 0) {
            size_t close = lower.find('>', start);
            // A script ahead of the doctype would put the browser in quirks mode.
            at = close == std::string::npos ? 0 : close + 1;
        } else {
            at = 0;
        }
    }
    return html.substr(0, at) + element + html.substr(at);
}

}  // namespace bridge
