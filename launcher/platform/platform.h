// The operating-system layer: everything that differs between Linux and Windows lives behind this header,
// implemented once per system (*_linux.cpp, *_windows.cpp). Nothing above it uses #ifdef for the platform.
// Paths are UTF-8 in the system's own spelling (base/paths.h); handles are held as intptr_t, -1 when none.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace platform {

// Connects standard output and error to the parent's console. On Linux they already reach the terminal;
// on Windows (a program of the graphical subsystem) the parent's console is attached and "CONOUT$"
// becomes standard output and error when it opens, else they stay as the process received them.
void attachConsole();

// Bytes free to the calling user on the volume that holds the existing folder or file `path`.
Result<uint64_t> volumeFreeBytes(const std::string &path);

// Whether the calling user may create files in the existing folder dir, found by creating (and at once
// removing) a nameless file there, since the permission bits do not tell (an administrator, a read-only
// mount, a kernel's own folder). The error reads "write DIR: system text".
Status probeWritable(const std::string &dir);

// The user's configuration folder ($XDG_CONFIG_HOME, else ~/.config; Windows: the roaming application
// data, %APPDATA%); empty when it cannot be found.
std::string userConfigDir();
// The user's folder for a program's data kept on this machine alone ($XDG_DATA_HOME, else ~/.local/share;
// Windows: the local application data, %LOCALAPPDATA%); empty when it cannot be found.
std::string userLocalDataDir();
// The user's home folder; empty when it cannot be found.
std::string homeDir();
// The system the launcher runs on, for a bug report: its name and version, the kernel or build, and the
// processor ("Debian GNU/Linux 12 (bookworm); Linux 6.1.0-28-amd64; x86_64").
std::string systemDescription();
// The system's temporary folder ($TMPDIR, else /tmp; Windows: GetTempPath2W).
std::string tempDir();
// The desktop's folders of the user's own files (Desktop, Documents, Downloads, Music, Pictures, Videos)
// as the desktop names them (Linux: XDG_*_DIR of "user-dirs.dirs" in the configuration folder, as
// xdg-user-dir reads them), together with their usual places in the home folder; nothing without a home.
std::vector<std::string> userFolders();

// Creates a new folder, private to the user, inside the system's temporary folder; its name begins with
// prefix.
Result<std::string> makeTempDir(const std::string &prefix);
// The folder for the user's own files of a running program: $XDG_RUNTIME_DIR when it names a folder,
// else the system's temporary folder.
std::string runtimeDir();
// Creates a new folder that only the user may enter (0700) inside parent; its name begins with prefix.
Result<std::string> makePrivateDir(const std::string &parent, const std::string &prefix);

// The folder under which the default install folder "Games/MRF PC Port" lies, for a reference path (the
// disc image of the last install). Linux: the top of the reference's file system when that is not the
// file system of the user's home folder and can be written, else the home folder ("/" when it cannot be
// found). Windows: the reference's drive or network share, else "C:".
std::string installVolume(const std::string &reference);

// The launcher's current folder, and a path made absolute against it (absolute paths are only cleaned).
Result<std::string> currentDir();
Result<std::string> absolutePath(const std::string &path);
// The full path of the running executable (/proc/self/exe; Windows: GetModuleFileNameW).
Result<std::string> selfExePath();
// The full path of a program found through PATH (a name holding a separator is taken as it is), or empty.
// Windows: a name without an extension is also tried with ".exe".
std::string findInPath(const std::string &name);
// The folders of a search list such as PATH, split at the system's list separator (":" on Linux, ";" on
// Windows); empty entries are kept.
std::vector<std::string> splitSearchPath(std::string_view searchPath);
// The first regular, executable file called name in folders, or empty. An empty entry stands for the
// current folder when emptyIsCurrent (as in PATH), else it is skipped.
std::string findInFolders(const std::string &name, const std::vector<std::string> &folders,
                          bool emptyIsCurrent);
