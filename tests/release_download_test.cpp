// Downloading a package: ".part" then rename, redirects, progress only when the size is known, and
// what each failure leaves on disk.
#include <fmt/format.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <span>
#include <thread>

#include "patch/version.h"
#include "platform/platform.h"
#include "release/releases.h"
#include "support/fake_release_service.h"
#include "support/testutil.h"

namespace {

using Fake = FakeReleaseService;

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char('a' + (i * 7 + i / 251) % 26);
    return s;
}

struct Collected {
    std::vector<Progress> reports;
    ProgressFn fn() {
        return [this](const Progress &p) { reports.push_back(p); };
    }
};

}  // namespace

TEST(DownloadFile, WritesThroughPartAndReplacesTheDestinationAtTheEnd) {
    Fake svc;
    TempDir dir;
    const std::string body = pattern(300000);
    for (auto serve : {Fake::Serve::whole, Fake::Serve::redirect, Fake::Serve::noLength}) {
        SCOPED_TRACE(int(serve));
        std::string dest = dir / "patch.zip";
        writeText(dest, "old package");
        std::string url = svc.addFile("/download/" + std::to_string(int(serve)) + "/p.zip", body, serve);
        Collected got;
        // No size given: the declared length counts, and there is none with noLength.
        Status s = DownloadFile(url, dest, 0, got.fn());
        ASSERT_TRUE(s) << s.error().message;
        EXPECT_EQ(readText(dest), body);
        EXPECT_FALSE(platform::pathExists(dest + ".part"));
        if (serve == Fake::Serve::noLength) {
            EXPECT_TRUE(got.reports.empty());
        }
    }
    auto reqs = svc.requests();
    ASSERT_FALSE(reqs.empty());
    for (const auto &r : reqs) {
        EXPECT_EQ(r.header("User-Agent"), "MRF-PC-Port-Launcher/" + std::string(kLauncherVersion));
        EXPECT_FALSE(r.hasHeader("Authorization"));
    }
    // The redirect was followed to its target.
    EXPECT_EQ(svc.requests("GET", "/cdn/").size(), 1u);
}

TEST(DownloadFile, ReportsProgressEvery150MsWhileTheSizeIsKnown) {
    Fake svc;
    TempDir dir;
    const std::string body = pattern(1 << 20);  // 16 pieces, 40 ms apart
    std::string url = svc.addFile("/download/slow.zip", body, Fake::Serve::slow);

    Collected known;
    ASSERT_TRUE(DownloadFile(url, dir / "a.zip", int64_t(body.size()), known.fn()));
    ASSERT_GE(known.reports.size(), 3u);
    ASSERT_LE(known.reports.size(), 7u);  // about 640 ms of pieces: never one report per piece
    // The first comes with the answer's head, before any byte: a download that stalls at once still
    // shows that it is downloading.
    EXPECT_EQ(known.reports[0].Detail, "0.0 / 1.0 MB");
    EXPECT_EQ(known.reports[0].Percent, 0);
    double before = 0;
    for (const Progress &p : std::span(known.reports).subspan(1)) {
        EXPECT_EQ(p.Stage, "Downloading patch");
        double mb = -1;
        char rest[16] = {};
        EXPECT_EQ(std::sscanf(p.Detail.c_str(), "%lf / 1.0 %15s", &mb, rest), 2) << p.Detail;
        EXPECT_STREQ(rest, "MB");
        EXPECT_EQ(p.Detail, fmt::format("{:.1f} / 1.0 MB", mb));
        EXPECT_GT(p.Percent, before);
        EXPECT_LE(p.Percent, 100);
        EXPECT_FALSE(p.Done);
        EXPECT_TRUE(p.Error.empty());
        before = p.Percent;
    }

    // The size passed in wins over the declared length (here twice the real size: percent stays low).
    Collected doubled;
    ASSERT_TRUE(DownloadFile(url, dir / "b.zip", int64_t(body.size()) * 2, doubled.fn()));
    ASSERT_FALSE(doubled.reports.empty());
    for (const Progress &p : doubled.reports) {
        EXPECT_LE(p.Percent, 50);
        EXPECT_TRUE(p.Detail.ends_with("/ 2.0 MB")) << p.Detail;
    }
    EXPECT_EQ(readText(dir / "b.zip"), body);
}

