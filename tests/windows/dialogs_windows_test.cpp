// The system's pickers (the common item dialog) under Wine on a virtual display: shown until cancelled,
// as when the window closes, and then giving the empty path and false; a picker asked for after that
// gives it at once.
#include <windows.h>  // first: the other system headers need it

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/fake_window_host.h"
#include "ui/dialogs.h"

TEST(WindowsPickers, ShownUntilCancelledThenGiveNothing) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "no display for the picker (run-wine-tests.sh gives one through xvfb-run)";
    FakeWindowHost host;
    std::thread closing([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        requestCancelOpenDialogs();
    });
    const auto started = std::chrono::steady_clock::now();
    Picked file =
        openFileDialog(host, "Choose the disc image", {"Disc images", "*.iso", "All files", "*.*"}, "C:\\");
    const auto shownFor = std::chrono::steady_clock::now() - started;
    closing.join();
    EXPECT_FALSE(file.chosen);
    EXPECT_EQ(file.path, "");
    EXPECT_GE(shownFor, std::chrono::milliseconds(1400)) << "the picker was not shown";

    Picked folder = folderDialog(host, "Choose the install folder");
    EXPECT_FALSE(folder.chosen);
    EXPECT_EQ(folder.path, "");
}
