// Publishing against the loopback fake service: where the login comes from, creating and updating a
// release, replacing assets, the failure messages, and keeping the token to the service's own requests.
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "patch/version.h"
#include "platform/platform.h"
#include "release/publish.h"
#include "support/fake_release_service.h"
#include "support/scoped_env.h"
#include "support/testutil.h"

namespace {

using Fake = FakeReleaseService;
const std::string kRepo = "owner/game";
const std::string kToken = "ghp_S3cretTokenValue42";

// A stand-in program on a PATH of its own: a shell script of builtins.
void writeScript(const std::string &path, const std::string &body) {
    writeText(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

struct Logged {
    std::vector<std::string> lines;
    PublishLog fn() {
        return [this](const std::string &l) { lines.push_back(l); };
    }
    std::string all() const {
        std::string s;
        for (auto &l : lines)
            s += l + "\n";
        return s;
    }
};

struct PublishFixture : ::testing::Test {
    Fake svc;
    TempDir dir;
    ScopedEnv env{svc.env()};
    Logged log;
    std::string pkg, extra;

    void SetUp() override {
        env.set("GITHUB_TOKEN", kToken);
        env.set("GH_TOKEN", "");
        env.set("PATH", dir / "bin");  // no gh or git of the machine
        pkg = dir / "out/mrf-port-patch-1.3.0.zip";
        extra = dir / "out/extra.bin";
        writeText(pkg, "zip bytes");
        writeText(extra, "extra bytes!");
    }

    // Every request carried the token only in its Authorization header, to this service.
    void expectTokenOnlyInHeaders() {
        for (const auto &r : svc.requests()) {
            SCOPED_TRACE(r.method + " " + r.target);
            EXPECT_EQ(r.header("Authorization"), "Bearer " + kToken);
            EXPECT_EQ(r.target.find(kToken), std::string::npos);
            EXPECT_EQ(r.body.find(kToken), std::string::npos);
            EXPECT_EQ(r.header("User-Agent"), "MRF-PC-Port-Launcher/" + std::string(kLauncherVersion));
            EXPECT_EQ(r.header("Accept"), "application/vnd.github+json");
        }
        EXPECT_EQ(log.all().find(kToken), std::string::npos);
    }
};

}  // namespace

TEST(GithubToken, TakesTheFirstSourceThatYieldsOne) {
    TempDir dir;
    const std::string bin = dir / "bin";
    struct Case {
        const char *name;
        const char *githubToken, *ghToken;
        const char *gh;   // script body, or nullptr for no program
        const char *git;  // script body, or nullptr
        const char *wantToken, *wantSource;
    };
    const char *gitAnswers =
        "cat_stdin() { while IFS= read -r l; do [ -z \"$l\" ] && break; done; }\ncat_stdin\n"
        "printf 'protocol=https\\nusername=me\\npassword=\\npassword=  tokD  \\n'\n";
    for (const Case &c : std::initializer_list<Case>{
             {"GITHUB_TOKEN trimmed", "  tokA \n", "tokB", "printf 'tokC\\n'", nullptr, "tokA",
              "GITHUB_TOKEN"},
             {"blank GITHUB_TOKEN skipped", " \t ", "tokB", "printf 'tokC\\n'", nullptr, "tokB", "GH_TOKEN"},
             {"GitHub CLI", "", "", "[ \"$1 $2\" = 'auth token' ] && printf ' tokC\\n'", gitAnswers, "tokC",
              "GitHub CLI"},
             {"failing GitHub CLI", "", "", "printf 'tokC\\n'; exit 1", gitAnswers, "tokD",
              "Git credential manager"},
             {"blank GitHub CLI answer", "", "", "printf '  \\n'", gitAnswers, "tokD",
              "Git credential manager"},
             {"no GitHub CLI", "", "", nullptr, gitAnswers, "tokD", "Git credential manager"},
             {"failing git", "", "", nullptr, "printf 'password=tokD\\n'; exit 128", nullptr, nullptr},
             {"git without a password", "", "", nullptr, "printf 'username=me\\n'", nullptr, nullptr},
             {"nothing at all", "", "", nullptr, nullptr, nullptr, nullptr}}) {
        SCOPED_TRACE(c.name);
        (void)platform::removeAll(bin);
        ASSERT_TRUE(platform::createDirs(bin));
        if (c.gh) writeScript(bin + "/gh", c.gh);
        if (c.git) writeScript(bin + "/git", c.git);
        ScopedEnv env(EnvVars{{"GITHUB_TOKEN", c.githubToken}, {"GH_TOKEN", c.ghToken}, {"PATH", bin}});
        auto login = githubToken();
        if (!c.wantToken) {
            ASSERT_FALSE(login);
            EXPECT_EQ(
                login.error().message,
                "no GitHub login found. Do one of: set GITHUB_TOKEN to a token with \"Contents: write\" on "
                "the repo, run `gh auth login`, or push to the repo once with git so its credential manager "
                "has a login");
            continue;
        }
        ASSERT_TRUE(login) << login.error().message;
        EXPECT_EQ(login->token, c.wantToken);
        EXPECT_EQ(login->source, c.wantSource);
    }
}

TEST(GithubToken, AsksGitForTheWebHostWithoutAPrompt) {
    TempDir dir;
    const std::string bin = dir / "bin";
    writeScript(bin + "/git",
                fmt::format("printf '%s\\n' \"$@\" > '{0}/args'\n"
                            "printf '%s' \"$GIT_TERMINAL_PROMPT\" > '{0}/prompt'\n"
                            "while IFS= read -r l; do printf '%s\\n' \"$l\" >> '{0}/stdin'; done\n"
                            "printf 'password=tok\\r\\n'\n",
                            dir.path()));
    ScopedEnv env(
        EnvVars{{"GITHUB_TOKEN", ""}, {"GH_TOKEN", ""}, {"PATH", bin}, {"MRF_GITHUB_HOST", "git.example"}});
    auto login = githubToken();
    ASSERT_TRUE(login) << login.error().message;
    EXPECT_EQ(login->token, "tok");
    EXPECT_EQ(readText(dir / "args"), "credential\nfill\n");
    EXPECT_EQ(readText(dir / "stdin"), "protocol=https\nhost=git.example\n\n");
    EXPECT_EQ(readText(dir / "prompt"), "0");
}

TEST(GithubToken, RefusesATokenThatCannotBeSentWithoutShowingIt) {
    ScopedEnv env(EnvVars{{"GITHUB_TOKEN", "abc\r\nX-Evil: 1"}});
    auto login = githubToken();
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error().message,
              "the GitHub login from GITHUB_TOKEN cannot be used: it holds spaces or control characters");
}

TEST_F(PublishFixture, FirstPublicationCreatesTheReleaseAndUploadsEveryFile) {
    auto page = Publish(log.fn(), kRepo, "1.3.0", "the notes", false, {pkg, extra});
    ASSERT_TRUE(page) << page.error().message;
    auto rel = svc.releaseByTag(kRepo, "v1.3.0");
    ASSERT_TRUE(rel);
    EXPECT_EQ(*page, svc.url() + "/web/owner/game/releases/tag/v1.3.0");

    auto reqs = svc.requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[0].method + " " + reqs[0].target, "GET /repos/owner/game/releases/tags/v1.3.0");
    EXPECT_EQ(reqs[0].header("X-GitHub-Api-Version"), "2022-11-28");
    EXPECT_EQ(reqs[1].method + " " + reqs[1].target, "POST /repos/owner/game/releases");
    EXPECT_EQ(reqs[1].body, R"({"body":"the notes","make_latest":"true","name":"MRF PC Port v1.3.0",)"
                            R"("prerelease":false,"tag_name":"v1.3.0"})");
    EXPECT_EQ(reqs[1].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[1].header("X-GitHub-Api-Version"), "2022-11-28");
    struct Upload {
        const char *name, *type, *body;
    };
    size_t i = 2;
    for (auto [name, type, body] : {Upload{"mrf-port-patch-1.3.0.zip", "application/zip", "zip bytes"},
                                    Upload{"extra.bin", "application/octet-stream", "extra bytes!"}}) {
        SCOPED_TRACE(name);
        const auto &u = reqs[i++];
        EXPECT_EQ(u.method, "POST");
        EXPECT_EQ(u.target,
                  fmt::format("/uploads/repos/owner/game/releases/{}/assets?name={}", rel->id, name));
        EXPECT_EQ(u.header("Content-Type"), type);
        EXPECT_EQ(u.header("Content-Length"), std::to_string(std::string(body).size()));
        EXPECT_EQ(u.body, body);
    }
    ASSERT_EQ(rel->assets.size(), 2u);
    EXPECT_EQ(rel->makeLatest, "true");

