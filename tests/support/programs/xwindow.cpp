// A small X11 helper for the window tests, run against a virtual display ($DISPLAY):
//   xwindow find TITLE SECONDS     waits for a top-level window with that title; prints its id
//   xwindow shot ID FILE.png       saves the window's contents; prints the number of distinct colours
//   xwindow close ID               asks the window to close, as the window manager's close button does
//   xwindow type ID TEXT           gives the window the keyboard focus and types TEXT (printable ASCII;
//                                  "\n" presses Return), as a user at the keyboard would
// type waits for the window to have the focus, then presses one key at a time and waits until the
// toolkit has taken it: GTK records the time of every key press it reads in _NET_WM_USER_TIME (on the
// window itself, or, under a window manager that supports it, on the window its _NET_WM_USER_TIME_WINDOW
// names), so nothing is typed ahead of a window that is not reading. A key not taken within 10 s fails
// with code 3. (The choosers of the window tests are answered through the toolkit instead:
// tests/support/modules/chooser_answer.cpp.)
//   xwindow gone ID SECONDS        waits until the window is closed or hidden; fails if it stays
//   xwindow identity ID            prints the window's class ("WM_CLASS NAME CLASS") and the sizes of the
//                                  icons it gives the window manager ("ICONS 32x32 48x48 ...", from
//                                  _NET_WM_ICON), a line each
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

static std::string windowName(Display *d, Window w) {
    Atom netName = XInternAtom(d, "_NET_WM_NAME", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char *data = nullptr;
    std::string out;
    if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &n, &after, &data) ==
            Success &&
        data) {
        out.assign(reinterpret_cast<char *>(data), n);
        XFree(data);
        if (!out.empty()) return out;
    }
    char *name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        out = name;
        XFree(name);
    }
    return out;
}

static Window findWindow(Display *d, Window root, const std::string &title) {
    Window r, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, root, &r, &parent, &kids, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable &&
            windowName(d, kids[i]) == title)
            found = kids[i];
        else
            found = findWindow(d, kids[i], title);
    }
    if (kids) XFree(kids);
    return found;
}

// Where GTK records the time of the last input it read: the window named by _NET_WM_USER_TIME_WINDOW,
// else the window itself.
static Window userTimeWindow(Display *d, Window w) {
    Atom prop = XInternAtom(d, "_NET_WM_USER_TIME_WINDOW", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char *data = nullptr;
    Window out = w;
    if (XGetWindowProperty(d, w, prop, 0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data) ==
            Success &&
        data) {
        if (n == 1 && format == 32) out = Window(*reinterpret_cast<unsigned long *>(data));
        XFree(data);
    }
    return out;
}

// Waits for an event that match accepts; false after ms milliseconds.
template <class Match>
static bool waitEvent(Display *d, int ms, Match match) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (match(e)) return true;
        }
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, int(std::min<long>(left.count(), 100)));
    }
}

// A window being typed into: focus first, then each key once the one before it was read.
class Keyboard {
public:
    Keyboard(Display *d, Window w) : d_(d), w_(w), timeWindow_(userTimeWindow(d, w)) {
        userTime_ = XInternAtom(d, "_NET_WM_USER_TIME", False);
        XSelectInput(d, w, FocusChangeMask | PropertyChangeMask);
        if (timeWindow_ != w) XSelectInput(d, timeWindow_, PropertyChangeMask);
    }
    bool focus() {
        XSetInputFocus(d_, w_, RevertToParent, CurrentTime);
        XSync(d_, False);
        Window f;
        int revert;
        XGetInputFocus(d_, &f, &revert);
        if (f == w_) return true;
        return waitEvent(d_, 10000,
                         [&](const XEvent &e) { return e.type == FocusIn && e.xfocus.window == w_; });
    }
    // Presses code (with the modifier held when given); every press, the modifier's too, is waited for
    // until the window has read it.
    bool press(KeyCode code, KeyCode modifier = 0) {
        bool ok = true;
        if (modifier) ok = down(modifier);
        if (ok) ok = down(code);
        XTestFakeKeyEvent(d_, code, False, CurrentTime);
        if (modifier) XTestFakeKeyEvent(d_, modifier, False, CurrentTime);
        XSync(d_, False);
        return ok;
    }

private:
    bool down(KeyCode code) {
        XTestFakeKeyEvent(d_, code, True, CurrentTime);
        XSync(d_, False);
        return waitEvent(d_, 10000, [&](const XEvent &e) {
            return e.type == PropertyNotify &&
                   (e.xproperty.window == timeWindow_ || e.xproperty.window == w_) &&
                   e.xproperty.atom == userTime_;
        });
    }

