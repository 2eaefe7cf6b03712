// A read-only file carried inside the program, generated at build time from a folder of real files
// (cmake/embed_files.cmake): the starter mods, the window's icons.
#pragma once

#include <string_view>

struct EmbeddedFile {
    std::string_view path;  // "/"-separated, relative to the embedded folder
    std::string_view data;
};
