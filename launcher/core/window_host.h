// What the launcher needs of a window that shows its page: bound functions, script evaluation, and a
// queue onto the window's thread. The core talks only to this interface; the native (GTK + WebKitGTK)
// and browser (loopback HTTP) hosts in ui/ implement it, and tests use a recording fake.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "base/json.h"

class WindowHost {
public:
    virtual ~WindowHost() = default;

    // A bound function receives its arguments as a JSON array, exactly as the page passed them. A value
    // (null when there is none) resolves the page's promise; an error rejects it with its message as a
    // plain string.
    using BoundFn = std::function<Result<json>(const json &args)>;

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
    // Runs the window's loop until terminate() is called or the window is closed.
    virtual void run() = 0;
    // Makes run() return; callable from any thread.
    virtual void terminate() = 0;
    // Closes the window.
    virtual void destroy() = 0;
    // The native window handle, owner of file and folder dialogs (nullptr when there is none).
    virtual void *nativeHandle() = 0;
};
