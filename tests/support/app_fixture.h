// A test fixture with an App whose configuration, temporary folder and release service all live in the
// test: HOME, XDG_CONFIG_HOME and TMPDIR point into a temporary folder, the release endpoints at a
// loopback fake service, and the configured repository is kRepo. Events go to a recording window.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app.h"
#include "support/fake_release_service.h"
#include "support/fake_window_host.h"
#include "support/file_tree.h"
#include "support/scoped_env.h"
#include "support/testutil.h"

struct AppFixture : ::testing::Test {
    using Fake = FakeReleaseService;
    static inline const std::string kRepo = "owner/game";

    TempDir dir;
    Fake svc;
    ScopedEnv env{svc.env()};
    FakeWindowHost host;
    std::unique_ptr<App> app;

    AppFixture() {
        env.set("HOME", dir / "home");
        env.set("XDG_CONFIG_HOME", dir / "config");
        env.set("TMPDIR", dir / "tmp");
        std::filesystem::create_directories(dir / "tmp");
        app = std::make_unique<App>(&host);
        app->loadConfig();
        setConfig([](Config &c) { c.Repo = kRepo; });
    }
    void setConfig(const std::function<void(Config &)> &change) { app->useConfig(change); }
    // What is left in the temporary folder.
    std::vector<std::string> tempLeft() const { return entriesIn(dir / "tmp"); }
};
