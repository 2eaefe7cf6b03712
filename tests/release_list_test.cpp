// Listing releases against the loopback fake service: channels, drafts, the patch asset pattern, the
// version order, the single page of 30, every status of the failure table, and the service settings.
#include <atomic>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "patch/version.h"
#include "release/endpoints.h"
#include "release/http.h"
#include "release/releases.h"
#include "support/fake_release_service.h"
#include "support/scoped_env.h"

namespace {

using Fake = FakeReleaseService;
const std::string kRepo = "owner/game";

Fake::Release rel(Fake &svc, const std::string &tag, bool pre = false, bool draft = false,
                  const std::string &asset = "") {
    Fake::Release r;
    r.tag = tag;
    r.name = "MRF PC Port " + tag;
    r.body = "notes of " + tag;
    r.prerelease = pre;
    r.draft = draft;
    r.publishedAt = "2024-05-01T10:00:00Z";
    r.assets.push_back(svc.asset(asset.empty() ? "mrf-port-patch-" + tag + ".zip" : asset));
    return r;
}

std::vector<std::string> tags(const std::vector<ReleaseInfo> &list) {
    std::vector<std::string> out;
    for (const ReleaseInfo &r : list)
        out.push_back(r.Tag);
    return out;
}

struct ListFixture : ::testing::Test {
    Fake svc;
    ScopedEnv env{svc.env()};
};

}  // namespace

TEST_F(ListFixture, ChannelsDraftsAndVersionOrder) {
    svc.addRelease(kRepo, rel(svc, "v1.2.0"));
    svc.addRelease(kRepo, rel(svc, "v1.10.0"));
    svc.addRelease(kRepo, rel(svc, "v1.11.0-rc1", true));
    svc.addRelease(kRepo, rel(svc, "v1.9.0"));
    svc.addRelease(kRepo, rel(svc, "v2.0.0", false, true));     // draft
    svc.addRelease(kRepo, rel(svc, "v3.0.0-rc1", true, true));  // draft pre-release
    svc.addRelease(kRepo, rel(svc, "v1.9.0-rc2", true));        // below its own stable release

    auto stable = ListReleases(kRepo, "release");
    ASSERT_TRUE(stable) << stable.error().message;
    EXPECT_EQ(tags(*stable), (std::vector<std::string>{"v1.10.0", "v1.9.0", "v1.2.0"}));

    auto pre = ListReleases(kRepo, "prerelease");
    ASSERT_TRUE(pre) << pre.error().message;
    EXPECT_EQ(tags(*pre),
              (std::vector<std::string>{"v1.11.0-rc1", "v1.10.0", "v1.9.0", "v1.9.0-rc2", "v1.2.0"}));

    // Only exactly "prerelease" opens the pre-release channel.
    auto other = ListReleases(kRepo, "Prerelease");
    ASSERT_TRUE(other);
    EXPECT_EQ(tags(*other), tags(*stable));

    auto latest = LatestRelease(kRepo, "prerelease");
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->Tag, "v1.11.0-rc1");
    EXPECT_TRUE(latest->Prerelease);

    // Every request asked for one page of 30, with the launcher's headers and no credentials.
    auto reqs = svc.requests();
    ASSERT_EQ(reqs.size(), 4u);
    for (const auto &r : reqs) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.target, "/repos/owner/game/releases?per_page=30");
        EXPECT_EQ(r.header("Accept"), "application/vnd.github+json");
        EXPECT_EQ(r.header("User-Agent"), "MRF-PC-Port-Launcher/" + std::string(kLauncherVersion));
        EXPECT_FALSE(r.hasHeader("Authorization"));
    }
}

TEST_F(ListFixture, SeveralCallsMayRunAtOnce) {
    for (int i = 1; i <= 5; ++i)
        svc.addRelease(kRepo, rel(svc, fmt::format("v1.{}.0", i)));
    std::vector<std::thread> callers;
    std::atomic<int> good = 0;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                auto latest = LatestRelease(kRepo, "release");
                if (latest && latest->Tag == "v1.5.0") ++good;
            }
        });
    for (auto &c : callers)
        c.join();
    EXPECT_EQ(good, 20);
}

