// The operating-system layer: everything that differs between Linux and Windows lives behind this header
// (platform_linux.cpp now, a Windows implementation later). Nothing above it uses #ifdef for the platform.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace platform {

// Connects standard output and error to the parent's console. On Linux they already reach the terminal.
void attachConsole();

// Bytes free to the calling user on the volume that holds the existing folder or file `path`.
Result<uint64_t> volumeFreeBytes(const std::string &path);

// The user's configuration folder ($XDG_CONFIG_HOME, else ~/.config); empty when it cannot be found.
std::string userConfigDir();
// The user's home folder; empty when it cannot be found.
std::string homeDir();
// The system's temporary folder ($TMPDIR, else /tmp).
std::string tempDir();

// Creates a new folder, private to the user, inside the system's temporary folder; its name begins with
// prefix.
Result<std::string> makeTempDir(const std::string &prefix);

// The folder under which the default install folder "Games/MRF PC Port" lies, for a reference path (the
// disc image of the last install). Linux: the user's home folder whatever the reference ("/" when it
// cannot be found). Windows: the reference's drive or network share, else "C:".
std::string installVolume(const std::string &reference);

}  // namespace platform
