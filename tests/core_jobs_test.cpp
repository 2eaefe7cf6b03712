/*
 * Checks the background jobs of App and the scripts that carry their reports to the window.
 * runJob() starts a body on another thread; its reports wait in the host's queue until the test
 * runs that queue, followed by one final report and then the new state. Only one job may run at a
 * time, a cancel reaches only a job that is already running, and destroying the App waits for the
 * job to end. Latches, promises and atomics keep the test and the job in a known order.
 */
#include <future>
#include <latch>

#include <gtest/gtest.h>

#include "core/app.h"
#include "support/fake_window_host.h"
#include "support/scoped_env.h"
#include "support/testutil.h"

namespace {

// An App on a recording window, with the configuration folders inside a temporary folder.
struct JobFixture : ::testing::Test {
    TempDir dir;
    ScopedEnv env;
    FakeWindowHost host;
    // Declared last, so it is destroyed first: the destructor waits for a running job, which may
    // still use the host and the folders above.
    std::unique_ptr<App> app;
    JobFixture() {
        env.set("HOME", dir / "home");
        env.set("XDG_CONFIG_HOME", dir / "config");
        app = std::make_unique<App>(&host);
        app->loadConfig();
    }
    // Runs the queue until the job reports idle, waits for the threads, then runs whatever was
    // queued in between. The result holds the events since the fixture was made, not just those of
    // the latest job.
    std::vector<FakeWindowHost::Event> eventsAfterJob() {
        EXPECT_TRUE(host.runUntilIdle());
        app->waitTasks();
        host.runQueued();
        return host.events();
    }
};

}  // namespace

TEST(Emit, EncodesCompactJsonWithShortestNumbers) {
    Progress p{"Extracting game files", "3 / 10 files", 100, false, ""};
    // The percentage is written as 100, not 100.0, and the empty error is left out. The test of
    // window.onProgress before the call makes the script do nothing on a page without that
    // handler.
    EXPECT_EQ(
        App::eventScript("onProgress", progressJson(p)),
        R"(window.onProgress && window.onProgress({"stage":"Extracting game files","detail":"3 / 10 files",)"
        R"("percent":100,"done":false}))");
    p.Percent = 12.5;
    EXPECT_NE(App::eventScript("onProgress", progressJson(p)).find(R"("percent":12.5,)"), std::string::npos);
    // Bytes that are not UTF-8 (a file name from disk) never stop an event.
    p.Detail = "bad \xff name";
    // A lone 0xFF cannot occur in UTF-8; it is replaced by U+FFFD, whose bytes are EF BF BD.
    EXPECT_NE(App::eventScript("onProgress", progressJson(p)).find("bad \xEF\xBF\xBD name"),
              std::string::npos);
}

TEST_F(JobFixture, SuccessSendsBodyReportsThenTheFinalReportThenTheState) {
    ASSERT_TRUE(app->runJob("Install", [](const ProgressFn &report) -> Status {
        for (int i = 0; i < 50; ++i)
            report({"Copying game files", std::to_string(i), double(i), false, ""});
        return ok();
    }));
    auto events = eventsAfterJob();
    // 50 reports from the body, one final report and one state.
    ASSERT_EQ(events.size(), 52u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(events[i].name, "onProgress");
        EXPECT_EQ(events[i].payload["detail"], std::to_string(i)) << "reports from one thread stay in order";
    }
    EXPECT_EQ(events[50].name, "onProgress");
    EXPECT_EQ(events[50].payload,
              json::parse(R"({"stage":"Install complete","detail":"","percent":100,"done":true})"))
        << "a successful job's final report has no error member";
    EXPECT_EQ(events[51].name, "onState");
    EXPECT_EQ(events[51].payload["busy"], false);
    EXPECT_FALSE(app->busy());
}

