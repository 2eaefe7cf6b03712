#include "support/served_page.h"

#include <gtest/gtest.h>
#include <httplib.h>

Page parsePageLine(const std::string &line, const std::string &label) {
    Page p;
    std::string prefix = label + ": http://127.0.0.1:";
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    if (line.rfind(prefix, 0) != 0) return p;
    p.port = std::stoi(line.substr(prefix.size()));
    p.key = line.substr(line.find("?key=") + 5);
    return p;
}

json callPage(const Page &p, const std::string &name, const std::string &body) {
    httplib::Client c("127.0.0.1", p.port);
    c.set_read_timeout(90, 0);
    auto r = c.Post(("/call/" + name).c_str(), {{"X-MRF-Key", p.key}}, body, "application/json");
    if (!r) return json{{"transport", httplib::to_string(r.error())}};
    return json::parse(r->body);
}

std::map<std::string, std::string> serveEnv(const TempDir &home) {
    return {{"ASAN_OPTIONS", "detect_leaks=0"},
            {"MRF_LAUNCHER_UI", "serve"},
            {"XDG_CONFIG_HOME", home / "config"},
            {"HOME", home.path()},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""}};
}