// Whether programs in the Windows format (an "MZ" file with a PE header) run as themselves here, without
// a compatibility runner: true on Windows.
bool runsWindowsPrograms();
// Whether the players' launch switches (the MangoHud overlay, GameMode, gamescope) exist on this system:
// they are Linux programs, so false on Windows.
bool hasLaunchSwitches();
// The folder that holds the system's copy of the Microsoft C++ runtime, or nothing on a system where
// programs do not need that runtime (Linux).
std::optional<std::string> vcRuntimeSystemDir();

// The folders where the Steam client of the user whose home folder is home keeps its data, whether they
// exist or not. Linux: "~/.steam/steam", "~/.local/share/Steam" and the Flatpak's
// "~/.var/app/com.valvesoftware.Steam/.local/share/Steam". Nothing on a system whose Steam folders the
// launcher does not know (Windows).
std::optional<std::vector<std::string>> steamFolders(const std::string &home);

// A script that the user opens to start `program` with `arg` (Linux: "STEM.sh", a POSIX shell script;
// Windows: "STEM.bat"): its file name, its text with `comment` as a comment line, and whether it must be
// marked executable. The program path is quoted so that no character of it is interpreted.
struct StarterScript {
    std::string fileName;
    std::string text;
    bool executable = false;
};
StarterScript starterScript(const std::string &stem, const std::string &comment, const std::string &program,
                            const std::string &arg);

// ---- Files ----
// Every failure reads "<operation> <path>: <system text>" and carries its ErrorKind.

// How a file is opened.
enum class OpenMode {
    Read,       // an existing file, read only
    Write,      // created or truncated, write only
    CreateNew,  // created, write only; fails with ErrorKind::Exists when the path exists
};

// An open file, closed when destroyed (close errors are only seen through close()).
class File {
public:
    File() = default;
    File(File &&o) noexcept : handle_(std::exchange(o.handle_, intptr_t(-1))), path_(std::move(o.path_)) {}
    File &operator=(File &&o) noexcept;
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    ~File();

    // A new file gets read and write rights for everyone less the umask (and execute rights too when
    // executable is set).
    static Result<File> open(const std::string &path, OpenMode mode = OpenMode::Read,
                             bool executable = false);
    static Result<File> openRead(const std::string &path) { return open(path, OpenMode::Read); }
    // Created or truncated, write only.
    static Result<File> create(const std::string &path) { return open(path, OpenMode::Write); }
    // Created or truncated, write only; a new file may be read by everyone and written by its owner (less
    // the umask), as reports are.
    static Result<File> createReport(const std::string &path);

    // Takes over an open handle of the system (for the platform layer's own sources).
    static File fromSystem(intptr_t handle, std::string path);

    bool isOpen() const { return handle_ != -1; }
    const std::string &path() const { return path_; }

