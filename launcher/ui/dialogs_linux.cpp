/*
 * Shows GTK file and folder choosers on the window's thread for callers on other threads, and lets
 * them be cancelled from outside. A picker hands its work to host.invoke, which builds the chooser
 * and runs it in a nested main loop. While it runs, the chooser is listed in gOpenChoosers and a
 * timer polls gCancelRequested, so a cancel ends the loop through an ordinary cancel response.
 */
#include "ui/dialogs.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cctype>

#include "core/window_host.h"
#include "platform/platform.h"

namespace {

// The choosers being shown; window thread only.
std::vector<GtkWidget *> gOpenChoosers;
// Raised from any thread or a signal handler; a running chooser looks at it ten times a second.
std::atomic<bool> gCancelRequested{false};

// Keeps returning G_SOURCE_CONTINUE, even after cancelling, so the source still exists when
// runChooser removes it by its id.
gboolean checkCancelRequest(gpointer) {
    if (gCancelRequested.load()) cancelOpenDialogs();
    return G_SOURCE_CONTINUE;
}

// GTK works on the thread that initialised it: the window's thread, where the pickers are shown.
bool displayAvailable() {
    static bool ok = gtk_init_check(nullptr, nullptr);
    return ok;
}

// Gives the trimmed, non-empty masks between semicolons: " *.cue ;;*.bin" yields "*.cue" and
// "*.bin".
std::vector<std::string> splitMasks(const std::string &pattern) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= pattern.size()) {
        size_t end = pattern.find(';', start);
        if (end == std::string::npos) end = pattern.size();
        std::string mask = pattern.substr(start, end - start);
        while (!mask.empty() && std::isspace((unsigned char)mask.front()))
            mask.erase(mask.begin());
        while (!mask.empty() && std::isspace((unsigned char)mask.back()))
            mask.pop_back();
        if (!mask.empty()) out.push_back(mask);
        start = end + 1;
    }
    return out;
}

// Owns the dialog from here on and destroys it on both ways out. Needs the window's thread, since
// it changes gOpenChoosers without a lock.
Picked runChooser(GtkWidget *dialog) {
    Picked out;
    // Nothing in these functions lowers the flag, so once a cancel is requested, later choosers
    // are destroyed before they are shown.
    if (gCancelRequested.load()) {
        gtk_widget_destroy(dialog);
        return out;
    }
    gOpenChoosers.push_back(dialog);
    // The nested main loop of gtk_dialog_run also serves this timer, which is how a flag raised
    // elsewhere reaches an open chooser.
    guint watch = g_timeout_add(100, checkCancelRequest, nullptr);
    gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    g_source_remove(watch);
    // Must come before the widget is destroyed, or cancelOpenDialogs could respond to a dead
    // dialog.
    std::erase(gOpenChoosers, dialog);
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar *name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            out.path = name;
            out.chosen = !out.path.empty();
            g_free(name);
        }
    }
    gtk_widget_destroy(dialog);
    // Let the chooser disappear from the screen before the caller goes on.
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
    return out;
}

// Without a valid GtkWindow as owner the chooser simply has no parent. Only local files are
// offered, because the result is passed on as a plain path.
GtkWidget *newChooser(void *owner, const std::string &title, GtkFileChooserAction action) {
    GtkWindow *parent = owner && GTK_IS_WINDOW(owner) ? GTK_WINDOW(owner) : nullptr;
    GtkWidget *dialog = gtk_file_chooser_dialog_new(
        title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
        action == GTK_FILE_CHOOSER_ACTION_OPEN ? "_Open" : "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    return dialog;
}

}  // namespace

// GTK matches patterns by case, so "*.b5t" becomes "*.[bB]5[tT]"; the digit and punctuation stay
// as they are.
std::string caseFoldedMask(const std::string &mask) {
    if (mask == "*.*") return "*";
    std::string out;
    for (char c : mask) {
        unsigned char u = (unsigned char)c;
        if (std::isalpha(u)) {
            out += '[';
            out += char(std::tolower(u));
            out += char(std::toupper(u));
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

// Touches no GTK state, only the atomic; the timer does the cancelling on the window's thread.
void requestCancelOpenDialogs() noexcept {
    gCancelRequested.store(true);
}

void cancelOpenDialogs() {
    // Walks a copy, so the loop stays valid if a response handler changes the list. Entries are
    // removed by runChooser once its gtk_dialog_run returns.
    for (GtkWidget *dialog : std::vector<GtkWidget *>(gOpenChoosers))
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
}

Picked openFileDialog(WindowHost &host, const std::string &title, const std::vector<std::string> &filters,
                      const std::string &initialDir) {
    Picked out;
    // Captures by reference, which relies on invoke not returning while the function runs. If the
    // function never runs, out keeps its empty path and false.
    host.invoke([&] {
        if (!displayAvailable()) return;
        GtkWidget *dialog = newChooser(host.nativeHandle(), title, GTK_FILE_CHOOSER_ACTION_OPEN);
        // Five entries give two filters; the unpaired fifth is skipped.
        for (size_t i = 0; i + 1 < filters.size(); i += 2) {
            GtkFileFilter *filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, filters[i].c_str());
            for (const std::string &mask : splitMasks(filters[i + 1]))
                gtk_file_filter_add_pattern(filter, caseFoldedMask(mask).c_str());
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);  // the first one added is selected
        }
        if (!initialDir.empty()) {
            // If no absolute path results, the chooser keeps its own starting folder.
            if (auto dir = platform::absolutePath(initialDir))
                gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), dir->c_str());
        }
        out = runChooser(dialog);
    });
    return out;
}

Picked folderDialog(WindowHost &host, const std::string &title) {
    Picked out;
    host.invoke([&] {
        if (!displayAvailable()) return;
        GtkWidget *dialog = newChooser(host.nativeHandle(), title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
        gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
        out = runChooser(dialog);
    });
    return out;
}