TEST_F(ListFixture, FillsEveryFieldFromTheFirstMatchingAsset) {
    Fake::Release r = rel(svc, "v1.3.0", false, false, "readme.txt");
    r.assets.push_back(svc.asset("mrf-port-patch-1.3.0.zip.sha256"));
    r.assets.push_back(svc.asset("MRF-Port-Patch-1.3.0.ZIP", 12345));
    r.assets.push_back(svc.asset("mrf-port-patch-1.3.0-b.zip", 7));
    Fake::Asset chosen = r.assets[2];
    svc.addRelease(kRepo, r);

    auto list = ListReleases(kRepo, "release");
    ASSERT_TRUE(list) << list.error().message;
    ASSERT_EQ(list->size(), 1u);
    const ReleaseInfo &got = list->front();
    EXPECT_EQ(got.Tag, "v1.3.0");
    EXPECT_EQ(got.Name, "MRF PC Port v1.3.0");
    EXPECT_EQ(got.Notes, "notes of v1.3.0");
    EXPECT_FALSE(got.Prerelease);
    EXPECT_EQ(got.Published, "2024-05-01T10:00:00Z");
    EXPECT_EQ(got.AssetName, "MRF-Port-Patch-1.3.0.ZIP");
    EXPECT_EQ(got.AssetURL, chosen.url);
    EXPECT_EQ(got.AssetSize, 12345);
    EXPECT_EQ(got.PageURL, svc.url() + "/web/owner/game/releases/tag/v1.3.0");

    EXPECT_EQ(toJson(got).dump(),
              fmt::format(R"({{"tag":"v1.3.0","name":"MRF PC Port v1.3.0","notes":"notes of v1.3.0",)"
                          R"("prerelease":false,"published":"2024-05-01T10:00:00Z",)"
                          R"("asset_name":"MRF-Port-Patch-1.3.0.ZIP","asset_url":"{}","asset_size":12345,)"
                          R"("page_url":"{}"}})",
                          chosen.url, got.PageURL));
}

TEST(PatchAssetPattern, MatchesPrefixAndSuffixInAnyCase) {
    struct Case {
        const char *name;
        bool want;
    };
    for (auto [name, want] : std::initializer_list<Case>{{"mrf-port-patch-1.3.0.zip", true},
                                                         {"MRF-Port-Patch-1.3.0.ZIP", true},
                                                         {"mrf-port-patch-.zip", true},
                                                         {"mrf-port-patch.zip", false},
                                                         {"mrf-port-patch-1.3.0.zip.sha256", false},
                                                         {"x-mrf-port-patch-1.zip", false},
                                                         {"mrf-port-patch-a\nb.zip", false},
                                                         {"", false}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(isPatchAssetName(name), want);
    }
}

TEST_F(ListFixture, SkipsReleasesWithoutAUsablePackage) {
    svc.addRelease(kRepo, rel(svc, "v9.0.0", false, false, "mrf-port-patch.zip"));
    Fake::Release noUrl = rel(svc, "v8.0.0");
    noUrl.assets[0].url = "";
    noUrl.assets.push_back(svc.asset("mrf-port-patch-8.0.0-second.zip"));  // the first match decides
    svc.addRelease(kRepo, noUrl);
    Fake::Release none = rel(svc, "v7.0.0");
    none.assets.clear();
    svc.addRelease(kRepo, none);

    auto list = ListReleases(kRepo, "prerelease");
    ASSERT_TRUE(list) << list.error().message;
    EXPECT_TRUE(list->empty());

    for (auto [channel, words] :
         {std::pair{"release", "release"}, {"prerelease", "release or pre-release"}}) {
        auto latest = LatestRelease(kRepo, channel);
        ASSERT_FALSE(latest);
        EXPECT_EQ(latest.error().message,
                  fmt::format("no {} with a patch has been published on github.example/owner/game yet - "
                              "install from a local patch file instead",
                              words));
    }
}

TEST_F(ListFixture, EqualVersionsKeepTheServiceOrder) {
    Fake::Release a = rel(svc, "v1.3");
    a.name = "first";
    Fake::Release b = rel(svc, "1.3.0");
    b.name = "second";
    svc.addRelease(kRepo, a);
    svc.addRelease(kRepo, rel(svc, "v1.2.9"));
    svc.addRelease(kRepo, b);
    svc.addRelease(kRepo, rel(svc, "V1.3.0"));

    auto list = ListReleases(kRepo, "release");
    ASSERT_TRUE(list);
    EXPECT_EQ(tags(*list), (std::vector<std::string>{"v1.3", "1.3.0", "V1.3.0", "v1.2.9"}));
    EXPECT_EQ((*list)[0].Name, "first");
}

TEST_F(ListFixture, ReadsOnlyTheFirstPageOfThirty) {
    for (int i = 1; i <= 35; ++i)
        svc.addRelease(kRepo, rel(svc, fmt::format("v1.{}.0", i)));
    auto list = ListReleases(kRepo, "release");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 30u);
    EXPECT_EQ(list->front().Tag, "v1.30.0");
    EXPECT_EQ(list->back().Tag, "v1.1.0");
    EXPECT_EQ(svc.requests().size(), 1u);
}

