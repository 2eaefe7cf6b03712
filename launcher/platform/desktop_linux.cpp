/*
 * Shows a notice on a Linux desktop by starting the first helper program that is found and can be
 * launched. Without a graphical session, or when no helper starts, it returns silently.
 */
#include <cstdlib>

#include "platform/platform.h"

namespace platform {

namespace {

bool graphicalSession() {
    // A variable that is set but empty counts as no session.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char *v = std::getenv(name); v && *v) return true;
    return false;
}

}  // namespace

void notifyUser(const std::string &title, const std::string &text, NoticeKind kind) {
    const bool info = kind == NoticeKind::Information;
    if (!graphicalSession()) return;
    // Each helper gets the text as one argument, never as markup or a format.
    struct Helper {
        const char *name;
        std::vector<std::string> args;
    };
    const Helper helpers[] = {
        {"notify-send",
         {"--app-name=" + title, info ? "--icon=dialog-information" : "--icon=dialog-error", "--", title,
          text}},
        {"zenity", {info ? "--info" : "--error", "--no-markup", "--title=" + title, "--text=" + text}},
        {"kdialog", {"--title", title, info ? "--msgbox" : "--error", text}},
        {"xmessage", {"-center", title + ": " + text}},
    };
    // The order is the order of preference. A helper that is missing or fails to start passes the
    // notice on to the next one.
    for (const Helper &h : helpers) {
        std::string program = findInPath(h.name);
        if (program.empty()) continue;
        if (startDetached(program, h.args)) return;
    }
}

}  // namespace platform
