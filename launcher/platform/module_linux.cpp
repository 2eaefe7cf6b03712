/*
 * Opens shared modules with the dynamic loader: loadModule hands the handle to a Module, whose
 * destructor closes it, so addresses from symbol() must not be used afterwards.
 */
#include <dlfcn.h>

#include "platform/platform.h"

namespace platform {

Module::~Module() {
    if (handle_) ::dlclose(handle_);
}

void *Module::symbol(const char *name) const {
    return handle_ ? ::dlsym(handle_, name) : nullptr;
}

std::string windowModuleNeeds() {
    return "the window needs GTK 3 and WebKitGTK 4.1, e.g. the package libwebkit2gtk-4.1-0; the command-line "
           "modes work without them";
}

std::string moduleFileName(std::string_view stem) {
    return std::string(stem) + ".so";
}

Result<std::unique_ptr<Module>> loadModule(const std::string &path) {
    ::dlerror();
    void *h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        // Reading the message also clears it, so it is kept here: a second dlerror() would give
        // null.
        const char *why = ::dlerror();
        return fail("{}", why ? why : "cannot load " + path);
    }
    return std::make_unique<Module>(h);
}

}  // namespace platform
