// The game session of an App: the running game (at most one), the time it started, the install folder's
// lock it keeps until its end, and its end.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "game/runtime.h"

class GameSession {
public:
    bool running() const;
    // The running game, or null.
    std::shared_ptr<GameProcess> current() const;
    // Makes g the running game, started now, unless one runs ("the game is already running"). folderLock
    // (the install folder's lock) is kept until the game ends.
    Status begin(std::shared_ptr<GameProcess> g, std::shared_ptr<void> folderLock = {});
    // Clears the running game when it is still g, letting go of its folder lock; returns whether it was.
    bool end(const std::shared_ptr<GameProcess> &g);
    // The folder lock the running game keeps when it was started from the folder dir, else null.
    std::shared_ptr<void> folderLock(const std::string &dir) const;
    // When the running game started (the epoch when none runs).
    std::chrono::system_clock::time_point startedAt() const;

private:
    mutable std::mutex mu_;
    std::shared_ptr<GameProcess> game_;
    std::shared_ptr<void> lock_;
    std::chrono::system_clock::time_point from_{};
};
