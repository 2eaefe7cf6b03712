/*
 * Shows GTK choosers for a file or a folder and turns the answer into a Picked. Both pickers first
 * check that GTK could be initialised, then build a modal chooser, set it up and pass it to
 * runChooser, which blocks in a nested main loop and destroys the widget. Filter patterns are
 * split into single masks and rewritten so that GTK's case-sensitive matching accepts either case.
 */
#include "ui/dialogs.h"

#include <gtk/gtk.h>

#include <cctype>

#include "platform/platform.h"

namespace {

// GTK works on the thread that initialised it: the window's thread, where bound functions run.
bool displayAvailable() {
    // Initialised once per process; a failure is remembered too, so later pickers return empty
    // without another try.
    static bool ok = gtk_init_check(nullptr, nullptr);
    return ok;
}

// Splits at ";", trims white space and drops empty masks: "*.iso; *.bin;" gives "*.iso" and
// "*.bin".
std::vector<std::string> splitMasks(const std::string &pattern) {
    std::vector<std::string> out;
    size_t start = 0;
    // start may equal the size: after a trailing ";" the last round sees an empty mask, and start
    // then passes the size and ends the loop.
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

// Takes over the dialog and destroys it whatever the answer; the filename has to be read before
// that.
Picked runChooser(GtkWidget *dialog) {
    Picked out;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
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

GtkWidget *newChooser(void *owner, const std::string &title, GtkFileChooserAction action) {
    // An owner that is null or not a GtkWindow leaves the chooser without a parent.
    GtkWindow *parent = owner && GTK_IS_WINDOW(owner) ? GTK_WINDOW(owner) : nullptr;
    GtkWidget *dialog = gtk_file_chooser_dialog_new(
        title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
        action == GTK_FILE_CHOOSER_ACTION_OPEN ? "_Open" : "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    return dialog;
}

}  // namespace

// Each letter becomes a bracket pair and other characters are copied: "*.iso" gives
// "*.[iI][sS][oO]". "*.*" is special because as a glob it would miss names without a dot.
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

Picked openFileDialog(void *owner, const std::string &title, const std::vector<std::string> &filters,
                      const std::string &initialDir) {
    if (!displayAvailable()) return {};
    GtkWidget *dialog = newChooser(owner, title, GTK_FILE_CHOOSER_ACTION_OPEN);
    // Steps through whole pairs; a last text without a pattern is ignored.
    for (size_t i = 0; i + 1 < filters.size(); i += 2) {
        GtkFileFilter *filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, filters[i].c_str());
        for (const std::string &mask : splitMasks(filters[i + 1]))
            gtk_file_filter_add_pattern(filter, caseFoldedMask(mask).c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);  // the first one added is selected
    }
    if (!initialDir.empty()) {
        if (auto dir = platform::absolutePath(initialDir))
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), dir->c_str());
    }
    return runChooser(dialog);
}

Picked folderDialog(void *owner, const std::string &title) {
    if (!displayAvailable()) return {};
    GtkWidget *dialog = newChooser(owner, title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
    return runChooser(dialog);
}
