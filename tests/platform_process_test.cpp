// The process layer of the OS header: starting, waiting, killing, capturing output, and the shell services.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/game_fixture.h"
#include "support/scoped_env.h"
#include "support/testutil.h"

using namespace std::chrono_literals;

namespace {

// Runs script in /bin/sh. The extra "sh" becomes $0, so args start at $1. A failed start is
// recorded as a test failure and gives null, which callers must check before using the process.
std::shared_ptr<platform::Process> startSh(const std::string &script,
                                           const std::vector<std::string> &args = {},
                                           const std::string &dir = {}) {
    std::vector<std::string> all{"-c", script, "sh"};
    all.insert(all.end(), args.begin(), args.end());
    auto p = platform::startProcess("/bin/sh", all, dir);
    if (!p) ADD_FAILURE() << p.error().message;
    return p ? *p : nullptr;
}

}  // namespace

// A process ended by a signal reports 128 plus its number: 128 + 9 = 137 and 128 + 15 = 143. In
// the scripts $$ is the shell's own id, so the shell kills itself.
TEST(Process, ExitStatusIsTheCodeOr128PlusTheSignal) {
    struct Case {
        const char *script;
        int want;
    };
    for (auto [script, want] : std::initializer_list<Case>{
             {"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -9 $$", 137}, {"kill -15 $$", 143}}) {
        SCOPED_TRACE(script);
        auto p = startSh(script);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->wait(), want);
        EXPECT_EQ(p->wait(), want) << "a second wait gives the same status";
    }
}

// The script reads its streams through /proc/$$, which names the main shell even inside $( ),
// where standard output is a pipe. Its last command tests that the leaked descriptor is absent,
// and that result becomes the exit status.
TEST(Process, RunsInTheWorkingFolderWithNullStreamsAndNoInheritedDescriptors) {
    TempDir t;
    int leaked = ::open("/dev/null", O_RDONLY);  // not close-on-exec: must still not reach the child
    // A number below 3 would coincide with a standard stream, which the child does have, and the
    // check in the script would mean nothing.
    ASSERT_GE(leaked, 3);
    auto p = startSh(R"(a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); c=$(readlink /proc/$$/fd/2)
                        pwd > rec; printf '%s\n' "$a" "$b" "$c" "$2" "$3" >> rec; [ ! -e /proc/$$/fd/$1 ])",
                     {std::to_string(leaked), "two words", "$(touch pwned); 'q\""}, t.path());
    ::close(leaked);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->wait(), 0) << "the descriptor leaked into the child";
    // The first line proves the working folder, the next three the null streams. The last two are
    // arguments holding a space, quotes and $( ), which must arrive unchanged because no shell may
    // interpret them on the way.
    EXPECT_EQ(readText(t / "rec"),
              t.path() + "\n/dev/null\n/dev/null\n/dev/null\ntwo words\n$(touch pwned); 'q\"\n");
    EXPECT_FALSE(std::filesystem::exists(t / "pwned"));
}

// Both paths are relative to the launcher's current folder. Were the program looked up after the
// child had changed to install/work, it would be sought at install/work/install/mrf.exe and not be
// found.
TEST(Process, RelativeProgramIsTakenAgainstTheLaunchersFolder) {
    TempDir t;
    std::string cwd = *platform::currentDir();
    ASSERT_EQ(::chdir(t.path().c_str()), 0);
    installFakeGame(t / "install");
    // Writing a file here makes the working folder exist.
    writeText(t / "install/work/.keep", "");
    auto p = platform::startProcess("install/mrf.exe", {}, "install/work");
    // The old folder is put back before anything about the start is asserted, so a failure does
    // not leave later tests running inside a temporary folder that is gone.
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ((*p)->wait(), 0);
}

// The error of a failed chdir names the folder and not the program, so the two causes can be told
// apart. For the file that is not a program only the failure matters, not its wording.
TEST(Process, StartFailuresNameTheProgram) {
    TempDir t;
    auto missing = platform::startProcess(t / "mrf.exe", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "start " + (t / "mrf.exe") + ": No such file or directory");
    auto noDir = platform::startProcess("/bin/true", {}, t / "nowhere");
    ASSERT_FALSE(noDir);
    EXPECT_EQ(noDir.error().message, "chdir " + (t / "nowhere") + ": No such file or directory");
    writeText(t / "plain", "not a program");
    EXPECT_FALSE(platform::startProcess(t / "plain", {}));
}