    Result<int64_t> size() const;
    // Reads up to buf.size() bytes at offset; fewer only at the end of the file.
    Result<size_t> readAt(std::span<char> buf, int64_t offset) const;
    // Reads up to buf.size() bytes from the current position; fewer only at the end of the file.
    Result<size_t> read(std::span<char> buf);
    // Writes everything or fails.
    Status writeAll(std::string_view data);
    Status sync();
    Status close();
    // Tells the system the file will be read from start to end (a hint: nothing is reported).
    void adviseSequential() const;

private:
    friend class DataMover;
    friend class Folder;
    friend Status writeFileAtomic(const std::string &, std::string_view, bool);
    friend Status writePrivateFile(const std::string &, std::string_view);
    File(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    intptr_t handle_ = -1;
    std::string path_;
};

struct FileInfo {
    bool isDir = false;
    bool isRegular = false;
    bool isSymlink = false;
    bool executable = false;  // the owner may run it (Windows: a regular file, as any may be started)
    uint64_t size = 0;
};

// The path's details, following links; a missing path gives ErrorKind::NotFound.
Result<FileInfo> statPath(const std::string &path);
// Like statPath, but a symbolic link is reported as itself.
Result<FileInfo> lstatPath(const std::string &path);
bool pathExists(const std::string &path);
// Whether both paths exist and name the same file, however they are spelled.
bool sameFile(const std::string &a, const std::string &b);
// The path with every link resolved and every "." and ".." removed; the longest existing part is
// resolved and the rest appended as it is spelled (so a path yet to be made has an answer too).
Result<std::string> realPath(const std::string &path);
// Whether the folder dir holds path (or is it), comparing the paths with every link resolved (realPath),
// so no spelling of either fools it. False when either cannot be resolved.
bool folderHolds(const std::string &dir, const std::string &path);
// When the file was last modified; nothing when it cannot be examined.
std::optional<std::chrono::system_clock::time_point> modifiedTime(const std::string &path);

// The whole file, refused when it holds more than maxBytes.
Result<std::string> readFile(const std::string &path, uint64_t maxBytes = 64ull << 20);

// Replaces path with data atomically: writes a temporary sibling, flushes it, renames it over the old
// file. The new file may be read by everyone and written by its owner (less the umask; run by everyone
// too when executable is set); the process's umask is never changed. A failure at any step leaves the old
// file (or none) in place and no temporary file behind.
Status writeFileAtomic(const std::string &path, std::string_view data, bool executable = false);

// Creates a new file at path that only the user may read or write (0600) holding data; an existing path
// (a link too) is refused with ErrorKind::Exists. For secrets handed to another program of the user.
Status writePrivateFile(const std::string &path, std::string_view data);

// Creates the folder with all missing parents (open to everyone for reading, less the umask). When made is
// given, every folder this call created is appended to it, parents first (also those made before a failure).
Status createDirs(const std::string &path, std::vector<std::string> *made = nullptr);
// Creates one folder; an existing path fails with ErrorKind::Exists ("mkdir PATH: text").
Status makeDir(const std::string &path);

// Removes a file, or a folder with everything in it, never following symbolic links. Missing is fine.
Status removeAll(const std::string &path);
// Removes a file or a link (not a folder). Missing is fine.
Status removeFile(const std::string &path);

// Renames from over to; the error reads "rename FROM TO: text".
Status renamePath(const std::string &from, const std::string &to);

// An open folder. What lies below it is made and opened relative to it, one folder at a time, so a path
// longer than the system takes whole (4,096 bytes on Linux) is still reached: only a single name is
// bounded (255 bytes). path() is the full path, for messages.
class Folder {
public:
    Folder() = default;
    Folder(Folder &&o) noexcept
        : handle_(std::exchange(o.handle_, intptr_t(-1))), path_(std::move(o.path_)) {}
    Folder &operator=(Folder &&o) noexcept;
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    ~Folder();

