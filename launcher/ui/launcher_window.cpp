// The launcher window: its start-up, loop and end.
#include <cstdio>
#include <memory>

#include "core/app.h"
#include "platform/platform.h"
#include "ui/hosts.h"
#include "ui/launcher_functions.h"
#include "ui/pages.h"
#include "ui/window_startup.h"
#include "ui/windows.h"

int runLauncherWindow(const std::vector<std::string> &) {
    auto app = std::make_unique<App>();
    app->loadConfig();

    WindowOptions opts;
    opts.title = "Marrowfall - PC Port Launcher";
    opts.width = 1180;
    opts.height = 740;
    opts.debug = debugFromEnv();
    opts.dataDir = webviewDataDir();
    opts.pageLabel = "Launcher page";
    opts.openUrl = platform::openURL;
    opts.busy = [&app] { return app->busy(); };
    auto created = createWindowHost(opts);
    if (!created) {
        reportNoWindow("launcher", created.error());
        return 1;
    }
    std::unique_ptr<WindowHost> host = std::move(*created);
    app->setWindow(host.get());
    host->setMinSize(1040, 660);
    if (auto st = bindLauncherFunctions(*host, *app); !st) {
        std::fprintf(stderr, "%s\n", st.error().message.c_str());
        return 1;
    }
    host->loadHtml(std::string(kLauncherPage));
    host->run();
    // A call waiting on the network or a job's step ends once the App is closing; the host then waits for
    // the call running and no call starts after it.
    app->close();
    host->destroy();
    std::fflush(nullptr);
    // A game still running keeps the install folder locked until it ends, so the process waits for it.
    app->waitForGame();
    // Stops a running job and waits for it; a game started from the window keeps running and its end is
    // reported to nobody.
    app.reset();
    return 0;
}
