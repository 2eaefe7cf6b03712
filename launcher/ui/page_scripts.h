// The script that each host places in the page ahead of the page's own scripts: it defines one global
// function per bound name, returning a promise, and carries calls and answers over the host's channel.
#pragma once

#include <string>
#include <vector>

namespace bridge {

// Native host: calls go to window.webkit.messageHandlers.<handler> as JSON text {key, id, name, args};
// answers come back through window.__mrfBridge.settle(id, ok, value). Does nothing in a document whose
// address (without its fragment) is not pageUri.
std::string nativeBridgeScript(const std::string &key, const std::string &pageUri, const std::string &handler,
                               const std::vector<std::string> &names);
// The script that defines one more bound function in a page already loaded by the native host.
std::string nativeDefineScript(const std::string &name);

// Browser host: calls are POST /call/NAME with the key in X-MRF-Key, one at a time in call order;
// evaluations arrive from GET /events?key=KEY and run in the global scope.
std::string browserBridgeScript(const std::string &key, const std::vector<std::string> &names);

// html with a <script> element holding script placed before the page's own scripts: right after the
// opening <head> tag, else after <html>, else after a leading doctype, else at the very start.
std::string injectScript(const std::string &html, const std::string &script);

// A JavaScript string literal of s (JSON string form, safe inside a <script> element).
std::string jsString(const std::string &s);

}  // namespace bridge