TEST_F(JobFixture, FailureDeliversTheErrorTextIntact) {
    // Holds the characters that could break a script or JSON text: quotes, a backslash, a line
    // break, a tab and a closing script tag.
    const std::string message = "open \"/games/x\\y.iso\": bad\nsecond line\t</script>";
    ASSERT_TRUE(app->runJob("Update", [&](const ProgressFn &) -> Status { return fail(message); }));
    auto events = eventsAfterJob();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload["stage"], "Update failed");
    EXPECT_EQ(events[0].payload["percent"], 0);
    EXPECT_EQ(events[0].payload["done"], true);
    EXPECT_EQ(events[0].payload["error"], message);
    EXPECT_EQ(events[1].name, "onState");
    EXPECT_EQ(events[1].payload["busy"], false);
    // The script itself stays on one line: the line break travels escaped.
    EXPECT_EQ(host.scripts()[0].find('\n'), std::string::npos);
}

TEST_F(JobFixture, ASecondJobIsRefusedAndTheFirstGoesOn) {
    std::latch started(1);
    // Holds the first body until the refusal has been checked. Without it the first job could end
    // early and the second would be accepted.
    std::promise<void> release;
    auto released = release.get_future().share();
    ASSERT_TRUE(app->runJob("Install", [&](const ProgressFn &report) -> Status {
        started.count_down();
        released.wait();
        report({"Extracting game files", "", 50, false, ""});
        return ok();
    }));
    started.wait();
    EXPECT_TRUE(app->state().Busy);
    bool secondRan = false;
    auto second = app->runJob("Update", [&](const ProgressFn &) -> Status {
        secondRan = true;
        return ok();
    });
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "another operation is already running");
    host.runQueued();
    // The first body reports only after its release, so any script found here would come from the
    // refused job.
    EXPECT_TRUE(host.scripts().empty()) << "a refused job sends nothing";
    release.set_value();

    auto events = eventsAfterJob();
    EXPECT_FALSE(secondRan);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].payload["stage"], "Install complete");

    // Once busy is cleared a new job may start.
    ASSERT_TRUE(app->runJob("Update", [](const ProgressFn &) -> Status { return ok(); }));
    EXPECT_TRUE(host.runUntilIdle(2));
}

TEST_F(JobFixture, ACancelRaisedBeforeTheJobDoesNotCancelIt) {
    app->cancelJob();
    // Starts as neither false nor true: 0 afterwards proves that the body ran and saw no cancel,
    // while -1 would mean it never ran.
    int seen = -1;
    ASSERT_TRUE(app->runJob("Install", [&](const ProgressFn &) -> Status {
        seen = app->cancelRequested();
        return ok();
    }));
    eventsAfterJob();
    EXPECT_EQ(seen, 0);
}

TEST_F(JobFixture, ClosingTheAppStopsAndJoinsTheRunningJob) {
    std::latch started(1);
    std::atomic<bool> bodyEnded{false};
    // The body needs its own pointer, because reset() empties app before the destructor runs.
    App *a = app.get();
    ASSERT_TRUE(app->runJob("Install", [&](const ProgressFn &) -> Status {
        started.count_down();
        while (!a->cancelRequested())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Delays the end of the body after it has seen the cancel, so a destructor that did not
        // wait would return while bodyEnded is still false.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        bodyEnded = true;
        return fail("cancelled");
    }));
    started.wait();
    app.reset();
    EXPECT_TRUE(bodyEnded) << "the destructor returned before the job ended";
}

TEST(Jobs, AnAppWithoutAWindowRunsJobsSilently) {
    TempDir dir;
    ScopedEnv env;
    env.set("XDG_CONFIG_HOME", dir / "config");
    App app;
    app.loadConfig();
    std::atomic<int> reports{0};
    ASSERT_TRUE(app.runJob("Install", [&](const ProgressFn &report) -> Status {
        report({"Extracting game files", "", 10, false, ""});
        ++reports;
        return fail("nothing to see");
    }));
    // There is no window queue to run, so waiting for the threads is enough to see the job
    // finished.
    app.waitTasks();
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(app.busy());
    // Nothing to compare: the call only has to return without a window to send to.
    app.emit("onGameExit", ojson::object());
}
