// The pages the windows show, built from launcher/ui/web at build time (cmake/embed_page.cmake): HTML with
// its styles, its display font and its script modules in one text each.
#pragma once

#include <string_view>

// The launcher window's page: navigation, Play, Install, Settings, Controls, Mods, Updates and About.
extern const std::string_view kLauncherPage;
// The shader cache window's page.
extern const std::string_view kShaderCachePage;
