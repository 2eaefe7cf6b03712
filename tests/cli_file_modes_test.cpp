// The modes of the files and folders the launcher makes, with nothing masked by the umask: records and
// reports may be read by everyone and written by their owner, staged game files are open to everyone as
// the system makes files, folders may be entered by everyone.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/config_store.h"
#include "patch/apply.h"
#include "support/scoped_env.h"
#include "support/testutil.h"
#include "support/xiso_builder.h"
#include "support/zip_builder.h"

namespace {

// The process's umask for one test, given back afterwards (the launcher started meanwhile inherits it).
struct Umask {
    mode_t old;
    explicit Umask(mode_t m) : old(::umask(m)) {}
    ~Umask() { ::umask(old); }
};

unsigned modeOf(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

}  // namespace

TEST(FileModes, AsGivenForEachFileWithAnOpenUmask) {
    TempDir t;
    Umask open(0);
    ScopedEnv env(EnvVars{{"HOME", t / "home"}, {"XDG_CONFIG_HOME", t / "config"}});

    const std::string img = t / "Marrowfall.iso";
    gameImage().write(img);
    RunResult inspected = runLauncher({"--inspect-iso", img, t / "report.txt"});
    ASSERT_EQ(inspected.code, 0) << inspected.out;

    writeText(t / "build/mrf.exe", "MZ");
    RunResult built = runLauncher({"--make-patch", t / "build", "1.0", t / "out.zip"});
    ASSERT_EQ(built.code, 0) << built.out;

    ConfigStore store;
    store.load();
    store.update([](Config &c) { c.Channel = "prerelease"; });

    writePackage(t / "patch.zip", "1.0", {{"mrf.exe", "MZ"}, {"bin/a.dll", "lib"}});
    auto applied = ApplyPatch(t / "patch.zip", t / "install/new", {});
    ASSERT_TRUE(applied) << applied.error().message;

    struct Case {
        std::string path;
        unsigned mode;
    };
    for (const auto &[path, mode] : std::vector<Case>{
             {t / "report.txt", 0644},
             {t / "out.zip.txt", 0644},
             {t / "config/MRFPCPort", 0755},
             {t / "config/MRFPCPort/launcher.json", 0644},
             {t / "install/new", 0755},
             {t / "install/new/bin", 0755},
             {t / "install/new/installed.json", 0644},
             {t / "install/new/bin/a.dll", 0666},
         }) {
        SCOPED_TRACE(path);
        EXPECT_EQ(modeOf(path), mode) << std::oct << modeOf(path);
    }
}