// With exec, sleep takes over the shell's process id, so the signal reaches sleep itself and no
// child is left behind.
TEST(Process, KillEndsOnlyThatProcessAndIsHarmlessAfterTheEnd) {
    auto victim = startSh("exec sleep 30");
    auto bystander = startSh("exec sleep 30");
    ASSERT_TRUE(victim && bystander);
    EXPECT_FALSE(victim->waitFor(20ms)) << "still running";
    // One thread waits while another kills: the waiter sees the signal's status.
    int status = -2;
    // status starts at -2, which no ended process reports here, so a wait that never stored its
    // result would be noticed.
    std::thread waiter([&] { status = victim->wait(); });
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(victim->kill());
    waiter.join();
    EXPECT_EQ(status, 128 + 9);
    // Once a process is collected, its id may be given to an unrelated one, so kill must refuse
    // rather than signal it.
    EXPECT_FALSE(victim->kill()) << "a collected process is never signalled again";
    EXPECT_FALSE(processExists(victim->id()));
    EXPECT_FALSE(bystander->waitFor(0ms)) << "the other process runs on";
    bystander->kill();
    EXPECT_EQ(bystander->wait(), 137);
}

TEST(Process, OwnGroupAndEnvironmentChangesAndKillingTheWholeGroup) {
    TempDir t;
    ScopedEnv env(EnvVars{{"MRF_TEST_KEPT", "kept"}, {"MRF_TEST_GONE", "gone"}});
    // The child records its group and environment, starts a helper in its group, and waits.
    platform::StartOptions opts{{{"MRF_TEST_SET", "a=b c"}, {"MRF_TEST_GONE", ""}}, true};
    // Field 5 of /proc/PID/stat is the process group. ${MRF_TEST_GONE-unset} prints "unset" only
    // when the variable does not exist, which shows that an empty value in the options removes it.
    // The record is renamed into place so that the reader never sees half of it, and the final
    // wait keeps the leader alive until it is killed.
    auto p = platform::startProcess(
        "/bin/sh",
        {"-c",
         "sleep 600 & printf '%s\\n' \"group=$(cut -d' ' -f5 /proc/$$/stat)\" \"helper=$!\" "
         "\"set=$MRF_TEST_SET\" \"kept=$MRF_TEST_KEPT\" \"gone=${MRF_TEST_GONE-unset}\" > rec.tmp && "
         "mv rec.tmp rec; wait"},
        t.path(), opts);
    ASSERT_TRUE(p) << p.error().message;
    // A process started in its own group leads it, so the two ids are equal.
    EXPECT_EQ((*p)->groupId(), (*p)->id());
    std::string rec = waitForLines(t / "rec");
    // 7 is the length of "helper=", so the number starts right after it.
    int helper = std::atoi(rec.c_str() + rec.find("helper=") + 7);
    EXPECT_EQ(rec,
              fmt::format("group={}\nhelper={}\nset=a=b c\nkept=kept\ngone=unset\n", (*p)->id(), helper));

    EXPECT_TRUE((*p)->killGroup());
    EXPECT_EQ((*p)->wait(), 137);
    // The helper, now a child of whoever adopts it, ends as well (a zombie until it is collected).
    bool ended = false;
    // Allows up to 1000 waits of 10 ms, about ten seconds. The state letter stands two characters
    // after the last ')'; searching from the end matters because the command name inside the
    // parentheses may itself contain one.
    for (int i = 0; i < 1000 && !ended; ++i) {
        std::string stat = readText("/proc/" + std::to_string(helper) + "/stat");
        ended = stat == "<missing>" || stat.substr(stat.rfind(')') + 2, 1) == "Z";
        if (!ended) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(ended) << "the helper in the group was killed";
    EXPECT_FALSE((*p)->killGroup()) << "never after the leader was collected";

    // Without a group of its own, killGroup is kill: the launcher's group is never signalled.
    auto plain = startSh("exec sleep 30");
    ASSERT_TRUE(plain);
    // 0 stands for having no group of its own, in which case killGroup falls back to the single
    // process.
    EXPECT_EQ(plain->groupId(), 0);
    EXPECT_TRUE(plain->killGroup());
    EXPECT_EQ(plain->wait(), 137);
}

// What a compatibility runner leaves running is found by the prefix in its environment: only the
// processes naming one of the folders (after cleaning) end, others run on.
TEST(Process, KillProcessesWithEnvEndsOnlyThoseNamingTheFolder) {
    TempDir t;
    // One process names the folder with a trailing slash, which must still match after cleaning.
    // The other names prefix + "x", which begins with the same text but is a different folder, so
    // comparing only the start of the string would wrongly end it.
    const std::string prefix = t / "prefix";
    platform::StartOptions inPrefix{{{"MRF_TEST_PREFIX", prefix + "/"}}, false};
    platform::StartOptions elsewhere{{{"MRF_TEST_PREFIX", prefix + "x"}}, false};
    auto left = platform::startProcess("/bin/sleep", {"600"}, {}, inPrefix);
    auto other = platform::startProcess("/bin/sleep", {"600"}, {}, elsewhere);
    ASSERT_TRUE(left && other);
    EXPECT_EQ(platform::killProcessesWithEnv("MRF_TEST_PREFIX", {prefix}), 1);
    EXPECT_EQ((*left)->wait(), 137);
    EXPECT_FALSE((*other)->waitFor(200ms)) << "a process of another folder runs on";
    (*other)->kill();
    EXPECT_EQ((*other)->wait(), 137);
}

// The wait gives no value while the process runs, so it is repeated, up to 500 times 20 ms, until
// a status appears.
TEST(Process, WaitForGivesTheStatusOnceEnded) {
    auto p = startSh("exit 7");
    ASSERT_TRUE(p);
    std::optional<int> st;
    for (int i = 0; i < 500 && !st; ++i)
        st = p->waitFor(20ms);
    EXPECT_EQ(st, 7);
}

TEST(Process, DetachedProgramRunsOnItsOwnAndLeavesNoChild) {
    TempDir t;
    // The program writes its parent, its session (field 6 of its stat) and its own id; a session
    // leader has its own id as the session.
    ASSERT_TRUE(platform::startDetached(
        "/bin/sh", {"-c", "echo $PPID $(cut -d' ' -f6 /proc/$$/stat) $$ > rec.tmp; mv rec.tmp rec", "sh"},
        t.path()));
    std::string rec = waitForLines(t / "rec");
    ASSERT_NE(rec, "<missing>");
    int ppid = 0, sid = 0, pid = 0;
    ASSERT_EQ(std::sscanf(rec.c_str(), "%d %d %d", &ppid, &sid, &pid), 3) << rec;
    EXPECT_EQ(sid, pid) << "a session of its own";
    // The program is spawned directly and collected by the launcher once it ends: no zombie is left,
    // and nothing is left for anyone else to wait for.
    int st;
    bool collected = false;
    for (int i = 0; i < 500 && !collected; ++i) {
        // Signal 0 only asks whether the process exists, and a zombie still counts as existing.
        // waitpid returning -1 means that no child of any kind is left, so this also needs every
        // process started earlier in this program to have been collected.
        collected = ::kill(pid, 0) != 0 && ::waitpid(-1, &st, WNOHANG) == -1;
        if (!collected) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(collected) << "the ended program was not collected";

    auto missing = platform::startDetached(t / "nothing", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "start " + (t / "nothing") + ": No such file or directory");
    // A bare name has no folder to look in, so it fails only after the search through PATH.
    EXPECT_FALSE(platform::startDetached("no-such-program-anywhere", {}));
    EXPECT_FALSE(platform::startDetached("/bin/true", {}, t / "nowhere"));
}

// cat ends only when its input does, so the input must be closed once it has been written. Exit
// status 4 is a result and not an error, and the noise on standard error must stay out of the
// output.
TEST(RunCaptured, FeedsInputAndCollectsOnlyStandardOutput) {
    platform::CaptureOptions o;
    o.input = "protocol=https\nhost=example.com\n\n";
    auto r =
        platform::runCaptured("sh", {"-c", "cat; echo noise >&2; echo \"$1\"; exit 4", "sh", "a \"b\""}, o);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 4);
    EXPECT_EQ(r->out, "protocol=https\nhost=example.com\n\na \"b\"\n");
}

TEST(RunCaptured, EnvironmentChangesReachOnlyTheChild) {
    ScopedEnv env(EnvVars{{"MRF_TEST_KEEP", "kept"}, {"MRF_TEST_DROP", "dropped"}});
    platform::CaptureOptions o;
    o.env = {{"MRF_TEST_DROP", ""}, {"MRF_TEST_NEW", "new"}};
    auto r = platform::runCaptured("sh",
                                   {"-c", "echo \"$MRF_TEST_KEEP|${MRF_TEST_DROP-unset}|$MRF_TEST_NEW\""}, o);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->out, "kept|unset|new\n");
    // The variable dropped for the child is still set in the launcher.
    EXPECT_STREQ(std::getenv("MRF_TEST_DROP"), "dropped");
}

