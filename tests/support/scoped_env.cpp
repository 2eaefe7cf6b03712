/*
 * Keeps the value each variable had before its first change and writes it back on destruction.
 */
#include "support/scoped_env.h"

#include <cstdlib>

void ScopedEnv::set(const std::string &name, const std::string &value) {
    // Only the first set of a name saves: after "1" and then "2", the value from before "1" is
    // restored. nullopt records that the variable was unset.
    if (!saved_.contains(name)) {
        const char *old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value.empty())
        ::unsetenv(name.c_str());
    else
        ::setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    for (auto &[k, v] : saved_) {
        if (v)
            ::setenv(k.c_str(), v->c_str(), 1);
        else
            ::unsetenv(k.c_str());
    }
}
