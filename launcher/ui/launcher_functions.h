// The functions bound into the launcher window's page, in the order the page relies on: state and
// configuration, pickers, mods, patches and updates, settings, launch, folders and links, exit.
#pragma once

#include <string>

#include "base/error.h"
#include "core/app.h"
#include "core/window_host.h"

// Binds the launcher functions into host, calling the operations of app. A failed bind is returned.
Status bindLauncherFunctions(WindowHost &host, App &app);

// The install folder chosen in the picker: the folder itself when it holds mrf.exe or is already named
// "MRF PC Port" (in any letter case), else "MRF PC Port" inside it.
std::string installDirFromChoice(const std::string &chosen);

// The web page of a release repository ("owner/name") on the release service's web host, with suffix
// ("/releases" or nothing) appended.
std::string repoPageURL(const std::string &repo, const std::string &suffix);
// Opens that page in the user's browser; a repository that is not a plain owner/name is refused.
Status openRepoPage(const std::string &repo, const std::string &suffix);