    EXPECT_EQ(log.lines,
              (std::vector<std::string>{
                  "GitHub login: GITHUB_TOKEN", "Creating release v1.3.0 on github.example/owner/game",
                  "  uploading mrf-port-patch-1.3.0.zip  0.0 / 0.0 MB",
                  "  uploaded mrf-port-patch-1.3.0.zip (0.0 MB)", "  uploading extra.bin  0.0 / 0.0 MB",
                  "  uploaded extra.bin (0.0 MB)"}));
    expectTokenOnlyInHeaders();
}

TEST_F(PublishFixture, APreReleaseIsNamedSoAndNotMadeLatest) {
    auto page = Publish(log.fn(), kRepo, "v1.3.0-rc1", "", true, {pkg});
    ASSERT_TRUE(page) << page.error().message;
    auto posts = svc.requests("POST", "/repos/");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body,
              R"j({"body":"","make_latest":"false","name":"MRF PC Port v1.3.0-rc1 (pre-release)",)j"
              R"j("prerelease":true,"tag_name":"v1.3.0-rc1"})j");
    EXPECT_EQ(log.lines.at(1), "Creating pre-release v1.3.0-rc1 on github.example/owner/game");
    // Only one leading lower-case "v" is taken off before "v" is put in front.
    EXPECT_EQ(releaseTag("vv2"), "vv2");
    EXPECT_EQ(releaseTag("V2"), "vV2");
}

