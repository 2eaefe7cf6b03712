// A GTK module for the window tests (GTK_MODULES=<this library>): it answers the launcher's file and
// folder choosers through the toolkit instead of a keyboard, so a loaded machine cannot make keys reach
// a chooser before it reads them.
//
// MRF_CHOOSER_ANSWER names a file holding the path to choose, read when a chooser is shown (a test writes
// it before each call; no file or an empty one leaves the chooser alone). The chooser is given the path,
// and its Open or Select button is pressed once the chooser itself reports that path as its selection:
// it selects a file only when the folder holding it has been read.
#include <gtk/gtk.h>

#include <string>

namespace {

constexpr const char *kAnswerKey = "mrf-chooser-answer";

std::string readAnswer() {
    const char *file = g_getenv("MRF_CHOOSER_ANSWER");
    gchar *text = nullptr;
    if (!file || !g_file_get_contents(file, &text, nullptr, nullptr)) return {};
    std::string answer(text);
    g_free(text);
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r'))
        answer.pop_back();
    return answer;
}

void answer(GtkWidget *dialog) {
    GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
    auto *path = static_cast<std::string *>(g_object_get_data(G_OBJECT(dialog), kAnswerKey));
    if (!path) {
        std::string chosen = readAnswer();
        if (chosen.empty()) return;
        path = new std::string(chosen);
        g_object_set_data_full(G_OBJECT(dialog), kAnswerKey, path,
                               [](gpointer p) { delete static_cast<std::string *>(p); });
        gtk_file_chooser_set_filename(chooser, path->c_str());
        return;
    }
    gchar *selected = gtk_file_chooser_get_filename(chooser);
    bool ready = selected && *path == selected;
    g_free(selected);
    if (!ready) return;
    if (GtkWidget *button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT))
        gtk_button_clicked(GTK_BUTTON(button));
}

// Runs in whatever main loop is iterating the default context, such as the chooser's own.
gboolean lookForChoosers(gpointer) {
    GList *windows = gtk_window_list_toplevels();
    for (GList *l = windows; l; l = l->next) {
        GtkWidget *window = GTK_WIDGET(l->data);
        if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_widget_get_mapped(window)) answer(window);
    }
    g_list_free(windows);
    return G_SOURCE_CONTINUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint *, gchar ***) {
    g_timeout_add(100, lookForChoosers, nullptr);
}
