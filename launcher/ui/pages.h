// The pages the windows show: constant texts of the program.
#pragma once

#include <string_view>

// The launcher window's page: shows the launcher state and the events that reach the page.
extern const std::string_view kLauncherPage;
// The shader cache window's page: shows the builder's status.
extern const std::string_view kShaderCachePage;