TEST(Publish, AnExistingReleaseIsUpdatedOnlyWhereNeededAndSameNamedAssetsReplaced) {
    struct Case {
        bool pre;
        const char *notes;
        const char *patchBody;  // nullptr: no PATCH
    };
    for (auto [pre, notes, patchBody] :
         std::initializer_list<Case>{{false, "", nullptr},
                                     {true, "", R"({"prerelease":true})"},
                                     {false, "new notes", R"({"body":"new notes","prerelease":false})"}}) {
        SCOPED_TRACE(patchBody ? patchBody : "no PATCH");
        Fake svc;
        TempDir dir;
        ScopedEnv env(svc.env());
        env.set("GITHUB_TOKEN", kToken);
        std::string pkg = dir / "mrf-port-patch-1.3.0.zip";
        writeText(pkg, "new package");
        Fake::Release r;
        r.tag = "v1.3.0";
        r.body = "old notes";
        r.assets = {svc.fileAsset("MRF-Port-Patch-1.3.0.ZIP", "old package"),
                    svc.fileAsset("other.txt", "keep")};
        int64_t id = svc.addRelease(kRepo, r);
        int64_t oldAsset = svc.releases(kRepo)[0].assets[0].id;

        Logged log;
        auto page = Publish(log.fn(), kRepo, "1.3.0", notes, pre, {pkg});
        ASSERT_TRUE(page) << page.error().message;

        auto patches = svc.requests("PATCH", "/repos/");
        if (patchBody) {
            ASSERT_EQ(patches.size(), 1u);
            EXPECT_EQ(patches[0].target, fmt::format("/repos/owner/game/releases/{}", id));
            EXPECT_EQ(patches[0].body, patchBody);
        } else {
            EXPECT_TRUE(patches.empty());
        }
        auto deletes = svc.requests("DELETE", "/repos/");
        ASSERT_EQ(deletes.size(), 1u);
        EXPECT_EQ(deletes[0].target, fmt::format("/repos/owner/game/releases/assets/{}", oldAsset));
        EXPECT_TRUE(svc.requests("POST", "/repos/").empty());  // no new release

        auto now = svc.releaseByTag(kRepo, "v1.3.0");
        ASSERT_TRUE(now);
        ASSERT_EQ(now->assets.size(), 2u);
        EXPECT_EQ(now->assets[0].name, "other.txt");
        EXPECT_EQ(now->assets[1].name, "mrf-port-patch-1.3.0.zip");
        EXPECT_EQ(svc.fileAt(now->assets[1].url), "new package");
        EXPECT_EQ(now->prerelease, pre);
        EXPECT_EQ(now->body, *notes ? notes : "old notes");
        EXPECT_EQ(log.lines.at(1), "Updating existing release v1.3.0");
        EXPECT_EQ(log.lines.at(2), "  replacing existing MRF-Port-Patch-1.3.0.ZIP");
    }
}