TEST(RunCaptured, BoundsOutputAndTime) {
    platform::CaptureOptions small, quick;
    small.maxOutput = 1000;
    quick.timeout = 300ms;
    // 300000 bytes are more than a pipe normally holds on Linux. If reading stopped at the limit
    // of 1000, head would block on its write and never exit with 0.
    auto big = platform::runCaptured("head", {"-c", "300000", "/dev/zero"}, small);
    ASSERT_TRUE(big) << big.error().message;
    EXPECT_EQ(big->status, 0) << "the rest was read and dropped, so the writer was not stuck";
    EXPECT_EQ(big->out.size(), 1000u);

    auto slow = platform::runCaptured("sleep", {"30"}, quick);
    ASSERT_FALSE(slow);
    // Running out of time is an error rather than a status, and the 300 ms limit is given in
    // seconds.
    EXPECT_EQ(slow.error().message, "sleep did not finish within 0.3 seconds");

    auto missing = platform::runCaptured("no-such-program-anywhere", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "start no-such-program-anywhere: No such file or directory");
}

// The background sleep inherits the output pipe and keeps it open for 30 seconds. Waiting for the
// end of the output would run into the 20-second limit, so the end of the child itself must be
// enough.
TEST(RunCaptured, ChildThatEndsIsNotHeldUpByAGrandchildKeepingTheOutput) {
    platform::CaptureOptions o;
    o.timeout = 20s;
    auto r = platform::runCaptured("sh", {"-c", "sleep 30 & echo $!"}, o);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 0);
    int grandchild = std::atoi(r->out.c_str());
    // Guards the kill below: an id of 0 would signal the test's own process group.
    ASSERT_GT(grandchild, 0);
    ::kill(grandchild, SIGKILL);
}