    // The folder at path, which the system must take whole. Errors read "open PATH: text".
    static Result<Folder> open(const std::string &path);
    // The folder rel below this one ("/"-separated, relative, no "." or ".." parts; "" is this folder
    // again). Links are not followed. With create, missing folders are made (open to everyone for reading,
    // less the umask) and their full paths appended to made, parents first; errors read "mkdir DIR: text".
    Result<Folder> openBelow(std::string_view rel, bool create = false,
                             std::vector<std::string> *made = nullptr) const;
    // The details of the entry name of this folder, links followed; a missing one gives NotFound.
    Result<FileInfo> stat(std::string_view name) const;
    // Opens the entry name of this folder (a link to a file is followed), as File::open.
    Result<File> openFile(std::string_view name, OpenMode mode = OpenMode::Read,
                          bool executable = false) const;
    const std::string &path() const { return path_; }

private:
    friend class PartFile;
    Folder(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    intptr_t handle_ = -1;
    std::string path_;
};

// The temporary name of a file called name while it is written: "NAME.part", or, when that would be
// longer than the system allows for one name (nameMax bytes), the start of NAME, "~", 16 hexadecimal
// digits of a digest of the whole name and ".part", which always fits and is the same on every run.
std::string partName(std::string_view name, size_t nameMax = 255);

// A file being written under a temporary name beside its final one (partName: "NAME.part"): commit()
// closes it and renames it to NAME; a PartFile destroyed (or failed) before that removes the temporary
// file, so nothing half-written stays under either name. The folder is held open, so the path may be
// longer than the system takes whole.
class PartFile {
public:
    // Creates (or truncates) the temporary file of dest for writing (a new one with execute rights when
    // executable is set). A folder at dest is refused first, as opening it for writing would be ("open
    // DEST: Is a directory").
    static Result<PartFile> create(const std::string &dest, bool executable = false);
    // The same for the entry name of an open folder.
    static Result<PartFile> createIn(const Folder &dir, std::string_view name, bool executable = false);
    PartFile(PartFile &&o) noexcept
        : file_(std::move(o.file_)),
          dest_(std::move(o.dest_)),
          dir_(std::move(o.dir_)),
          name_(std::move(o.name_)),
          part_(std::move(o.part_)),
          done_(std::exchange(o.done_, true)) {}
    PartFile &operator=(PartFile &&o) noexcept;
    PartFile(const PartFile &) = delete;
    PartFile &operator=(const PartFile &) = delete;
    ~PartFile();

    File &file() { return file_; }
    const std::string &dest() const { return dest_; }
    Status writeAll(std::string_view data) { return file_.writeAll(data); }
    // Closes the file and renames it over dest; on failure the ".part" file is removed.
    Status commit();

private:
    PartFile(File f, std::string dest, Folder dir, std::string name, std::string part)
        : file_(std::move(f)),
          dest_(std::move(dest)),
          dir_(std::move(dir)),
          name_(std::move(name)),
          part_(std::move(part)) {}
    void discard();
    File file_;
    std::string dest_;  // the full final path, for messages
    Folder dir_;        // the folder that holds both names
    std::string name_, part_;
    bool done_ = false;
};

// ---- Digests of files ----

// The SHA-256 of a file and its length.
struct FileDigest {
    std::string sha256;  // 64 lower-case hexadecimal digits
    uint64_t size = 0;
};
// The digest of everything file holds from its start, read by position through buf; chunk(n) hears of
// every read and ends the reading with "cancelled" when it answers false. (System-neutral: digest.cpp.)
Result<FileDigest> digestFile(const File &file, std::span<char> buf,
                              const std::function<bool(size_t)> &chunk = {});

// ---- Copying file data ----

// How file data moves: through the kernel when it will (Linux: copy_file_range, else sendfile), else
// through one reused 4 MiB buffer. Auto tries them in that order, falling back when the kernel refuses;
// the others start further down the list. Process-wide; for tests of the fallbacks and for benchmarks.
enum class CopyMethod { Auto, SendFile, Buffered };
void setCopyMethod(CopyMethod m);

// How many files a copy works on at once by default, as measured on this system: creating many small
// files costs the file system more than their bytes, and copies at once overlap that (Linux: one per
// processor, at most 4; Windows: 4).
unsigned copyWorkers();

// A failed move of file data, with the side that failed.
struct MoveFault {
    bool write;
    Error error;
};

// Moves file data from a file read by position to the current position of an output file, by the
// method set with setCopyMethod. A refusal (the two files on different kinds of file system, an old
// kernel) moves this mover down to the next method for good; any other kernel error is retried through
// the buffer, which tells a read fault from a write fault. One mover per thread.
class DataMover {
public:
    DataMover();
    ~DataMover();
    DataMover(const DataMover &) = delete;
    DataMover &operator=(const DataMover &) = delete;

    static constexpr size_t kChunk = 4 << 20;  // the most one call moves through the buffer

