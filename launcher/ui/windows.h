// The two windows of the launcher: the main launcher window and the shader cache window.
#pragma once

#include <string>
#include <vector>

// Opens the launcher window and runs it until it closes; returns the process exit code.
int runLauncherWindow(const std::vector<std::string> &args);
// Opens the shader cache window ("--shader-cache") and runs it until it closes.
int runShaderCacheWindow();
