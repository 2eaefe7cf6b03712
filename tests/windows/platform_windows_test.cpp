// The Windows platform layer on real files and processes (run under Wine here): paths are Windows paths
// inside the prefix, never Linux paths through Z:.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/paths.h"
#include "platform/platform.h"
#include "platform/windows_internal.h"

namespace {

using namespace std::chrono_literals;

// A fresh folder in the system's temporary folder, removed with everything in it.
class WinTemp {
public:
    WinTemp() : path_(platform::makeTempDir("mrf-win-test-").value()) {}
    // Each test that makes a WinTemp declares it first, so it is destroyed last, after the file,
    // folder and lock handles declared below it have closed. Keep that order: an open handle can
    // stop Windows from removing what it refers to. The result is dropped because a destructor has
    // no caller to give it to.
    ~WinTemp() { (void)platform::removeAll(path_); }
    const std::string &path() const { return path_; }
    std::string operator/(std::string_view rel) const { return joinPath(path_, rel); }

private:
    std::string path_;
};

// Found from the running test program's own folder, so the tests do not depend on the current
// directory; win_helper.exe has to lie beside the test executable.
std::string helper() {
    return joinPath(parentDir(platform::selfExePath().value()), "win_helper.exe");
}

// Polls every 10 ms. The path is looked at before the clock, so even a zero limit gives one look.
// The helper's marker files are the signal between the two processes: one appears only once the
// helper has reached the state the test needs.
bool waitFor(const std::string &path, std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!platform::pathExists(path)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The first call measures, the second fills. The length is passed explicitly, so n counts no
// terminator ("ä", two bytes, gives n = 1) and c_str() supplies it. Slashes stay as they are.
std::wstring wide(const std::string &s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}

// A process object can outlive its process while somebody holds a handle to it, so opening it is
// not proof of life. The object becomes signalled when the process ends; a wait of zero therefore
// times out only while it still runs.
bool running(DWORD pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return false;
    bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
}

}  // namespace

TEST(WindowsPaths, SystemFoldersAreWindowsPaths) {
    auto exe = platform::selfExePath();
    ASSERT_TRUE(exe);
    EXPECT_TRUE(isAbsolutePath(*exe)) << *exe;
    EXPECT_TRUE(exe->ends_with("mrf-tests-windows.exe")) << *exe;
    for (const std::string &dir : {platform::tempDir(), platform::userConfigDir(), platform::homeDir()}) {
        SCOPED_TRACE(dir);
        EXPECT_TRUE(isAbsolutePath(dir));
        EXPECT_TRUE(platform::statPath(dir).value_or(platform::FileInfo{}).isDir);
    }
    EXPECT_GT(platform::volumeFreeBytes(platform::tempDir()).value_or(0), 0u);
    // A drive path gives its drive and a UNC path its server with the share, since the share is
    // the volume there. A name with neither is expected on C:.
    EXPECT_EQ(platform::installVolume("D:\\Images\\mrf.iso"), "D:");
    EXPECT_EQ(platform::installVolume("\\\\nas\\games\\mrf.iso"), "\\\\nas\\games");
    EXPECT_EQ(platform::installVolume("mrf.iso"), "C:");
    EXPECT_EQ(platform::moduleFileName("mrf-launcher-window"), "mrf-launcher-window.dll");
    // The empty entry between the two semicolons is kept, and a semicolon inside quotes does not
    // split: three entries, the last without its quotes.
    EXPECT_EQ(platform::splitSearchPath("C:\\a;;\"C:\\b;c\""),
              (std::vector<std::string>{"C:\\a", "", "C:\\b;c"}));
}

// The report's system line: the edition Windows records, its build, the processor.
TEST(WindowsPaths, SystemDescriptionNamesTheEditionBuildAndProcessor) {
    std::string d = platform::systemDescription();
    EXPECT_NE(d.find("Windows"), std::string::npos) << d;
    EXPECT_NE(d.find("; build "), std::string::npos) << d;
    EXPECT_TRUE(d.ends_with("; x86_64")) << d;
}

TEST(WindowsFiles, ReplaceWhileAnotherHandleHoldsTheFileOpen) {
    WinTemp t;
    const std::string dest = t / "installed.json";
    ASSERT_TRUE(platform::writeFileAtomic(dest, "old"));
    // Kept open across both replacements below, writeFileAtomic's and PartFile's, since each must
    // work while another handle has the destination open.
    auto reader = platform::File::openRead(dest);
    ASSERT_TRUE(reader);

    ASSERT_TRUE(platform::writeFileAtomic(dest, "newer"));
    EXPECT_EQ(platform::readFile(dest).value_or("?"), "newer");

    auto part = platform::PartFile::create(dest);
    ASSERT_TRUE(part) << part.error().message;
    ASSERT_TRUE(part->writeAll("newest"));
    auto s = part->commit();
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(platform::readFile(dest).value_or("?"), "newest");

    // The open handle still reads the file it opened; no aside or temporary file stays behind.
    char buf[8] = {};
    // The count tells which file is read: "old" has 3 bytes, while "newest" would fill 6 of the 8.
    EXPECT_EQ(reader->readAt(std::span<char>(buf, sizeof buf), 0).value_or(0), 3u);
    EXPECT_EQ(std::string(buf, 3), "old");
    // Closed before the listing, because a replaced file can keep a name in the folder until its
    // last handle goes.
    reader->close();
    EXPECT_EQ(platform::listFolder(t.path()).value(), (std::vector<std::string>{"installed.json"}));

    // A PartFile dropped before its commit leaves nothing under either name.
    {
        auto gone = platform::PartFile::create(t / "never.bin");
        ASSERT_TRUE(gone);
        ASSERT_TRUE(gone->writeAll("x"));
    }
    EXPECT_EQ(platform::listFolder(t.path()).value(), (std::vector<std::string>{"installed.json"}));
}

TEST(WindowsFiles, LongAndNonAsciiNamesListedSortedAndRemoved) {
    WinTemp t;
    // Deeper than the old 260-character limit, with names in three scripts.
    std::string rel;
    // Each name has 22 characters but 30 bytes in UTF-8. Twelve of them with 11 slashes make 275
    // characters, past 260 even without the root, and 371 bytes, which is what size() counts
    // below.
    for (int i = 0; i < 12; ++i)
        rel += fmt::format("{}Spielstände ünd 日本語 {:02}", rel.empty() ? "" : "/", i);
    auto root = platform::Folder::open(t.path());
    ASSERT_TRUE(root);
    // The folder is still empty, so true has to make all twelve levels on the way down.
    auto deep = root->openBelow(rel, true);
    ASSERT_TRUE(deep) << deep.error().message;
    EXPECT_GT(deep->path().size(), 300u);
    // Created out of order, so the listing has to sort. The first bytes decide: Z is 5A, a 61, b
    // 62, Ä C3, 日 E6. Each file holds its own name, which gives the sizes added up below.
    for (const char *name : {"b.txt", "Ä.txt", "a.txt", "日.txt", "Z.txt"}) {
        auto part = platform::PartFile::createIn(*deep, name);
        ASSERT_TRUE(part) << part.error().message;
        ASSERT_TRUE(part->writeAll(name));
        ASSERT_TRUE(part->commit());
    }
    // Sorted by UTF-8 bytes, as on Linux.
    EXPECT_EQ(platform::listFolder(deep->path()).value(),
              (std::vector<std::string>{"Z.txt", "a.txt", "b.txt", "Ä.txt", "日.txt"}));
    EXPECT_EQ(platform::readFile(joinPath(deep->path(), "日.txt")).value_or("?"), "日.txt");

    std::vector<std::string> seen;
    ASSERT_TRUE(platform::walkTree(t.path(), [&](const platform::TreeEntry &e) -> Result<bool> {
        seen.push_back(e.rel);
        return true;
    }));
    // Twelve nested folders and five files; the root itself is not reported. Asserted, not just
    // expected, because the next lines index into the list.
    ASSERT_EQ(seen.size(), 12u + 5u);
    EXPECT_EQ(seen[11], rel);  // folders before their content, "/"-separated below the root
    EXPECT_EQ(seen[12], rel + "/Z.txt");
    // Folders add nothing: three names of 5 bytes, Ä.txt with 6 and 日.txt with 7 make 28.
    EXPECT_EQ(platform::treeBytes(t.path()), 5u + 5 + 5 + 6 + 7);

    // An open folder cannot go (Windows keeps it until its last handle closes).
    *deep = platform::Folder();
    *root = platform::Folder();
    // The folder itself stays, so listing it afterwards still succeeds and gives nothing.
    auto emptied = platform::emptyFolder(t.path());
    ASSERT_TRUE(emptied) << emptied.error().message;
    EXPECT_TRUE(platform::listFolder(t.path()).value().empty());
}

TEST(WindowsFiles, ErrorsNameTheOperationAndKind) {
    WinTemp t;
    auto missing = platform::File::openRead(t / "nope.iso");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
    EXPECT_TRUE(missing.error().message.starts_with("open " + (t / "nope.iso") + ": "))
        << missing.error().message;
    // Windows' own message texts end in a full stop, which has to be gone from ours.
    EXPECT_FALSE(missing.error().message.ends_with(".")) << missing.error().message;

    ASSERT_TRUE(platform::makeDir(t / "d"));
    EXPECT_EQ(platform::makeDir(t / "d").error().kind, ErrorKind::Exists);
    // The destination is a folder, and the failure comes at create, before any data is written,
    // not at commit.
    auto onFolder = platform::PartFile::create(t / "d");
    ASSERT_FALSE(onFolder);
    EXPECT_TRUE(onFolder.error().message.starts_with("open " + (t / "d") + ": ")) << onFolder.error().message;
    EXPECT_FALSE(platform::listFolder(t / "nope"));
    EXPECT_EQ(platform::listFolder(t / "nope").error().kind, ErrorKind::NotFound);
}

// Where the system has no text for a code the launcher meets (Wine lacks several), our own words stand in
// (Windows' own texts in English read the same); a code nobody knows keeps its number.
TEST(WindowsFiles, ErrorsWithoutASystemTextGetOurs) {
    WinTemp t;
    ASSERT_TRUE(platform::makeDir(t / "d"));
    const std::string folder = "An operation is not supported on a directory";
    EXPECT_EQ(platform::removeFile(t / "d").error().message, "remove " + (t / "d") + ": " + folder);
    EXPECT_EQ(platform::File::openRead(t / "d").error().message, "open " + (t / "d") + ": " + folder);
    EXPECT_EQ(platform::systemText(740), "The requested operation requires elevation");
    EXPECT_EQ(platform::systemText(303),
              "The file cannot be opened because it is in the process of being deleted");
    // The number is printed in decimal: 0xBEEF is 48879.
    EXPECT_EQ(platform::systemText(0xBEEF), "system error 48879");
}

TEST(WindowsFiles, LinksAreReportedNotFollowed) {
    WinTemp t;
    ASSERT_TRUE(platform::createDirs(t / "outside"));
    ASSERT_TRUE(platform::writeFileAtomic(t / "outside/keep.txt", "keep"));
    ASSERT_TRUE(platform::createDirs(t / "tree"));
    CreateSymbolicLinkW(wide(t / "tree/link").c_str(), wide(t / "outside").c_str(),
                        SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    // The call's own result cannot decide this, so the link is looked for with lstatPath, which
    // looks at the link and not at its target.
    if (!platform::lstatPath(t / "tree/link"))
        GTEST_SKIP() << "this system made no symbolic link (Wine 8 reports success and creates nothing)";
    std::vector<std::string> seen;
    ASSERT_TRUE(platform::walkTree(t / "tree", [&](const platform::TreeEntry &e) -> Result<bool> {
        seen.push_back(e.rel + (e.info.isSymlink ? "@" : ""));
        return true;
    }));
    // Had the walk gone through the link, keep.txt would appear here as a second entry.
    EXPECT_EQ(seen, (std::vector<std::string>{"link@"}));
    ASSERT_TRUE(platform::removeAll(t / "tree"));
    EXPECT_EQ(platform::readFile(t / "outside/keep.txt").value_or("?"), "keep");
}

TEST(WindowsLock, ExcludesAnotherProcessAndGoesWithIt) {
    WinTemp t;
    auto holder = platform::startProcess(helper(), {"lock", t.path(), "install.lock"});
    ASSERT_TRUE(holder) << holder.error().message;
    // The helper makes "held" only after it has the lock; trying earlier could win the lock here
    // and make the helper exit with 3.
    ASSERT_TRUE(waitFor(t / "held"));
    auto mine = platform::lockFolder(t.path(), "install.lock");
    // A lock held elsewhere is not an error: the call succeeds and returns a lock whose held() is
    // false.
    ASSERT_TRUE(mine) << mine.error().message;
    EXPECT_FALSE(mine->held());

    ASSERT_TRUE(platform::writeFileAtomic(t / "release", ""));
    EXPECT_EQ((*holder)->waitFor(20s), 0);
    auto after = platform::lockFolderWaiting(t.path(), "install.lock", 5s);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->held());
    // Two locks exclude each other in one process too; the file goes with the last holder.
    EXPECT_FALSE(platform::lockFolder(t.path(), "install.lock")->held());
    *after = platform::FolderLock();
    EXPECT_FALSE(platform::pathExists(t / "install.lock"));

    // A killed holder leaves the lock free.
    ASSERT_TRUE(platform::removeFile(t / "held"));
    // Both markers of the first round must go. A leftover "held" would end the next wait before
    // the second helper has the lock, and a leftover "release" would let it exit by itself instead
    // of being killed.
    ASSERT_TRUE(platform::removeFile(t / "release"));
    auto killed = platform::startProcess(helper(), {"lock", t.path(), "install.lock"});
    ASSERT_TRUE(killed);
    ASSERT_TRUE(waitFor(t / "held"));
    EXPECT_TRUE((*killed)->kill());
    // 128 + 9, the status a shell reports for a program ended by SIGKILL.
    EXPECT_EQ((*killed)->wait(), 137);
    EXPECT_TRUE(platform::lockFolderWaiting(t.path(), "install.lock", 5s)->held());
}

TEST(WindowsProcess, GroupKilledThroughItsJob) {
    WinTemp t;
    auto leader = platform::startProcess(helper(), {"tree", t / "child.pid"}, t.path(), {{}, true});
    ASSERT_TRUE(leader) << leader.error().message;
    ASSERT_TRUE(waitFor(t / "child.pid"));
    DWORD child = DWORD(std::stoul(platform::readFile(t / "child.pid").value()));
    // Shows that the child was alive first; otherwise its absence later would prove nothing about
    // killGroup.
    EXPECT_TRUE(running(child));
    EXPECT_TRUE((*leader)->killGroup());
    EXPECT_EQ((*leader)->waitFor(20s), 137);
    // The leader's end does not say that the child's is complete, so it gets up to about two
    // seconds (200 times 10 ms). Left alone it would sleep for a minute, so it cannot pass by
    // ending on its own.
    for (int i = 0; i < 200 && running(child); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(running(child));
    EXPECT_FALSE((*leader)->killGroup());  // once waited for, never again
}

TEST(WindowsProcess, ArgumentsArriveAsGiven) {
    WinTemp t;
    // A Windows process receives one command line, not a list, so startProcess has to quote what
    // CommandLineToArgvW will split again. Backslashes are special only before a quote: the two in
    // front of the quote in the sixth argument need five to arrive as two and a literal quote.
    const std::vector<std::string> args{"plain",
                                        "",
                                        "two words",
                                        "quote\"inside",
                                        "back\\slash\\",
                                        "trail\\\\\" x",
                                        "\\\\server\\share\\",
                                        "Spielstände 日本"};
    std::vector<std::string> all{"args", t / "out.txt"};
    all.insert(all.end(), args.begin(), args.end());
    auto p = platform::startProcess(helper(), all, t.path());
    ASSERT_TRUE(p) << p.error().message;
    ASSERT_EQ((*p)->waitFor(20s), 0);
    // The brackets, which the helper writes too, make an empty argument visible as "[]" and show
    // blanks at either end.
    std::string want;
    for (const std::string &a : args)
        want += "[" + a + "]\n";
    EXPECT_EQ(platform::readFile(t / "out.txt").value_or("?"), want);

    auto missing = platform::startProcess(t / "nope.exe", {});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("start " + (t / "nope.exe") + ": "))
        << missing.error().message;
    // The program exists here, so the error must name the working folder and not the program.
    auto noDir = platform::startProcess(helper(), {"sleep"}, t / "nowhere");
    ASSERT_FALSE(noDir);
    EXPECT_TRUE(noDir.error().message.starts_with("chdir " + (t / "nowhere") + ": "))
        << noDir.error().message;
}

TEST(WindowsProcess, RunCapturedFeedsReadsAndLimits) {
    platform::CaptureOptions o;
    // 200,003 bytes, while the helper echoes pieces of at most 4096 as it reads. Writing all the
    // input before reading any output could block both sides on full pipes.
    o.input = std::string(200'000, 'x') + "end";
    o.env = {{"HELPER_NOTE", "note:"}};
    auto r = platform::runCaptured(helper(), {"cat"}, o);
    ASSERT_TRUE(r) << r.error().message;
    // The helper's "cat" ends with 7: a nonzero status is handed back as a result, not as an
    // error.
    EXPECT_EQ(r->status, 7);
    EXPECT_EQ(r->out, "note:" + o.input);

    platform::CaptureOptions small;
    small.maxOutput = 4;
    small.input = "abcdefgh";
    // Output past the limit is cut and the run still succeeds. No "note:" comes first, so the
    // variable set for the previous run did not stay in this process's environment.
    EXPECT_EQ(platform::runCaptured(helper(), {"cat"}, small).value().out, "abcd");

    platform::CaptureOptions quick;
    quick.timeout = 300ms;
    const auto start = std::chrono::steady_clock::now();
    auto slow = platform::runCaptured(helper(), {"sleep"}, quick);
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().message, helper() + " did not finish within 0.3 seconds");
    // Far below the minute the helper sleeps, so the call cannot have waited for it to end by
    // itself, with plenty of room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}
