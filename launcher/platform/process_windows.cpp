// Child processes on Windows: CreateProcessW with a command line quoted by the rules CommandLineToArgvW
// reads back, standard streams on NUL or on our pipes and no other inherited handle, and a job object for
// a process group.
#include <windows.h>  // first: the other system headers need it

#include <pthread.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "base/format.h"
#include "base/paths.h"
#include "platform/platform.h"
#include "platform/windows_internal.h"

namespace platform {
namespace {

// What a killed process reports, as a process ended by SIGKILL does on Linux.
constexpr UINT kKilledStatus = 128 + 9;

// One argument as CommandLineToArgvW (and the C runtime) will read it back.
std::wstring quoteArg(const std::wstring &a) {
    if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : a) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

std::wstring commandLine(const std::string &program, const std::vector<std::string> &args) {
    // The program's own name: CommandLineToArgvW reads the first word with quotes only, no escapes.
    std::wstring line = L"\"" + widen(program) + L"\"";
    for (const std::string &a : args)
        line += L" " + quoteArg(widen(a));
    return line;
}

// The launcher's environment with the given variables set (an empty value removes one); names compare
// without letter case, as the system's do.
std::wstring environmentBlock(const std::vector<std::pair<std::string, std::string>> &changes) {
    std::vector<std::wstring> vars;
    if (wchar_t *env = GetEnvironmentStringsW()) {
        for (const wchar_t *p = env; *p; p += wcslen(p) + 1)
            vars.emplace_back(p);
        FreeEnvironmentStringsW(env);
    }
    auto keyOf = [](const std::wstring &kv) {
        size_t eq = kv.find(L'=', 1);  // "=C:=C:\x": the name of a drive's folder starts with "="
        return kv.substr(0, eq);
    };
    auto same = [](const std::wstring &a, const std::wstring &b) {
        return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
    };
    for (const auto &[k, v] : changes) {
        std::wstring key = widen(k);
        std::erase_if(vars, [&](const std::wstring &kv) { return same(keyOf(kv), key); });
        if (!v.empty()) vars.push_back(key + L"=" + widen(v));
    }
    std::wstring block;
    for (const std::wstring &kv : vars) {
        block += kv;
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

HANDLE openNul(DWORD access) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
}

struct Spawned {
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    DWORD id = 0;
};

// Starts path with args; standard input and output on the given inheritable handles (nullptr: NUL),
// standard error on NUL. Only those three handles are inherited. ownGroup: the child runs in a job object
// of its own from its first instruction (it is started suspended); detached: no console of ours.
Result<Spawned> spawn(const std::string &path, const std::vector<std::string> &args, const std::wstring *env,
                      const std::string &workDir, HANDLE in, HANDLE out, bool ownGroup, bool detached) {
    HANDLE nulIn = in ? nullptr : openNul(GENERIC_READ);
    HANDLE nulOut = openNul(GENERIC_WRITE);
    HANDLE stdIn = in ? in : nulIn, stdOut = out ? out : nulOut, stdErr = nulOut;
    auto closeNul = [&] {
        if (nulIn && nulIn != INVALID_HANDLE_VALUE) CloseHandle(nulIn);
        if (nulOut && nulOut != INVALID_HANDLE_VALUE) CloseHandle(nulOut);
    };
    if (stdIn == INVALID_HANDLE_VALUE || stdOut == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        closeNul();
        return failSys("start", path, err);
    }

    std::vector<HANDLE> inherit{stdIn};
    for (HANDLE h : {stdOut, stdErr})
        if (std::find(inherit.begin(), inherit.end(), h) == inherit.end()) inherit.push_back(h);
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attrBuf(size);
    auto attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
    bool haveList = InitializeProcThreadAttributeList(attrs, 1, 0, &size) &&
                    UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                              inherit.size() * sizeof(HANDLE), nullptr, nullptr);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = stdIn;
    si.StartupInfo.hStdOutput = stdOut;
    si.StartupInfo.hStdError = stdErr;
    si.lpAttributeList = haveList ? attrs : nullptr;

    DWORD flags =
        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | (haveList ? EXTENDED_STARTUPINFO_PRESENT : 0);
    if (ownGroup) flags |= CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP;
    if (detached) flags = (flags & ~DWORD(CREATE_NO_WINDOW)) | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
    std::wstring line = commandLine(path, args);
    std::wstring wdir = workDir.empty() ? std::wstring() : widePath(workDir);
    PROCESS_INFORMATION pi{};
    BOOL started = CreateProcessW(widePath(path).c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                                  env ? const_cast<wchar_t *>(env->c_str()) : nullptr,
                                  wdir.empty() ? nullptr : wdir.c_str(), &si.StartupInfo, &pi);
    DWORD err = GetLastError();
    if (haveList) DeleteProcThreadAttributeList(attrs);
    closeNul();
    if (!started) return failSys("start", path, err);

    Spawned s{pi.hProcess, nullptr, pi.dwProcessId};
    if (ownGroup) {
        s.job = CreateJobObjectW(nullptr, nullptr);
        if (!s.job || !AssignProcessToJobObject(s.job, pi.hProcess)) {
            err = GetLastError();
            TerminateProcess(pi.hProcess, kKilledStatus);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
            if (s.job) CloseHandle(s.job);
            return failSys("start", path, err);
        }
        ResumeThread(pi.hThread);
    }
    CloseHandle(pi.hThread);
    return s;
}

// The program's path for starting it: relative paths are made absolute against the current folder.
Result<std::string> programPath(const std::string &program) {
    if (program.empty()) return failSys("start", program, ERROR_FILE_NOT_FOUND);
    return absolutePath(program);
}

Status checkWorkDir(const std::string &workDir) {
    if (workDir.empty()) return ok();
    DWORD attrs = GetFileAttributesW(widePath(workDir).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return failSys("chdir", workDir);
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return failSys("chdir", workDir, ERROR_DIRECTORY);
    return ok();
}

}  // namespace

struct Process::Handles {
    intptr_t process;
    intptr_t job;  // of the group it leads, -1 when none
};

Process::Process(int id, intptr_t handle, bool group, intptr_t groupHandle)
    : pid_(id), group_(group), handles_(std::make_unique<Handles>(Handles{handle, groupHandle})) {}

Process::~Process() {
    if (handles_->process != -1) CloseHandle(asHandle(handles_->process));
    if (handles_->job != -1) CloseHandle(asHandle(handles_->job));
}

int Process::wait() {
    return *waitImpl(-1);
}

std::optional<int> Process::waitFor(std::chrono::milliseconds timeout) {
    return waitImpl(int(std::max<int64_t>(0, std::min<int64_t>(timeout.count(), INT32_MAX))));
}

std::optional<int> Process::waitImpl(int timeoutMs) {
    // The handle keeps the process's id from being reused until it is closed, so waiting needs no lock.
    DWORD r = WaitForSingleObject(asHandle(handles_->process), timeoutMs < 0 ? INFINITE : DWORD(timeoutMs));
    if (r == WAIT_TIMEOUT) return std::nullopt;
    std::lock_guard lock(mu_);
    if (!reaped_) {
        DWORD code = 0;
        status_ =
            r == WAIT_OBJECT_0 && GetExitCodeProcess(asHandle(handles_->process), &code) ? int(code) : -1;
        reaped_ = true;
    }
    return status_;
}

bool Process::kill() {
    std::lock_guard lock(mu_);
    if (reaped_) return false;
    return TerminateProcess(asHandle(handles_->process), kKilledStatus) != FALSE;
}

bool Process::killGroup() {
    if (!group_) return kill();
    std::lock_guard lock(mu_);
    if (reaped_) return false;
    // Every process of the job: the leader, its children and theirs.
    return TerminateJobObject(asHandle(handles_->job), kKilledStatus) != FALSE;
}

Result<std::shared_ptr<Process>> startProcess(const std::string &program,
                                              const std::vector<std::string> &args,
                                              const std::string &workDir, const StartOptions &options) {
    auto path = programPath(program);
    if (!path) return std::unexpected(path.error());
    if (auto s = checkWorkDir(workDir); !s) return std::unexpected(s.error());
    std::wstring env = environmentBlock(options.env);
    auto s = spawn(*path, args, &env, workDir, nullptr, nullptr, options.ownGroup, false);
    if (!s) return std::unexpected(s.error());
    return std::make_shared<Process>(int(s->id), fromHandle(s->process), options.ownGroup,
                                     s->job ? fromHandle(s->job) : intptr_t(-1));
}

int killProcessesWithEnv(const std::string &, const std::vector<std::string> &) {
    // Compatibility runners and their prefixes exist on Linux only.
    return 0;
}

bool programRunning(const std::string &name, const std::string &) {
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return false;
    const std::wstring wanted = widen(name + ".exe");
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = ::Process32FirstW(snap, &entry); more && !found; more = ::Process32NextW(snap, &entry))
        found = ::CompareStringOrdinal(entry.szExeFile, -1, wanted.c_str(), -1, TRUE) == CSTR_EQUAL;
    ::CloseHandle(snap);
    return found;
}

Status startDetached(const std::string &program, const std::vector<std::string> &args,
                     const std::string &workDir) {
    std::string path;
    if (program.find_first_of("/\\:") == std::string::npos) {
        path = findInPath(program);
        if (path.empty()) return failSys("start", program, ERROR_FILE_NOT_FOUND);
    } else {
        auto abs = programPath(program);
        if (!abs) return std::unexpected(abs.error());
        path = *abs;
    }
    if (auto s = checkWorkDir(workDir); !s) return s;
    auto s = spawn(path, args, nullptr, workDir, nullptr, nullptr, false, true);
    if (!s) return std::unexpected(s.error());
    CloseHandle(s->process);
    return ok();
}

Result<Captured> runCaptured(const std::string &program, const std::vector<std::string> &args,
                             const CaptureOptions &options) {
    std::string path = findInPath(program);
    if (path.empty()) return failSys("start", program, ERROR_FILE_NOT_FOUND);
    auto abs = absolutePath(path);
    if (!abs) return std::unexpected(abs.error());
    // Pipes whose child ends alone are inheritable.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
    if (!CreatePipe(&inRead, &inWrite, &sa, 0)) return failSys("start", *abs);
    if (!CreatePipe(&outRead, &outWrite, &sa, 0)) {
        DWORD err = GetLastError();
        CloseHandle(inRead);
        CloseHandle(inWrite);
        return failSys("start", *abs, err);
    }
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    std::wstring env = environmentBlock(options.env);
    auto s = spawn(*abs, args, &env, {}, inRead, outWrite, false, false);
    CloseHandle(inRead);
    CloseHandle(outWrite);
    if (!s) {
        CloseHandle(inWrite);
        CloseHandle(outRead);
        return std::unexpected(s.error());
    }
    Process proc(int(s->id), fromHandle(s->process));

    // The input is written by a thread of its own, so a child that writes much before it reads cannot
    // block us; a child that stops reading ends the write with a broken pipe.
    std::thread writer([h = inWrite, input = options.input] {
        std::string_view rest = input;
        while (!rest.empty()) {
            DWORD n = 0;
            if (!WriteFile(h, rest.data(), DWORD(std::min<size_t>(rest.size(), 1 << 16)), &n, nullptr)) break;
            rest.remove_prefix(n);
        }
        CloseHandle(h);
    });
    Captured res;
    std::thread reader([&, h = outRead] {
        char buf[1 << 14];
        DWORD n = 0;
        while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) {
            size_t keep =
                std::min<size_t>(n, options.maxOutput - std::min(options.maxOutput, res.out.size()));
            res.out.append(buf, keep);
        }
    });
    const bool limited = options.timeout.count() > 0;
    std::optional<int> status = limited ? proc.waitFor(options.timeout) : std::optional<int>(proc.wait());
    if (!status) {
        proc.kill();
        proc.wait();
    }
    // The child is gone: its ends of the pipes are closed (unless a grandchild holds them), so both
    // threads finish; a grandchild still holding one is cut off by closing ours.
    for (std::thread *t : {&reader, &writer}) {
        HANDLE th = pthread_gethandle(t->native_handle());
        if (WaitForSingleObject(th, 2000) == WAIT_TIMEOUT) CancelSynchronousIo(th);
        t->join();
    }
    CloseHandle(outRead);
    if (!status)
        return fail("{} did not finish within {} seconds", program,
                    shortestDecimal(double(options.timeout.count()) / 1000.0));
    res.status = *status;
    return res;
}

// ---- Shell services ----

void openInExplorer(const std::string &path) {
    auto abs = absolutePath(path);
    if (!abs) return;
    DWORD attrs = GetFileAttributesW(widePath(*abs).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return;
    wchar_t windir[MAX_PATH + 1];
    UINT n = GetWindowsDirectoryW(windir, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return;
    (void)startDetached(narrow(std::wstring_view(windir, n)) + "\\explorer.exe", {*abs});
}

void openURL(const std::string &address) {
    const std::string lower = toLowerAscii(std::string_view(address).substr(0, 8));
    if (!lower.starts_with("https://") && !lower.starts_with("http://")) return;
    for (unsigned char c : address)
        if (c < 0x20 || c == 0x7F || c == '"') return;
    ShellExecuteW(nullptr, L"open", widen(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void openLocalPage(const std::string &path) {
    DWORD attrs = GetFileAttributesW(widePath(path).c_str());
    if (!isAbsolutePath(path) || attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY))
        return;
    // Opened as a document, by its path: no address to escape, no program named by the page.
    ShellExecuteW(nullptr, L"open", widePath(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace platform
