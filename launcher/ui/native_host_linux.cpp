// The native host: a GTK 3 window filled by a WebKitGTK web view.
// Calls travel as JSON text through the script message handler "mrf", each carrying the run's random key
// that only the bridge script of the launcher's own page knows (it is injected into the top frame of
// that page only, and kept in a closure). Calls run one at a time, in arrival order, on the host's call
// thread, so the window keeps drawing, moving and closing while one runs; a picker a call opens is shown
// on the GTK thread and holds back the calls after it. A call's answer is queued onto the GTK thread
// after the events it sent, so answers and evaluations reach the page in order. The web view never
// leaves the page: other addresses go to the user's browser.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <deque>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <glib-unix.h>

#include "base/format.h"
#include "ui/bridge.h"
#include "ui/call_thread.h"
#include "ui/dialogs.h"
#include "ui/hosts.h"
#include "ui/page_scripts.h"
#include "ui/window_icons.h"

namespace {

constexpr const char *kPageUri = "about:blank";
constexpr const char *kHandler = "mrf";

// The program's name and class, which the desktop entry's StartupWMClass and the Wayland app id match,
// and the icon at every size carried inside the program (also when the icon theme lacks it). The name is
// set before GTK opens the display; the class after, since opening it derives a capitalised class from
// the name.
void setProgramName() {
    g_set_prgname(kDesktopName);
}

void setDefaultIcons() {
    static bool done = false;
    if (done) return;
    done = true;
    // An installed launcher uses the theme's icon (the desktop's own sizes); naming it drops the list.
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), kDesktopName)) {
        gtk_window_set_default_icon_name(kDesktopName);
        return;
    }
    GList *icons = nullptr;
    for (const EmbeddedFile &f : windowIconFiles()) {
        GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (!loader) continue;
        bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar *>(f.data.data()),
                                          f.data.size(), nullptr) &&
                  gdk_pixbuf_loader_close(loader, nullptr);
        GdkPixbuf *pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        if (pixbuf) icons = g_list_append(icons, g_object_ref(pixbuf));
        g_object_unref(loader);
    }
    if (icons) gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

std::string withoutFragment(const std::string &uri) {
    return uri.substr(0, uri.find('#'));
}

class NativeHost final : public WindowHost {
public:
    explicit NativeHost(WindowOptions opts) : opts_(std::move(opts)) {}

    ~NativeHost() override {
        destroy();
        if (loop_) g_main_loop_unref(loop_);
    }

    NativeHost(const NativeHost &) = delete;
    NativeHost &operator=(const NativeHost &) = delete;

    Status create() {
        key_ = newPageKey();
        if (key_.empty()) return fail("could not create the page key");
        setProgramName();
        if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open a display");
        gdk_set_program_class(kDesktopName);
        setDefaultIcons();
        invoker_.setWindowThread();
        loop_ = g_main_loop_new(nullptr, FALSE);

        WebKitWebsiteDataManager *data = nullptr;
        if (!opts_.dataDir.empty()) {
            std::string cache = opts_.dataDir + "/cache";
            data = webkit_website_data_manager_new("base-data-directory", opts_.dataDir.c_str(),
                                                   "base-cache-directory", cache.c_str(), nullptr);
        } else {
            data = webkit_website_data_manager_new_ephemeral();
        }
        WebKitWebContext *context = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);