TEST_F(ListFixture, ReportsEveryFailureWithItsMessage) {
    struct Case {
        int status;
        const char *body;
        std::string want;
    };
    for (const Case &c : std::initializer_list<Case>{
             {401, R"({"message":"Bad credentials"})", "GitHub returned 401 Unauthorized"},
             {403, R"({"message":"API rate limit exceeded"})",
              "GitHub rate limit reached - try again in a few minutes, or install from a patch file"},
             {404, R"({"message":"Not Found"})", "github.example/owner/game was not found"},
             {500, "oops", "GitHub returned 500 Internal Server Error"},
             {502, "", "GitHub returned 502 Bad Gateway"}}) {
        SCOPED_TRACE(c.status);
        svc.addRule({"GET", "/repos/owner/game/releases", c.status, c.body, "", 1});
        auto list = ListReleases(kRepo, "release");
        ASSERT_FALSE(list);
        EXPECT_EQ(list.error().message, c.want);
        auto latest = LatestRelease(kRepo, "release");  // the rule is used up: a real, empty list now
        ASSERT_FALSE(latest);
        EXPECT_TRUE(latest.error().message.starts_with("no release with a patch"));
    }
}

TEST_F(ListFixture, RefusesAnAnswerThatIsNotAReleaseList) {
    struct Case {
        const char *body;
        const char *want;  // part of the message
    };
    for (auto [body, want] : std::initializer_list<Case>{
             {"<html>", "parse error"},
             {R"({"message":"x"})", "not a list"},
             {R"([{"tag_name": 5}])", R"("tag_name" of release 1 is a number, not a text)"},
             {R"([{"tag_name":"v1","assets":[{"name":"mrf-port-patch-1.zip","size":1.5}]}])",
              R"("size" of asset 1 of release 1 is a number, not a whole number)"},
             {R"([{"draft":"yes"}])", "not a boolean"},
             {R"([{"assets":{}}])", "not a list"},
             {"[1]", "release 1 is a number, not an object"},
             {"[] x", "parse error"}}) {
        SCOPED_TRACE(body);
        svc.addRule({"GET", "/repos/owner/game/releases", 200, body, "", 1});
        auto list = ListReleases(kRepo, "release");
        ASSERT_FALSE(list);
        EXPECT_NE(list.error().message.find(want), std::string::npos) << list.error().message;
    }
}

TEST_F(ListFixture, AcceptsNullsAndKeysInAnyCase) {
    std::string url = svc.url() + "/download/x.zip";
    svc.addRule({"GET", "/repos/owner/game/releases", 200,
                 fmt::format(R"([null, {{"Tag_Name":"v1.0","name":null,"body":null,"published_at":null,)"
                             R"("draft":null,"prerelease":null,"extra":{{"deep":[1,2]}},)"
                             R"("assets":[null,{{"NAME":"mrf-port-patch-1.0.zip","size":null,)"
                             R"("browser_download_url":"{}"}}]}}])",
                             url),
                 "", 1});
    auto list = ListReleases(kRepo, "release");
    ASSERT_TRUE(list) << list.error().message;
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].Tag, "v1.0");
    EXPECT_EQ((*list)[0].AssetURL, url);
    EXPECT_EQ((*list)[0].AssetSize, 0);
    EXPECT_EQ((*list)[0].Name, "");
}

