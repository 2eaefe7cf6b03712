// Opening a window from the executable: loads the window module and hands it the window's kind and the
// arguments. Where the module or the libraries it needs (GTK 3, WebKitGTK) are missing, says so in one line
// on standard error (and to the desktop when there is one) and gives exit code 1.
#pragma once

#include <string>
#include <vector>

#include "core/window_entry.h"

int openWindow(WindowKind kind, const std::vector<std::string> &args);

// Where the executable looks for the window module: beside itself (a build tree), then in the installed
// module folder relative to it.
std::vector<std::string> windowModuleCandidates(const std::string &exePath);
