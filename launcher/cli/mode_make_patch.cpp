// --make-patch <buildDir> <version> <out.zip> [notes...]: builds a patch package, prints its listing and
// writes the checksum list "<out.zip>.txt" beside it.
#include <fmt/format.h>

#include "base/format.h"
#include "cli/cli.h"
#include "patch/build.h"
#include "platform/platform.h"

int runMakePatchMode(const std::vector<std::string> &args) {
    const std::string &buildDir = args[1], &version = args[2], &out = args[3];
    std::string notes;
    for (size_t i = 4; i < args.size(); ++i) {
        if (i > 4) notes += ' ';
        notes += args[i];
    }
    auto m = MakePatch(buildDir, version, notes, out);
    if (!m) {
        fmt::print("make-patch failed: {}\n", m.error().message);
        return 1;
    }
    uint64_t total = 0;
    std::string sums;
    for (const PatchFile &f : m->Files) {
        fmt::print("  {:<40} {:>10}  {}\n", f.Path, f.Size, f.SHA256.substr(0, 16));
        sums += fmt::format("{}  {}  {}\n", f.SHA256, f.Size, f.Path);
        total += uint64_t(f.Size);
    }
    std::string summary = fmt::format("patch {}: {} files, {:.1f} MB -> {}\n", m->Version, m->Files.size(),
                                      double(total) / 1048576.0, out);
    fmt::print("{}", summary);
    (void)platform::writeFileAtomic(out + ".txt",
                                    sums + summary);  // the listing is a convenience; ignore failures
    return 0;
}
