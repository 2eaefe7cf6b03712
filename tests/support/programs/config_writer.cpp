// A second launcher process for the tests of "launcher.json": loads the configuration once, waits until
// the file named by its first argument exists, then sets one member (second argument: "channel",
// "install_dir", "iso_path" or "runner") to each of the further arguments in turn, one change at a time.
#include <unistd.h>

#include <string>
#include <vector>

#include "core/config_store.h"
#include "platform/platform.h"

int main(int argc, char **argv) {
    if (argc < 4) return 2;
    ConfigStore store;
    store.load();
    while (!platform::pathExists(argv[1]))
        ::usleep(1000);
    const std::string member = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string value = argv[i];
        store.update([&](Config &c) {
            if (member == "channel") c.Channel = value;
            if (member == "install_dir") c.InstallDir = value;
            if (member == "iso_path") c.IsoPath = value;
            if (member == "runner") c.Runner = value;
        });
    }
    return 0;
}