        content_ = webkit_user_content_manager_new();
        g_signal_connect(content_, (std::string("script-message-received::") + kHandler).c_str(),
                         G_CALLBACK(onScriptMessage), this);
        if (!webkit_user_content_manager_register_script_message_handler(content_, kHandler)) {
            g_object_unref(context);
            return fail("cannot register the page's message handler");
        }
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "user-content-manager", content_, nullptr));
        g_object_unref(context);
        if (!view_) return fail("cannot create the web view");

        WebKitSettings *settings = webkit_web_view_get_settings(view_);
        webkit_settings_set_enable_developer_extras(settings, opts_.debug);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        // The pages are flat panels and text, which the web process draws at once without a GL compositor.
        // Composited, a machine without a GPU driver renders every layer in software: under a virtual
        // display that cost 4 s of a core after each start and made the first drawn state a third slower.
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), this);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
        g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
        installBridgeScript();

        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), opts_.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window_), opts_.width, opts_.height);
        gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        g_signal_connect(window_, "delete-event", G_CALLBACK(onDeleteEvent), this);
        g_signal_connect(window_, "notify::is-active", G_CALLBACK(onActive), this);
        gtk_widget_show_all(window_);
        gtk_widget_grab_focus(GTK_WIDGET(view_));
        signalSources_[0] = g_unix_signal_add(SIGINT, onSignal, this);
        signalSources_[1] = g_unix_signal_add(SIGTERM, onSignal, this);
        return ok();
    }

    Status bind(const std::string &name, BoundFn fn) override {
        if (name.empty()) return fail("cannot bind an empty name");
        {
            std::lock_guard lock(boundMu_);
            if (bound_.count(name)) return fail("{} is already bound", quote(name));
            bound_[name] = std::make_shared<BoundFn>(std::move(fn));
        }
        names_.push_back(name);
        installBridgeScript();
        if (loaded_) evalNow(bridge::nativeDefineScript(name));
        return ok();
    }

    void setMinSize(int width, int height) override {
        if (!window_) return;
        GdkGeometry hints{};
        hints.min_width = width;
        hints.min_height = height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }

    void loadHtml(const std::string &html) override {
        if (!view_) return;
        loaded_ = true;
        webkit_web_view_load_html(view_, html.c_str(), kPageUri);
    }

    void eval(const std::string &script) override {
        if (!view_) return;
        evalNow(script);
    }

    void dispatch(std::function<void()> fn) override {
        std::lock_guard lock(queueMu_);
        if (gone_) return;  // the window has closed: nothing runs on its thread any more
        queue_.push_back(std::move(fn));
        if (!drainSource_) drainSource_ = g_idle_add_full(G_PRIORITY_DEFAULT, drainQueue, this, nullptr);
    }

    bool invoke(const std::function<void()> &fn) override {
        return invoker_.invoke(fn, [this](std::function<void()> f) { dispatch(std::move(f)); });
    }

    void run() override {
        if (!loop_) return;
        g_main_loop_run(loop_);
    }

    void terminate() override {
        if (!loop_) return;
        // No toolkit work starts any more; a picker that is open is cancelled on the GTK thread (its
        // nested loop runs the queue), so run() can return.
        invoker_.close();
        // Quitting a loop that has not started yet would be lost; the queued quit runs inside it.
        dispatch([this] {
            cancelOpenDialogs();
            g_main_loop_quit(loop_);
        });
        g_main_loop_quit(loop_);
    }

    void destroy() override {
        invoker_.close();
        cancelOpenDialogs();
        // The window disappears at once; the call still running (if any) is waited for behind it.
        if (window_) gtk_widget_hide(window_);
        calls_.stop();
        for (guint &id : signalSources_)
            if (id) {
                g_source_remove(id);
                id = 0;
            }
        if (window_) {
            gtk_widget_destroy(window_);
            window_ = nullptr;
            view_ = nullptr;
        }
        if (content_) {
            g_object_unref(content_);
            content_ = nullptr;
        }
        // Let GTK finish closing the window before the process goes on.
        while (gtk_events_pending())
            gtk_main_iteration_do(FALSE);
        std::lock_guard lock(queueMu_);
        gone_ = true;
        queue_.clear();
        if (drainSource_) {
            g_source_remove(drainSource_);
            drainSource_ = 0;
        }
    }

    void *nativeHandle() override { return window_; }

