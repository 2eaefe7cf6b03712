// What the launcher needs of a window that shows its page: bound functions, script evaluation, and a
// queue onto the window's thread. The core talks only to this interface; the native (GTK + WebKitGTK)
// and browser (loopback HTTP) hosts in ui/ implement it, and tests use a recording fake.
//
// Threads: the window's thread runs run() and owns the toolkit. Bound functions run on the host's call
// thread, one at a time in arrival order, so a slow call never stops the window from repainting,
// moving or closing; what must touch the toolkit is handed to the window's thread with invoke().
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "base/json.h"

class WindowHost {
public:
    virtual ~WindowHost() = default;

    // A bound function receives its arguments as a JSON array, exactly as the page passed them. A value
    // (null when there is none) resolves the page's promise, its members in the order they were built;
    // an error rejects it with its message as a plain string.
    using BoundFn = std::function<Result<ojson>(const json &args)>;

    // Makes fn callable from the page as the global function `name`, returning a promise. Bindings made
    // before the page loads stay for every later load.
    virtual Status bind(const std::string &name, BoundFn fn) = 0;
    // Smallest outer size the user can drag the window to; the current size is unchanged.
    virtual void setMinSize(int width, int height) = 0;
    // Loads the page from a string.
    virtual void loadHtml(const std::string &html) = 0;
    // Runs script in the page. Window thread only.
    virtual void eval(const std::string &script) = 0;
    // Queues fn to run on the window's thread; callable from any thread. Functions queued from one
    // thread run in the order they were queued.
    virtual void dispatch(std::function<void()> fn) = 0;
    // Runs fn on the window's thread and waits until it has returned (at once when called there).
    // false: the window is closing and fn did not run; it never runs later.
    virtual bool invoke(const std::function<void()> &fn) = 0;
    // Runs the window's loop until terminate() is called or the window is closed.
    virtual void run() = 0;
    // Makes run() return; callable from any thread.
    virtual void terminate() = 0;
    // Closes the window: calls not yet started are dropped, a pending picker is cancelled, the call
    // running is waited for (whoever owns what it waits on must have cancelled that first), then the
    // window goes. Window thread only; afterwards no bound function runs.
    virtual void destroy() = 0;
    // The native window handle, owner of file and folder dialogs (nullptr when there is none).
    virtual void *nativeHandle() = 0;
};
