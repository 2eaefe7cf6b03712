// The launcher window: its start-up, loop and end.
#include <cstdio>

#include "base/json.h"
#include "patch/version.h"
#include "ui/bridge.h"
#include "ui/hosts.h"
#include "ui/pages.h"
#include "ui/window_startup.h"
#include "ui/windows.h"

int runLauncherWindow(const std::vector<std::string> &) {
    WindowOptions opts;
    opts.title = "Marrowfall - PC Port Launcher";
    opts.width = 1180;
    opts.height = 740;
    opts.debug = debugFromEnv();
    opts.dataDir = webviewDataDir();
    opts.pageLabel = "Launcher page";
    auto created = createWindowHost(opts);
    if (!created) {
        reportNoWindow("launcher", created.error());
        return 1;
    }
    WindowHost &host = **created;
    host.setMinSize(1040, 660);
    Status bound = bridge::bind(host, "getState", [] {
        return json{{"launcher_version", kLauncherVersion}};
    });
    if (bound) bound = bridge::bind(host, "exitLauncher", [&host] { host.terminate(); });
    if (!bound) {
        std::fprintf(stderr, "%s\n", bound.error().message.c_str());
        return 1;
    }
    host.loadHtml(std::string(kLauncherPage));
    host.run();
    host.destroy();
    std::fflush(stdout);
    return 0;
}
