#include <windows.h>

#include "platform/platform.h"
#include "platform/windows_internal.h"

namespace platform {

Module::~Module() {
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

void *Module::symbol(const char *name) const {
    return handle_ ? reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle_), name)) : nullptr;
}

std::string windowModuleNeeds() {
    return "mrf-launcher-window.dll belongs beside mrf-launcher.exe: reinstall the launcher; the "
           "command-line modes work without it";
}

std::string moduleFileName(std::string_view stem) {
    return std::string(stem) + ".dll";
}

Result<std::unique_ptr<Module>> loadModule(const std::string &path) {
    // The libraries it needs come from its own folder and the system's, never from the current folder or
    // PATH, where anyone could have put a library of the same name.
    HMODULE h = LoadLibraryExW(widePath(path).c_str(), nullptr,
                               LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!h) return failSys("load", path);
    return std::make_unique<Module>(static_cast<void *>(h));
}

}  // namespace platform
