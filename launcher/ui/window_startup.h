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
// Writes the message for a window that could not be created to standard error. what: "launcher" or
// "tool".
void reportNoWindow(const std::string &what, const Error &why);
