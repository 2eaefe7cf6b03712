// Fuzzes the VPK directory walk and the whole extraction: no crash, no allocation beyond what the file
// holds, and nothing written outside the mod folder.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/paths.h"
#include "mods/vpk.h"
#include "platform/platform.h"

namespace {

const std::string &workDir() {
    // Never destroyed, so that the exit handler that removes it can still use it.
    static const std::string *dir = [] {
        auto made = platform::makeTempDir("fuzz-vpk-");
        if (!made) std::abort();
        auto *t = new std::string(*made);
        std::atexit([] { platform::removeAll(workDir()); });
        return t;
    }();
    return *dir;
}

void put(const std::string &path, std::string_view data) {
    auto f = platform::File::create(path);
    if (!f || !f->writeAll(data)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view in(reinterpret_cast<const char *>(data), size);

    // The walk over the bytes as a tree: every accepted output path stays below the folder.
    (void)walkVPKTree(in, [&](const VPKEntry &e) -> Status {
        if (e.preload.data() < in.data() || e.preload.data() + e.preload.size() > in.data() + in.size())
            std::abort();
        if (auto rel = vpkOutputPath(e); rel && !isWithin("/mod", joinPath("/mod", *rel))) std::abort();
        return ok();
    });

    // The whole extraction, with a part 0 beside the directory file.
    const std::string &dir = workDir();
    put(dir + "/x_dir.vpk", in);
    put(dir + "/x_000.vpk", in.substr(in.size() / 2));
    std::string mod = dir + "/mod";
    if (!platform::createDirs(mod)) std::abort();
    (void)ExtractVPK(dir + "/x_dir.vpk", mod);
    if (platform::listFolder(dir).value_or(std::vector<std::string>{}) !=
        std::vector<std::string>{"mod", "x_000.vpk", "x_dir.vpk"})
        std::abort();  // escaped the mod folder
    platform::removeAll(mod);
    return 0;
}