    Display *d_;
    Window w_, timeWindow_;
    Atom userTime_;
};

// Windows come and go while the tree is walked; a request about one that is gone is not an error here.
static int ignoreErrors(Display *, XErrorEvent *) {
    return 0;
}

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    XSetErrorHandler(ignoreErrors);
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "cannot open display\n");
        return 1;
    }
    std::string cmd = argv[1];
    if (cmd == "find" && argc >= 4) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));
        while (std::chrono::steady_clock::now() < until) {
            if (Window w = findWindow(d, DefaultRootWindow(d), argv[2])) {
                std::printf("%lu\n", (unsigned long)w);
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return 1;
    }
    Window w = Window(std::strtoul(argv[2], nullptr, 10));
    if (cmd == "shot" && argc >= 4) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, w, &a)) return 1;
        XImage *img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        if (!img) return 1;
        GdkPixbuf *pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, a.width, a.height);
        std::set<unsigned long> colours;
        guchar *px = gdk_pixbuf_get_pixels(pb);
        int stride = gdk_pixbuf_get_rowstride(pb);
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                unsigned long p = XGetPixel(img, x, y);
                if (colours.size() < 100000) colours.insert(p & 0xffffff);
                guchar *o = px + y * stride + x * 3;
                o[0] = (p >> 16) & 0xff;
                o[1] = (p >> 8) & 0xff;
                o[2] = p & 0xff;
            }
        XDestroyImage(img);
        bool saved = gdk_pixbuf_save(pb, argv[3], "png", nullptr, nullptr);
        g_object_unref(pb);
        std::printf("%zu\n", colours.size());
        return saved ? 0 : 1;
    }
    if (cmd == "type" && argc >= 4) {
        Keyboard keys(d, w);
        if (!keys.focus()) {
            std::fprintf(stderr, "the window did not take the focus\n");
            return 3;
        }
        KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
        for (char c : std::string(argv[3])) {
            // For printable ASCII the keysym is the character itself.
            KeySym sym = c == '\n' ? XK_Return : KeySym((unsigned char)c);
            KeyCode code = XKeysymToKeycode(d, sym);
            if (code == 0) {
                std::fprintf(stderr, "no key types %c\n", c);
                return 1;
            }
            KeyCode modifier = XkbKeycodeToKeysym(d, code, 0, 0) != sym ? shift : 0;
            if (!keys.press(code, modifier)) {
                std::fprintf(stderr, "the window did not read the key %c\n", c);
                return 3;
            }
        }
        XCloseDisplay(d);
        return 0;
    }
    if (cmd == "gone" && argc >= 4) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));
        while (std::chrono::steady_clock::now() < until) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return 1;
    }
    if (cmd == "identity") {
        XClassHint hint{};
        if (XGetClassHint(d, w, &hint)) {
            std::printf("WM_CLASS %s %s\n", hint.res_name ? hint.res_name : "",
                        hint.res_class ? hint.res_class : "");
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        } else {
            std::printf("WM_CLASS\n");
        }
        // _NET_WM_ICON: width, height, then width*height pixels, for each icon in turn.
        Atom type;
        int format;
        unsigned long n = 0, after;
        unsigned char *data = nullptr;
        std::printf("ICONS");
        if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), 0, 1 << 24, False, XA_CARDINAL,
                               &type, &format, &n, &after, &data) == Success &&
            data && format == 32) {
            const unsigned long *v = reinterpret_cast<const unsigned long *>(data);
            for (unsigned long i = 0; i + 2 <= n;) {
                unsigned long width = v[i], height = v[i + 1];
                std::printf(" %lux%lu", width, height);
                if (width == 0 || height == 0 || width * height > n - i - 2) break;
                i += 2 + width * height;
            }
        }
        std::printf("\n");
        if (data) XFree(data);
        XCloseDisplay(d);
        return 0;
    }
    if (cmd == "close") {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, w, False, NoEventMask, &e);
        XFlush(d);
        XCloseDisplay(d);
        return 0;
    }
    return 2;
}