TEST_F(PublishFixture, NotesThatAreNotUtf8AreRefusedBeforeAnyRequest) {
    auto page = Publish(log.fn(), kRepo, "1.3.0", "caf\xe9 notes", false, {pkg});
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message, "the release notes are not UTF-8 text; save them as UTF-8 and try again");
    EXPECT_TRUE(svc.requests().empty());
}

TEST_F(PublishFixture, APageAddressThatEchoesTheLoginIsMasked) {
    Fake::Release r;
    r.tag = "v1.3.0";
    r.htmlURL = "https://github.example/owner/game/releases/tag/v1.3.0?t=" + kToken;
    svc.addRelease(kRepo, r);
    auto page = Publish(log.fn(), kRepo, "1.3.0", "", false, {pkg});
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(*page, "https://github.example/owner/game/releases/tag/v1.3.0?t=***");
    expectTokenOnlyInHeaders();
}

TEST_F(PublishFixture, TagLookupRefusalsAndOtherFailuresKeepTheirMessages) {
    const std::string lookup = "/repos/owner/game/releases/tags/v1.3.0";
    const std::string address = svc.apiBase() + lookup;
    struct Case {
        int status;
        const char *body;
        std::string want;
    };
    for (const Case &c : std::initializer_list<Case>{
             {401, R"({"message":"Bad credentials"})",
              "GitHub GET " + address +
                  ": 401 Unauthorized Bad credentials\nThe GitHub login (GITHUB_TOKEN) cannot write to "
                  "owner/game - "
                  "it needs \"Contents: write\" permission"},
             {403, R"({"message":"Resource not accessible"})",
              "GitHub GET " + address +
                  ": 403 Forbidden Resource not accessible\nThe GitHub login (GITHUB_TOKEN) cannot write to "
                  "owner/game - it needs \"Contents: write\" permission"},
             {500, "not json", "GitHub GET " + address + ": 500 Internal Server Error "},
             // A server that echoes the login back never gets it into the message.
             {502, R"({"message":"bad header Authorization: Bearer ghp_S3cretTokenValue42"})",
              "GitHub GET " + address + ": 502 Bad Gateway bad header Authorization: Bearer ***"}}) {
        SCOPED_TRACE(c.status);
        svc.clearRequests();
        svc.addRule({"GET", lookup, c.status, c.body, "", 1});
        auto page = Publish(log.fn(), kRepo, "1.3.0", "", false, {pkg});
        ASSERT_FALSE(page);
        EXPECT_EQ(page.error().message, c.want);
        EXPECT_EQ(svc.requests().size(), 1u);  // nothing written
    }
    expectTokenOnlyInHeaders();

    // A login that may read but not write fails at the first write with that call's own message.
    svc.addRule({"POST", "/repos/owner/game/releases", 403,
                 R"({"message":"Resource not accessible by integration"})", "", -1});
    auto page = Publish(log.fn(), kRepo, "1.3.0", "", false, {pkg});
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message,
              "GitHub POST " + svc.apiBase() +
                  "/repos/owner/game/releases: 403 Forbidden Resource not accessible by integration");
}

TEST_F(PublishFixture, AFailedUploadIsRepairedByRunningAgain) {
    Fake::Release r;
    r.tag = "v1.3.0";
    int64_t id = svc.addRelease(kRepo, r);
    const std::string uploads = fmt::format("/uploads/repos/owner/game/releases/{}/assets", id);
    svc.addRule({"POST", uploads, 500, "disk full", "", 1, 1});  // the second upload fails once

    auto page = Publish(log.fn(), kRepo, "1.3.0", "", false, {pkg, extra});
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message, "upload of extra.bin failed: 500 Internal Server Error disk full");
    auto rel = svc.releaseByTag(kRepo, "v1.3.0");
    ASSERT_EQ(rel->assets.size(), 1u);  // the package stays uploaded

    page = Publish(log.fn(), kRepo, "1.3.0", "", false, {pkg, extra});
    ASSERT_TRUE(page) << page.error().message;
    rel = svc.releaseByTag(kRepo, "v1.3.0");
    ASSERT_EQ(rel->assets.size(), 2u);
    EXPECT_EQ(rel->assets[0].name, "mrf-port-patch-1.3.0.zip");
    EXPECT_EQ(rel->assets[1].name, "extra.bin");
    EXPECT_EQ(svc.requests("DELETE", "/repos/").size(), 1u);  // the package was replaced
    expectTokenOnlyInHeaders();
}

