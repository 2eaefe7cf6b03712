// What the two windows share at start-up: the host options and the message shown when no window can
// be created.
#pragma once

#include <string>

#include "base/error.h"
#include "ui/hosts.h"

// The browser's data folder: "webview" beside the launcher configuration file.
std::string webviewDataDir();
// MRF_LAUNCHER_DEBUG set to a non-empty value.
bool debugFromEnv();
// Tells why a window could not be created, on standard error and as a desktop notice or message box
// (platform::notifyUser). what: "launcher" or "tool".
void reportNoWindow(const std::string &what, const Error &why);