    // Up to n bytes from in at inOff; 0 when in ends at inOff.
    std::expected<size_t, MoveFault> move(const File &in, int64_t inOff, File &out, size_t n);

private:
    std::expected<size_t, MoveFault> buffered(const File &in, int64_t inOff, File &out, size_t n);
    int mode_ = 0;
    std::unique_ptr<char[]> buf_;
};

// ---- Folders ----

// The names in dir (a link to a folder is followed) in ascending byte order, without "." and "..".
// Errors read "open DIR: system text" (NotFound when missing) or "read DIR: system text".
Result<std::vector<std::string>> listFolder(const std::string &dir);

// One entry met by walkTree.
struct TreeEntry {
    std::string path;  // the root joined with rel
    std::string rel;   // below the root, "/"-separated
    std::string name;  // the last part of rel
    FileInfo info;     // of the entry itself: a link is reported as a link, never followed
};
struct WalkOptions {
    bool skipUnreadable = false;  // folders and entries that cannot be read are left out instead of failing
};
// The one walk over a folder tree: every entry below root, names in ascending byte order, each folder
// before its content, links never followed (a link to a folder is reported, not entered). visit returns
// whether to enter a folder (ignored for other entries), or an error that ends the walk. Trees deeper
// than 256 levels fail ("folders nested too deeply") rather than recurse without bound.
using TreeVisitor = std::function<Result<bool>(const TreeEntry &)>;
Status walkTree(const std::string &root, const TreeVisitor &visit, const WalkOptions &options = {});

// Game files in any letter case: folders copied from a disc or from a case-insensitive file system may
// spell the game's names in other letters ("MarrowFall/GameInfo.xtx").
// The path on disk of the "/"-separated rel below root, each component matched without regard to letter
// case (the exact spelling first, else the first match in ascending name order); "" when none exists.
std::string resolveFold(const std::string &root, std::string_view rel);
// Like resolveFold, but a path that does not exist (yet) is answered too: the components found are
// spelled as on disk, the rest as given. For every file of the game the launcher reads or writes.
std::string foldedPath(const std::string &root, std::string_view rel);

// The total size of every entry below dir that is not a folder; entries that cannot be read are skipped.
uint64_t treeBytes(const std::string &dir);

// Deletes every entry of dir, folders with everything in them, in listing order, stopping at the first
// failure ("remove PATH: system text"). dir itself stays; links are removed as themselves, so nothing
// outside the tree is ever deleted. A dir that cannot be opened gives "open DIR: system text" (NotFound
// when missing).
Status emptyFolder(const std::string &dir);

// ---- Processes ----

// A child process started by the launcher. wait, waitFor and kill may be called from different threads:
// the process is reaped exactly once, and kill never signals after that, so it can never hit another
// process that reuses the id.
class Process {
public:
    // id: the system's process id; handle: the system's handle of the process (Linux: a pidfd, -1 when
    // the kernel gives none); group: it leads a process group of its own, whose handle (Windows: a job
    // object) is groupHandle.
    Process(int id, intptr_t handle, bool group = false, intptr_t groupHandle = -1);
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    int id() const { return pid_; }
    // The id of the process group it leads (its own id), or 0 when it was started in the launcher's group.
    int groupId() const { return group_ ? pid_ : 0; }
    // Waits for the end and gives the exit status: the exit code, 128 + N when signal N ended the
    // process, -1 when waiting failed.
    int wait();
    // Waits at most timeout; nothing while the process still runs.
    std::optional<int> waitFor(std::chrono::milliseconds timeout);
    // Ends the process at once (SIGKILL). Returns whether it was signalled; false once it has been
    // waited for.
    bool kill();
    // Ends the process and every process of the group it leads at once (SIGKILL); without a group of its
    // own, as kill(). The group is signalled only while the process has not been waited for: until then
    // its id, which names the group, cannot belong to anyone else.
    bool killGroup();

private:
    std::optional<int> waitImpl(int timeoutMs);  // < 0: no limit

