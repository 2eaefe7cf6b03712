// The file and folder pickers on Windows: the system's common item dialog (IFileOpenDialog), shown on the
// window's thread in a single-threaded COM apartment. The browser host's window belongs to another
// process, so the pickers have no owner window.
#include <windows.h>  // first: the other system headers need it

#include <shobjidl.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "core/window_host.h"
#include "platform/platform.h"
#include "platform/windows_internal.h"
#include "ui/dialogs.h"

namespace {

// The dialogs being shown; window thread only.
std::vector<IFileDialog *> gOpenDialogs;
// Raised from any thread or a signal handler; a dialog being shown looks at it ten times a second.
std::atomic<bool> gCancelRequested{false};

void CALLBACK checkCancelRequest(HWND, UINT, UINT_PTR, DWORD) {
    if (gCancelRequested.load()) cancelOpenDialogs();
}

// The COM object of a dialog, released when it goes.
template <typename T>
struct ComPtr {
    T *p = nullptr;
    ~ComPtr() {
        if (p) p->Release();
    }
    T *operator->() const { return p; }
};

bool comReady() {
    // Each thread that shows a dialog enters a single-threaded apartment once; it stays for the thread's
    // life. A thread already in another apartment still shows it.
    thread_local HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    return SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE;
}

Picked show(IFileOpenDialog *dialog, const std::string &title) {
    Picked out;
    if (gCancelRequested.load()) return out;
    dialog->SetTitle(platform::widen(title).c_str());
    gOpenDialogs.push_back(dialog);
    UINT_PTR timer = SetTimer(nullptr, 0, 100, checkCancelRequest);
    HRESULT hr = dialog->Show(nullptr);
    KillTimer(nullptr, timer);
    std::erase(gOpenDialogs, static_cast<IFileDialog *>(dialog));
    if (FAILED(hr)) return out;  // cancelled (HRESULT_FROM_WIN32(ERROR_CANCELLED)) or not shown
    ComPtr<IShellItem> item;
    if (FAILED(dialog->GetResult(&item.p))) return out;
    PWSTR path = nullptr;
    if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) {
        out.path = platform::narrow(path);
        out.chosen = !out.path.empty();
    }
    CoTaskMemFree(path);
    return out;
}

bool newDialog(ComPtr<IFileOpenDialog> &dialog, FILEOPENDIALOGOPTIONS extra) {
    if (!comReady()) return false;
    if (FAILED(
            CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog.p))))
        return false;
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | extra);
    return true;
}

}  // namespace

void requestCancelOpenDialogs() noexcept {
    gCancelRequested.store(true);
}

void cancelOpenDialogs() {
    for (IFileDialog *dialog : std::vector<IFileDialog *>(gOpenDialogs))
        dialog->Close(HRESULT_FROM_WIN32(ERROR_CANCELLED));
}

Picked openFileDialog(WindowHost &host, const std::string &title, const std::vector<std::string> &filters,
                      const std::string &initialDir) {
    Picked out;
    host.invoke([&] {
        ComPtr<IFileOpenDialog> dialog;
        if (!newDialog(dialog, FOS_FILEMUSTEXIST)) return;
        // Patterns are matched by the system without regard to letter case; "*.*" matches every file.
        std::vector<std::wstring> texts;
        for (const std::string &f : filters)
            texts.push_back(platform::widen(f));
        std::vector<COMDLG_FILTERSPEC> specs;
        for (size_t i = 0; i + 1 < texts.size(); i += 2)
            specs.push_back({texts[i].c_str(), texts[i + 1].c_str()});
        if (!specs.empty()) {
            dialog->SetFileTypes(UINT(specs.size()), specs.data());
            dialog->SetFileTypeIndex(1);  // the first one is selected
        }
        if (!initialDir.empty()) {
            if (auto dir = platform::absolutePath(initialDir)) {
                ComPtr<IShellItem> folder;
                if (SUCCEEDED(SHCreateItemFromParsingName(platform::widen(*dir).c_str(), nullptr,
                                                          IID_PPV_ARGS(&folder.p))))
                    dialog->SetFolder(folder.p);
            }
        }
        out = show(dialog.p, title);
    });
    return out;
}

Picked folderDialog(WindowHost &host, const std::string &title) {
    Picked out;
    host.invoke([&] {
        ComPtr<IFileOpenDialog> dialog;
        if (!newDialog(dialog, FOS_PICKFOLDERS)) return;
        out = show(dialog.p, title);
    });
    return out;
}
