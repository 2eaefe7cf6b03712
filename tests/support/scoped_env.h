// Sets environment variables for the life of a test and restores the previous values afterwards.
// Only for the test's own thread while nothing else reads the environment.
#pragma once

#include <map>
#include <optional>
#include <string>

using EnvVars = std::map<std::string, std::string>;

class ScopedEnv {
public:
    ScopedEnv() = default;
    // An empty value unsets the variable.
    explicit ScopedEnv(const EnvVars &vars) {
        for (auto &[k, v] : vars)
            set(k, v);
    }
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

    void set(const std::string &name, const std::string &value);

private:
    std::map<std::string, std::optional<std::string>> saved_;
};