    // The system's own handles of the process, defined by each system's implementation (Linux: the pidfd,
    // -1 when the kernel gives none, so waiting polls; Windows: the process and its group's job object).
    struct Handles;

    const int pid_;
    const bool group_;  // leads a process group of its own
    const std::unique_ptr<Handles> handles_;
    std::mutex mu_;
    bool reaped_ = false;
    int status_ = -1;
};

// How startProcess starts a program beyond its arguments.
struct StartOptions {
    // Variables set for the child on top of the launcher's environment (an empty value unsets one).
    std::vector<std::pair<std::string, std::string>> env;
    // The child leads a process group of its own, which Process::killGroup ends as a whole.
    bool ownGroup = false;
};

// Starts program (a path; a relative one is taken against the current folder) with args, no shell, the
// launcher's environment (changed by options.env), workDir as its working folder (empty: the launcher's
// own), standard input, output and error on the null device, and no other inherited descriptors. The
// error reads "start PROGRAM: system text".
Result<std::shared_ptr<Process>> startProcess(const std::string &program,
                                              const std::vector<std::string> &args,
                                              const std::string &workDir = {},
                                              const StartOptions &options = {});

// Ends at once (SIGKILL) every process of this user, other than the launcher, whose environment sets the
// variable name to one of the folders in values (compared after cleaning, so "/p/pfx/" matches "/p/pfx"):
// what a compatibility runner left running in a prefix, whichever process group or session it is in.
// Returns how many were signalled.
int killProcessesWithEnv(const std::string &name, const std::vector<std::string> &values);

// Whether a program called name runs for the user whose home folder is home (a client that rewrites its
// own files when it exits, such as Steam). Linux: a process of this user, other than the launcher, whose
// command name is name and whose HOME is home (or cannot be read, or is unset: such a process counts).
// Windows: a process of the program file "NAME.exe", whatever its home.
bool programRunning(const std::string &name, const std::string &home);

// Like startProcess, but the program runs on its own, in a session of its own: nobody waits for it and it
// outlives the launcher. Fails only when it cannot be started.
Status startDetached(const std::string &program, const std::vector<std::string> &args,
                     const std::string &workDir = {});

struct CaptureOptions {
    std::string input;                                            // written to standard input, then closed
    std::vector<std::pair<std::string, std::string>> env;         // set (or, with an empty value, unset)
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};  // killed after this; 0: no limit
    size_t maxOutput = 1 << 20;  // bytes of output kept; the rest is read and dropped
};
struct Captured {
    int status = -1;  // as Process::wait
    std::string out;  // standard output
};
// Runs a program found through PATH with args (no shell), feeds it options.input, collects its standard
// output (standard error goes to the null device) and waits for it. Fails when it cannot be started or
// does not finish within the time limit (it is then killed).
Result<Captured> runCaptured(const std::string &program, const std::vector<std::string> &args,
                             const CaptureOptions &options = {});

// ---- Shell services ----

// A Chromium-family browser that can show a page in an application window of its own ("--app=ADDRESS":
// no tabs, no address bar): the first found of Microsoft Edge, Google Chrome and Chromium. Windows: where
// the registry's App Paths record it (the user's, then the machine's), else in its usual program folder
// (the programs folders, then the local application data); Linux: its program on PATH.
struct AppBrowser {
    std::string name;  // "Microsoft Edge", "Google Chrome" or "Chromium"
    std::string path;  // the program
};
std::optional<AppBrowser> findAppBrowser();

// Shows a folder in the file manager (xdg-open), without waiting. Only existing folders are opened;
// nothing is reported.
void openInExplorer(const std::string &path);
// Opens an http or https address with the user's default handler (xdg-open), without waiting. Other
// schemes are ignored; nothing is reported.
void openURL(const std::string &address);
// Opens a local page, the full path of an existing regular file, in the user's browser (xdg-open with
// its file:// address), without waiting. Other paths are ignored; nothing is reported.
void openLocalPage(const std::string &path);

}  // namespace platform

