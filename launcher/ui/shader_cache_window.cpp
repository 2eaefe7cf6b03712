// The shader cache window ("--shader-cache"): its start-up, loop and end.
#include <cstdio>

#include "base/json.h"
#include "ui/bridge.h"
#include "ui/hosts.h"
#include "ui/pages.h"
#include "ui/window_startup.h"
#include "ui/windows.h"

int runShaderCacheWindow() {
    WindowOptions opts;
    opts.title = "Marrowfall - Shader Cache";
    opts.width = 720;
    opts.height = 470;
    opts.debug = false;
    opts.dataDir = webviewDataDir();
    opts.pageLabel = "Shader cache page";
    auto created = createWindowHost(opts);
    if (!created) {
        reportNoWindow("tool", created.error());
        return 1;
    }
    WindowHost &host = **created;
    host.setMinSize(640, 430);
    Status bound = bridge::bind(host, "scExit", [&host] { host.terminate(); });
    if (!bound) {
        std::fprintf(stderr, "%s\n", bound.error().message.c_str());
        return 1;
    }
    host.loadHtml(std::string(kShaderCachePage));
    host.run();
    host.destroy();
    std::fflush(stdout);
    return 0;
}
