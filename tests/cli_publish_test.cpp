// The --publish mode end to end: the built launcher against the loopback fake service.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/fake_release_service.h"
#include "support/testutil.h"
#include "support/zip_builder.h"

namespace {

using Fake = FakeReleaseService;
// Handed to the launcher as its login, then searched for in both output streams, where it must not
// appear.
const std::string kToken = "ghp_CliSecretToken99";

// env is filled from svc, so svc must be declared before it.
struct CliPublish : ::testing::Test {
    Fake svc;
    TempDir dir;
    std::map<std::string, std::string> env = svc.env();
    std::string pkg;

    // Leaves GITHUB_TOKEN as the one login the launcher can find, so the result doesn't depend on
    // the machine's own. The package carries notes of its own, which tell apart a release that
    // took them from one given --notes.
    void SetUp() override {
        env["GITHUB_TOKEN"] = kToken;
        env["GH_TOKEN"] = "";
        env["PATH"] = dir / "bin";  // no gh or git of the machine
        pkg = dir / "mrf-port-patch-1.3.0.zip";
        PatchManifest m = manifestFor("1.3.0", {{"mrf.exe", "game"}});
        m.Notes = "notes from the package";
        writePackage(pkg, m, {{"mrf.exe", "game"}});
    }
    // Reads env at the time of the call, so a test can change a variable between two runs.
    RunResult publish(std::vector<std::string> args) {
        args.insert(args.begin(), "--publish");
        return runLauncher(args, env);
    }
};

}  // namespace

TEST_F(CliPublish, MalformedArgumentsExitWith2) {
    // (Too few arguments: the usage line, tested with the other modes' in cli_inspect_test.cpp.)
    for (const char *opt : {"--notes", "--file", "--repo", "--log"}) {
        SCOPED_TRACE(opt);
        // The option stands last, so nothing is left for it to take as a value. Exit code 2 marks
        // a malformed command line; a publish that fails gives 1.
        RunResult r = publish({pkg, "1.3.0", "--prerelease", opt});
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, fmt::format("missing value for {}\n", opt));
    }
    EXPECT_TRUE(svc.requests().empty());
}

TEST_F(CliPublish, APackageOfAnotherVersionFailsBeforeAnyRequest) {
    std::string rc = dir / "rc.zip";
    writePackage(rc, "1.3.0-rc1", {{"mrf.exe", "game"}});
    // The whole version must match: 1.3.0-rc1 is refused for 1.3.0 although it begins with it. The
    // failure also reaches the log, where the line ends in \r\n instead of the \n on standard
    // output.
    RunResult r = publish({rc, "1.3.0", "--log", dir / "publish.log"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, fmt::format("FAILED: {} is version 1.3.0-rc1, not 1.3.0\n", rc));
    EXPECT_EQ(readText(dir / "publish.log"),
              fmt::format("FAILED: {} is version 1.3.0-rc1, not 1.3.0\r\n", rc));

    r = publish({dir / "missing.zip", "1.3.0"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.starts_with("FAILED: ")) << r.out;
    EXPECT_TRUE(svc.requests().empty());
}

TEST_F(CliPublish, PublishesThePackageAndExtraFilesWithALog) {
    writeText(dir / "extra.bin", "extra");
    std::string logPath = dir / "publish.log";
    // Also covers the lenient cases: --bogus does not stop the run, the second --file brings no
    // third asset, and of the two --log options the later one is written. The version is given
    // with its v here and without it in the next test; both lead to the tag v1.3.0.
    RunResult r = publish({pkg, "v1.3.0", "--bogus", "--file", dir / "extra.bin", "--file", "", "--log",
                           dir / "no/such/folder.log", "--log", logPath});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    auto rel = svc.releaseByTag("Tarnwick/MRF-PC-Port", "v1.3.0");
    ASSERT_TRUE(rel);
    std::string page = svc.url() + "/web/Tarnwick/MRF-PC-Port/releases/tag/v1.3.0";
    // The files are only a few bytes long, so their sizes round to 0.0 MB.
    std::string want = fmt::format(
        "GitHub login: GITHUB_TOKEN\n"
        "Creating release v1.3.0 on github.example/Tarnwick/MRF-PC-Port\n"
        "  uploading mrf-port-patch-1.3.0.zip  0.0 / 0.0 MB\n"
        "  uploaded mrf-port-patch-1.3.0.zip (0.0 MB)\n"
        "  uploading extra.bin  0.0 / 0.0 MB\n"
        "  uploaded extra.bin (0.0 MB)\n"
        "OK: published {}\n",
        page);
    EXPECT_EQ(r.out, want);
    std::string crlf;
    // The log holds the same text as standard output with each \n turned into \r\n: "OK\n" becomes
    // "OK\r\n".
    for (char c : want)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(readText(logPath), crlf);
    EXPECT_EQ(rel->body, "notes from the package");  // no --notes: the manifest's notes
    EXPECT_FALSE(rel->prerelease);
    // An ASSERT, since the next line reads assets[0], which is the package because it is uploaded
    // before the extra files.
    ASSERT_EQ(rel->assets.size(), 2u);
    EXPECT_EQ(svc.fileAt(rel->assets[0].url), readText(pkg));
    EXPECT_EQ(r.out.find(kToken), std::string::npos);
    EXPECT_EQ(r.err.find(kToken), std::string::npos);
}

TEST_F(CliPublish, PreReleaseNotesAndRepositoryOptions) {
    // Of two --notes the later one replaces the earlier and the manifest's notes as well.
    RunResult r = publish(
        {pkg, "1.3.0", "--notes", "first", "--prerelease", "--notes", "second", "--repo", "someone/fork"});
    ASSERT_EQ(r.code, 0) << r.out;
    auto rel = svc.releaseByTag("someone/fork", "v1.3.0");
    ASSERT_TRUE(rel);
    EXPECT_TRUE(rel->prerelease);
    EXPECT_EQ(rel->body, "second");
    // The pre-release mark goes into the title only; the tag looked up above stays v1.3.0.
    EXPECT_EQ(rel->name, "MRF PC Port v1.3.0 (pre-release)");
    EXPECT_NE(r.out.find("Creating pre-release v1.3.0 on github.example/someone/fork\n"), std::string::npos);

    // Without any login the mode fails with the advice, and nothing is sent.
    svc.clearRequests();
    // SetUp already blanked GH_TOKEN and keeps gh off the PATH, so this takes away the last login.
    // The requests of the publish above had to be cleared first, or the final check would see
    // them.
    env["GITHUB_TOKEN"] = "";
    r = publish({pkg, "1.3.0"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.starts_with("FAILED: no GitHub login found. Do one of: ")) << r.out;
    EXPECT_TRUE(svc.requests().empty());
}