TEST(ReleaseList, UnreachableServiceSaysOffline) {
    int port;
    {
        Fake gone;  // a port that was just free and is closed again
        port = std::stoi(gone.url().substr(gone.url().rfind(':') + 1));
    }
    ScopedEnv env(EnvVars{{"MRF_GITHUB_API", fmt::format("http://127.0.0.1:{}", port)}});
    auto list = ListReleases(kRepo, "release");
    ASSERT_FALSE(list);
    EXPECT_TRUE(list.error().message.starts_with("cannot reach GitHub (offline?): ")) << list.error().message;
    ASSERT_TRUE(list.error().cause);
}

TEST(ReleaseList, RefusesARepositoryThatIsNotOwnerSlashName) {
    ScopedEnv env(EnvVars{{"MRF_GITHUB_API", "http://127.0.0.1:9"}});  // never contacted
    for (const char *repo : {"owner", "owner/game/extra", "../x", "owner/..", "owner/game?per_page=1",
                             "o/g#x", "/game", "owner/", "own er/game", ""}) {
        SCOPED_TRACE(repo);
        auto list = ListReleases(repo, "release");
        ASSERT_FALSE(list);
        EXPECT_TRUE(list.error().message.starts_with("invalid repository ")) << list.error().message;
    }
    EXPECT_TRUE(checkRepository("Tarnwick/MRF-PC-Port"));
    EXPECT_TRUE(checkRepository("a-b/c_d.e"));
}

TEST(ServiceEndpoints, DefaultsAndOverrides) {
    {
        ScopedEnv env(EnvVars{{"MRF_GITHUB_API", ""}, {"MRF_GITHUB_UPLOADS", ""}, {"MRF_GITHUB_HOST", ""}});
        auto e = serviceEndpoints();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->apiBase, "https://api.github.com");
        EXPECT_EQ(e->uploadBase, "https://uploads.github.com");
        EXPECT_EQ(e->webHost, "github.com");
        EXPECT_EQ(webHostName(), "github.com");
    }
    {
        ScopedEnv env(EnvVars{{"MRF_GITHUB_API", "http://127.0.0.1:8080/api/"},
                              {"MRF_GITHUB_UPLOADS", "https://uploads.example.org"},
                              {"MRF_GITHUB_HOST", "git.example.org"}});
        auto e = serviceEndpoints();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->apiBase, "http://127.0.0.1:8080/api");
        EXPECT_EQ(e->uploadBase, "https://uploads.example.org");
        EXPECT_EQ(e->webHost, "git.example.org");
    }
    for (auto [var, value] : {std::pair{"MRF_GITHUB_API", "http://api.example.org"},
                              {"MRF_GITHUB_UPLOADS", "ftp://127.0.0.1/"},
                              {"MRF_GITHUB_API", "https://user:secret@api.example.org"},
                              {"MRF_GITHUB_API", "https://api.example.org?x=1"},
                              {"MRF_GITHUB_HOST", "github.com\nprotocol=http"}}) {
        SCOPED_TRACE(value);
        ScopedEnv env(EnvVars{{var, value}});
        auto e = serviceEndpoints();
        ASSERT_FALSE(e);
        EXPECT_TRUE(e.error().message.starts_with(var)) << e.error().message;
    }
}

TEST(ServiceEndpoints, OnlyHttpsOrLoopbackAddressesAreContacted) {
    struct Case {
        const char *address;
        bool want;
    };
    for (auto [address, want] : std::initializer_list<Case>{{"https://api.github.com/repos", true},
                                                            {"HTTPS://Example.org", true},
                                                            {"http://127.0.0.1:80/x", true},
                                                            {"http://127.200.0.9/x", true},
                                                            {"http://localhost:1234", true},
                                                            {"http://[::1]:99/x", true},
                                                            {"http://example.org/x", false},
                                                            {"http://127.0.0.1.example.org/", false},
                                                            {"http://10.0.0.1/", false},
                                                            {"file:///etc/passwd", false},
                                                            {"ftp://127.0.0.1/x", false},
                                                            {"https://u:p@example.org/", false},
                                                            {"https:///x", false},
                                                            {"api.github.com", false}}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(isAllowedServiceAddress(address), want);
    }
    EXPECT_EQ(statusLineFor(404), "404 Not Found");
    EXPECT_EQ(statusLineFor(599), "599");
}
