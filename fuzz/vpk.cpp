// Fuzzes the VPK directory walk and the whole extraction: no crash, no allocation beyond what the file
// holds, and nothing written outside the mod folder.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/files.h"
#include "base/paths.h"
#include "mods/vpk.h"

namespace {

const std::string &workDir() {
    // Never destroyed, so that the exit handler that removes it can still use it.
    static const std::string *dir = [] {
        std::error_code ec;
        std::string base = std::filesystem::is_directory("/dev/shm", ec)
                               ? "/dev/shm"  // memory: faster runs
                               : std::filesystem::temp_directory_path().string();
        auto *t = new std::string(base + "/fuzz-vpk-XXXXXX");
        if (!::mkdtemp(t->data())) std::abort();
        std::atexit([] { removeAll(workDir()); });
        return t;
    }();
    return *dir;
}

void put(const std::string &path, std::string_view data) {
    auto f = File::create(path);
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
    if (!createDirs(mod)) std::abort();
    (void)ExtractVPK(dir + "/x_dir.vpk", mod);
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name != "x_dir.vpk" && name != "x_000.vpk" && name != "mod")
            std::abort();  // escaped the mod folder
    }
    removeAll(mod);
    return 0;
}