// ---- Random bytes and the end asked for ----

namespace platform {

// Fills out from the system's generator of random bytes for keys (getrandom; Windows: BCryptGenRandom).
Status randomBytes(std::span<unsigned char> out);

// Calls handler when the user asks the process to end: SIGINT or SIGTERM (from the signal handler, so it
// may only raise flags); Windows: Ctrl+C, Ctrl+Break or the console closing (from the system's control
// thread). One handler at a time; nullptr puts back what the process did before.
using TerminateHandler = void (*)() noexcept;
void onTerminateRequest(TerminateHandler handler);

}  // namespace platform

// ---- Folder lock ----

namespace platform {

// An advisory lock on a folder, held by the kernel on an open lock file inside it: released when the
// FolderLock is destroyed or the process ends however it ends, so a killed launcher never leaves it
// taken. Two locks on one folder exclude each other also within one process. The lock file exists only
// while the lock is held (a killed holder leaves an untaken file behind, which the next holder uses).
class FolderLock {
public:
    FolderLock() = default;
    FolderLock(intptr_t handle, std::string path) : fd_(handle), path_(std::move(path)) {}
    // Removes the lock file, then lets go of the lock.
    ~FolderLock();
    FolderLock(FolderLock &&other) noexcept;
    FolderLock &operator=(FolderLock &&other) noexcept;

    bool held() const { return fd_ != -1; }

private:
    void release();
    intptr_t fd_ = -1;  // the open lock file
    std::string path_;
};

// Takes the lock on the lock file `lockName` inside the existing folder dir (creating the file), without
// waiting. Gives a FolderLock that is not held() when someone else holds it; fails with the system's
// reason when the lock file cannot be opened.
Result<FolderLock> lockFolder(const std::string &dir, const std::string &lockName);
// Like lockFolder, but waits up to `wait` for another holder to let go (a lock held only while a small
// file is read and replaced). Gives a FolderLock that is not held() when the time is up.
Result<FolderLock> lockFolderWaiting(const std::string &dir, const std::string &lockName,
                                     std::chrono::milliseconds wait);

}  // namespace platform

// ---- Modules loaded at run time ----

namespace platform {

// A shared module opened at run time, closed when the Module goes. The window's toolkit lives in one, so
// the command-line modes never load it.
class Module {
public:
    explicit Module(void *handle) : handle_(handle) {}
    ~Module();
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    // The address of the exported symbol `name`, or nullptr.
    void *symbol(const char *name) const;

private:
    void *handle_;
};

// The file name of the module called stem: "STEM.so" on Linux, "STEM.dll" on Windows.
std::string moduleFileName(std::string_view stem);
// What the window module needs besides itself, for the message when it cannot be loaded (Linux: the
// toolkit's packages; Windows: nothing but the module beside the executable).
std::string windowModuleNeeds();

// Opens the module at path with every symbol bound at once, so a missing library fails here with the
// loader's reason (e.g. "libwebkit2gtk-4.1.so.0: cannot open shared object file: No such file or
// directory") and never later.
Result<std::unique_ptr<Module>> loadModule(const std::string &path);

}  // namespace platform

// ---- Telling a player without a terminal ----

namespace platform {

// Shows text to the user of a graphical session (DISPLAY or WAYLAND_DISPLAY set) as a desktop
// notification or a message box, through the first of notify-send, zenity, kdialog and xmessage found on
// PATH; started on its own, so the caller may exit at once. Does nothing without a session or a helper.
// For failures that happen before any window exists (a player who clicked the menu entry sees no
// terminal), and, as information, for a job that ends while the player looks elsewhere.
enum class NoticeKind { Error, Information };
void notifyUser(const std::string &title, const std::string &text, NoticeKind kind = NoticeKind::Error);

}  // namespace platform