TEST(DownloadFile, AnInterruptedBodyLeavesTheOldFileAndNoPart) {
    Fake svc;
    TempDir dir;
    std::string dest = dir / "patch.zip";
    writeText(dest, "old package");
    std::string url = svc.addFile("/download/cut.zip", pattern(200000), Fake::Serve::cutShort);
    Status s = DownloadFile(url, dest, 0, nullptr);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().message.starts_with("download interrupted: ")) << s.error().message;
    EXPECT_EQ(readText(dest), "old package");
    EXPECT_FALSE(platform::pathExists(dest + ".part"));
}

TEST(DownloadFile, StatusAndTransportFailuresCreateNothing) {
    Fake svc;
    TempDir dir;
    std::string dest = dir / "patch.zip";
    svc.addRule({"GET", "/download/gone.zip", 404, "Not Found", ""});
    svc.addRule({"GET", "/download/err.zip", 503, "", ""});
    svc.addRule({"GET", "/download/away.zip", 302, "", "file:///etc/passwd"});
    // 0.0.0.0 reaches this machine too, but is not a loopback address: the redirect is refused.
    std::string elsewhere =
        "http://0.0.0.0:" + svc.url().substr(svc.url().rfind(':') + 1) + "/download/ok.zip";
    svc.addFile("/download/ok.zip", "package");
    svc.addRule({"GET", "/download/off.zip", 307, "", elsewhere});

    Status s = DownloadFile(svc.url() + "/download/gone.zip", dest, 10, nullptr);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "download failed: 404 Not Found");
    s = DownloadFile(svc.url() + "/download/err.zip", dest, 10, nullptr);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "download failed: 503 Service Unavailable");
    // A redirect may not lead to another kind of address.
    s = DownloadFile(svc.url() + "/download/away.zip", dest, 10, nullptr);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().message.starts_with("download failed: refusing to follow a redirect to \"file:"))
        << s.error().message;
    s = DownloadFile(svc.url() + "/download/off.zip", dest, 10, nullptr);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message,
              "download failed: refusing to follow a redirect to \"" + elsewhere +
                  "\": only https:// addresses (or http:// ones on this machine) are used");
    EXPECT_TRUE(svc.requests("GET", "/download/ok.zip").empty());
    // Addresses from the service are contacted only over https, or http on this machine.
    s = DownloadFile("http://downloads.example.org/p.zip", dest, 10, nullptr);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().message.starts_with("download failed: refusing to contact ")) << s.error().message;
    EXPECT_FALSE(platform::pathExists(dest));
    EXPECT_FALSE(platform::pathExists(dest + ".part"));

    int port;
    {
        Fake gone;
        port = std::stoi(gone.url().substr(gone.url().rfind(':') + 1));
    }
    s = DownloadFile("http://127.0.0.1:" + std::to_string(port) + "/p.zip", dest, 10, nullptr);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().message.starts_with("download failed: ")) << s.error().message;
    EXPECT_FALSE(platform::pathExists(dest + ".part"));
}

TEST(DownloadFile, FileSystemErrorsAreReturnedUnchanged) {
    Fake svc;
    TempDir dir;
    std::string url = svc.addFile("/download/p.zip", "package bytes");
    // The part file cannot be created in a folder that does not exist.
    Status s = DownloadFile(url, dir / "missing/patch.zip", 0, nullptr);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().message.find(dir / "missing/patch.zip.part") != std::string::npos)
        << s.error().message;
    EXPECT_FALSE(s.error().message.starts_with("download"));

    // A folder at the destination is refused before any byte is written, not at the final rename.
    std::string dest = dir / "taken";
    writeText(dest + "/inside", "x");
    s = DownloadFile(url, dest, 0, nullptr);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "open " + dest + ": Is a directory");
    EXPECT_EQ(readText(dest + "/inside"), "x");
    EXPECT_FALSE(platform::pathExists(dest + ".part"));
}

// A cancel raised while the body is held mid-way stops the download: "cancelled", no part file, and the
// file that was at the destination stays.
TEST(DownloadFile, ACancelStopsAHeldDownloadAndRemovesThePart) {
    FakeReleaseService svc;
    TempDir dir;
    std::string dest = dir / "p.zip";
    writeText(dest, "old");
    std::string url = svc.addFile("/held.zip", std::string(1 << 20, 'x'), FakeReleaseService::Serve::held);
    CancelFlag cancel{0};
    std::thread raise([&] {
        if (svc.waitHeld(1)) cancel = 1;
    });
    Status s = DownloadFile(url, dest, 0, {}, &cancel);
    raise.join();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "cancelled");
    EXPECT_EQ(readText(dest), "old");
    EXPECT_FALSE(platform::pathExists(dest + ".part"));
}