TEST_F(PublishFixture, UploadTransportFailureAndMissingFiles) {
    // A missing file fails before anything reaches the service.
    auto page = Publish(log.fn(), kRepo, "1.3.0", "", false, {pkg, dir / "out/none.bin"});
    ASSERT_FALSE(page);
    EXPECT_NE(page.error().message.find("none.bin"), std::string::npos) << page.error().message;
    EXPECT_TRUE(svc.requests().empty());
    page = Publish(log.fn(), kRepo, "1.3.0", "", false, {pkg, dir / "out"});
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message, "\"" + dir / "out" + "\" is not a file");

    int port;
    {
        Fake gone;
        port = std::stoi(gone.url().substr(gone.url().rfind(':') + 1));
    }
    env.set("MRF_GITHUB_UPLOADS", fmt::format("http://127.0.0.1:{}", port));
    page = Publish(log.fn(), kRepo, "1.3.0", "", false, {pkg});
    ASSERT_FALSE(page);
    EXPECT_TRUE(page.error().message.starts_with("upload of mrf-port-patch-1.3.0.zip failed: "))
        << page.error().message;
}

TEST_F(PublishFixture, TheTokenDoesNotFollowARedirectToAnotherHostOrPort) {
    for (const char *host : {"127.0.0.2", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        Fake other(host);
        Fake::Release r;
        r.tag = "v1.3.0";
        other.addRelease(kRepo, r);
        svc.addRule({"GET", "/repos/owner/game/releases/tags/v1.3.0", 307, "",
                     other.url() + "/repos/owner/game/releases/tags/v1.3.0", 1});
        (void)Publish(log.fn(), kRepo, "1.3.0", "", false, {pkg});
        auto seen = other.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_FALSE(seen[0].hasHeader("Authorization"));
        svc.clearRequests();
    }
}

TEST(ProgressReader, ReportsFirstThenOncePerSecondAndAtTheEnd) {
    TempDir dir;
    std::string path = dir / "big.bin";
    writeText(path, std::string(3 << 20, 'x'));
    auto f = platform::File::openRead(path);
    ASSERT_TRUE(f);
    Logged log;
    progressReader pr(*f, 3 << 20, log.fn(), "big.bin");
    std::vector<char> buf(1 << 20);
    auto read = [&] {
        auto n = pr.Read(buf);
        EXPECT_TRUE(n);
        return n ? *n : 0;
    };
    EXPECT_EQ(read(), 1u << 20);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"  uploading big.bin  1.0 / 3.0 MB"}));
    EXPECT_EQ(read(), 1u << 20);
    EXPECT_EQ(log.lines.size(), 1u);  // within the second
    pr.last = std::chrono::steady_clock::now() - std::chrono::seconds(2);
    EXPECT_EQ(read(), 1u << 20);  // the end, and a second has passed: one line
    EXPECT_EQ(read(), 0u);        // nothing new after the end
    EXPECT_EQ(log.lines, (std::vector<std::string>{"  uploading big.bin  1.0 / 3.0 MB",
                                                   "  uploading big.bin  3.0 / 3.0 MB"}));
    EXPECT_EQ(pr.done, 3 << 20);

    // The end is reported even within the second.
    auto g = platform::File::openRead(path);
    Logged quick;
    progressReader small(*g, 1 << 20, quick.fn(), "part");
    EXPECT_EQ(small.Read(std::span<char>(buf).first(1000)).value(), 1000u);
    EXPECT_EQ(small.Read(buf).value(), (1u << 20) - 1000);  // never past the declared size
    EXPECT_EQ(quick.lines,
              (std::vector<std::string>{"  uploading part  0.0 / 1.0 MB", "  uploading part  1.0 / 1.0 MB"}));
}
