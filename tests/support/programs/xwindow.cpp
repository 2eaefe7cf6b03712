// A small X11 helper for the window tests, run against a virtual display ($DISPLAY):
//   xwindow find TITLE SECONDS     waits for a top-level window with that title; prints its id
//   xwindow shot ID FILE.png       saves the window's contents; prints the number of distinct colours
//   xwindow close ID               asks the window to close, as the window manager's close button does
//   xwindow type ID TEXT           gives the window the keyboard focus and types TEXT (printable ASCII;
//                                  "\n" presses Return), as a user at the keyboard would
//   xwindow alt ID LETTER          presses Alt+LETTER in the window (a button's mnemonic)
//   xwindow gone ID SECONDS        waits until the window is closed or hidden; fails if it stays
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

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
        XSetInputFocus(d, w, RevertToParent, CurrentTime);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
        for (const char *c = argv[3]; *c; ++c) {
            // For printable ASCII the keysym is the character itself.
            KeySym sym = *c == '\n' ? XK_Return : KeySym((unsigned char)*c);
            KeyCode code = XKeysymToKeycode(d, sym);
            if (code == 0) {
                std::fprintf(stderr, "no key types %c\n", *c);
                return 1;
            }
            bool shifted = XkbKeycodeToKeysym(d, code, 0, 0) != sym;
            if (shifted) XTestFakeKeyEvent(d, shift, True, CurrentTime);
            XTestFakeKeyEvent(d, code, True, CurrentTime);
            XTestFakeKeyEvent(d, code, False, CurrentTime);
            if (shifted) XTestFakeKeyEvent(d, shift, False, CurrentTime);
            XSync(d, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        XCloseDisplay(d);
        return 0;
    }
    if (cmd == "alt" && argc >= 4) {
        XSetInputFocus(d, w, RevertToParent, CurrentTime);
        KeyCode alt = XKeysymToKeycode(d, XK_Alt_L),
                key = XKeysymToKeycode(d, KeySym((unsigned char)argv[3][0]));
        if (!alt || !key) return 1;
        XTestFakeKeyEvent(d, alt, True, CurrentTime);
        XTestFakeKeyEvent(d, key, True, CurrentTime);
        XTestFakeKeyEvent(d, key, False, CurrentTime);
        XTestFakeKeyEvent(d, alt, False, CurrentTime);
        XSync(d, False);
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