// 4 << 20 is 4 MiB, far more than a pipe holds, while true exits without reading. Writing to the
// closed pipe raises SIGPIPE, whose default action would end the launcher.
TEST(RunCaptured, ChildThatIgnoresItsInputDoesNotEndTheLauncher) {
    platform::CaptureOptions o;
    o.input = std::string(4 << 20, 'x');
    auto r = platform::runCaptured("true", {}, o);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 0);
}

TEST(ShellServices, HandTheFolderOrAddressToXdgOpenAsOneArgument) {
    TempDir t;
    writeText(t / "bin/xdg-open",
              "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> \"$(dirname \"$0\")/../rec\"\n");
    std::filesystem::permissions(t / "bin/xdg-open", std::filesystem::perms::owner_all);
    ScopedEnv env(EnvVars{{"PATH", t / "bin:/usr/bin:/bin"}});
    std::string odd = t / "my \"games\" $(touch pwned) ; x";
    std::filesystem::create_directories(odd);

    platform::openInExplorer(odd);
    EXPECT_EQ(waitForLines(t / "rec"), "1|" + odd + "\n");
    // Removed so that the second round starts with no record and its exact comparison counts only
    // its own calls.
    std::filesystem::remove(t / "rec");

    // Addresses other than http(s), and folders that do not exist, are not handed on.
    platform::openURL("file:///etc/passwd");
    platform::openURL("--help");
    platform::openInExplorer(t / "missing");
    // This path exists but is a file, so it must be turned away like the missing folder before it.
    platform::openInExplorer(t / "bin/xdg-open");
    platform::openURL("https://example.com/a b?x='1'&y=$(id)");
    // The one acceptable address comes last; once its line is there, the refused calls before it
    // have already returned.
    EXPECT_NE(waitForLines(t / "rec"), "<missing>");
    std::this_thread::sleep_for(300ms);  // room for a wrongly started opener to show up too
    EXPECT_EQ(readText(t / "rec"), "1|https://example.com/a b?x='1'&y=$(id)\n");
    EXPECT_FALSE(std::filesystem::exists(t / "pwned"));
}
