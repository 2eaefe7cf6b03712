// The game session of an App: the running game (at most one), the time it started, and its end.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "base/error.h"
#include "game/runtime.h"

class GameSession {
public:
    bool running() const;
    // The running game, or null.
    std::shared_ptr<GameProcess> current() const;
    // Makes g the running game, started now, unless one runs ("the game is already running").
    Status begin(std::shared_ptr<GameProcess> g);
    // Clears the running game when it is still g; returns whether it was.
    bool end(const std::shared_ptr<GameProcess> &g);
    // When the running game started (the epoch when none runs).
    std::chrono::system_clock::time_point startedAt() const;

private:
    mutable std::mutex mu_;
    std::shared_ptr<GameProcess> game_;
    std::chrono::system_clock::time_point from_{};
};