private:
    void installBridgeScript() {
        if (!content_) return;
        webkit_user_content_manager_remove_all_scripts(content_);
        std::string source = bridge::nativeBridgeScript(key_, kPageUri, kHandler, names_);
        WebKitUserScript *script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_, script);
        webkit_user_script_unref(script);
    }

    void evalNow(const std::string &script) {
        webkit_web_view_evaluate_javascript(view_, script.c_str(), gssize(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    // Runs the queue one function at a time. A function may run a nested loop (a picker): functions
    // queued meanwhile are run by a fresh drain inside it, taken from the same queue, so the order in
    // which functions start is always the order they were queued in.
    static gboolean drainQueue(gpointer self) {
        auto *h = static_cast<NativeHost *>(self);
        {
            std::lock_guard lock(h->queueMu_);
            h->drainSource_ = 0;
        }
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lock(h->queueMu_);
                if (h->queue_.empty()) break;
                fn = std::move(h->queue_.front());
                h->queue_.pop_front();
            }
            fn();
        }
        return G_SOURCE_REMOVE;
    }

    struct Call {
        int64_t id;
        std::string name;
        json args;
    };

    static void onScriptMessage(WebKitUserContentManager *, WebKitJavascriptResult *result, gpointer self) {
        auto *h = static_cast<NativeHost *>(self);
        JSCValue *value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value)) return;
        gchar *text = jsc_value_to_string(value);
        auto message = parseJson(text ? text : "");
        g_free(text);
        if (!message || !message->is_object()) return;
        const json &m = *message;
        auto key = m.find("key");
        auto id = m.find("id");
        auto name = m.find("name");
        auto args = m.find("args");
        if (key == m.end() || !key->is_string() || id == m.end() || !id->is_number_integer() ||
            name == m.end() || !name->is_string() || args == m.end())
            return;
        const std::string &given = key->get_ref<const std::string &>();
        if (!samePageKey(given, h->key_)) return;  // not from the launcher's own page
        Call call{id->get<int64_t>(), name->get<std::string>(), *args};
        h->calls_.post([h, call = std::move(call)] { h->runCall(call); });
    }

    // On the call thread.
    void runCall(const Call &call) {
        std::shared_ptr<BoundFn> fn;
        {
            std::lock_guard lock(boundMu_);
            if (auto it = bound_.find(call.name); it != bound_.end()) fn = it->second;
        }
        Result<ojson> outcome = fail("no launcher function {}", quote(call.name));
        if (fn) {
            if (!call.args.is_array())
                outcome = fail("the arguments must be a list");
            else
                outcome = (*fn)(call.args);
        }
        std::string script =
            outcome ? fmt::format("window.__mrfBridge && window.__mrfBridge.settle({}, true, {});", call.id,
                                  bridge::dumpJson(*outcome))
                    : fmt::format("window.__mrfBridge && window.__mrfBridge.settle({}, false, {});", call.id,
                                  bridge::dumpJson(json(outcome.error().message)));
        // The answer reaches the page after the function has returned, behind the events it sent.
        dispatch([this, script] {
            if (view_) evalNow(script);
        });
    }

    static gboolean onContextMenu(WebKitWebView *, WebKitContextMenu *, GdkEvent *, WebKitHitTestResult *,
                                  gpointer self) {
        return static_cast<NativeHost *>(self)->opts_.debug ? FALSE : TRUE;
    }

    static gboolean onDecidePolicy(WebKitWebView *, WebKitPolicyDecision *decision,
                                   WebKitPolicyDecisionType type, gpointer self) {
        auto *h = static_cast<NativeHost *>(self);
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        WebKitNavigationAction *action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const gchar *raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string uri = raw ? raw : "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && withoutFragment(uri) == kPageUri) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        webkit_policy_decision_ignore(decision);
        bool external =
            uri.rfind("http://", 0) == 0 || uri.rfind("https://", 0) == 0 || uri.rfind("mailto:", 0) == 0;
        if (external && webkit_navigation_action_is_user_gesture(action) && h->opts_.openUrl)
            h->opts_.openUrl(uri);
        return TRUE;
    }

    static GtkWidget *onCreate(WebKitWebView *, WebKitNavigationAction *, gpointer) { return nullptr; }

    static gboolean onDeleteEvent(GtkWidget *, GdkEvent *, gpointer self) {
        static_cast<NativeHost *>(self)->terminate();
        return TRUE;  // the window stays until destroy()
    }

    static void onActive(GObject *window, GParamSpec *, gpointer self) {
        auto *h = static_cast<NativeHost *>(self);
        if (h->view_ && gtk_window_is_active(GTK_WINDOW(window))) gtk_widget_grab_focus(GTK_WIDGET(h->view_));
    }

    static gboolean onSignal(gpointer self) {
        static_cast<NativeHost *>(self)->terminate();
        return G_SOURCE_CONTINUE;
    }

    WindowOptions opts_;
    std::string key_;
    GMainLoop *loop_ = nullptr;
    GtkWidget *window_ = nullptr;
    WebKitWebView *view_ = nullptr;
    WebKitUserContentManager *content_ = nullptr;
    guint signalSources_[2] = {0, 0};
    bool loaded_ = false;

    std::mutex boundMu_;  // bound_: read by the call thread
    std::map<std::string, std::shared_ptr<BoundFn>> bound_;
    std::vector<std::string> names_;

    std::mutex queueMu_;
    std::deque<std::function<void()>> queue_;
    guint drainSource_ = 0;
    bool gone_ = false;

    WindowInvoker invoker_;
    // Last member: the first one destroyed, so no call is running while the rest go.
    CallThread calls_;
};

}  // namespace

std::string nativeWindowNeeds() {
    return "the WebKitGTK web view and a graphical display.\n"
           "Install it from your distribution's packages (libwebkit2gtk-4.1-0) and try again.";
}

Result<std::unique_ptr<WindowHost>> createNativeHost(const WindowOptions &opts) {
    auto host = std::make_unique<NativeHost>(opts);
    if (auto st = host->create(); !st) return std::unexpected(st.error());
    return std::unique_ptr<WindowHost>(std::move(host));
}
