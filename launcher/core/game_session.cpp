#include "core/game_session.h"

#include <utility>

bool GameSession::running() const {
    std::lock_guard lk(mu_);
    return game_ != nullptr;
}

std::shared_ptr<GameProcess> GameSession::current() const {
    std::lock_guard lk(mu_);
    return game_;
}

Status GameSession::begin(std::shared_ptr<GameProcess> g) {
    std::lock_guard lk(mu_);
    if (game_) return fail("the game is already running");
    game_ = std::move(g);
    from_ = std::chrono::system_clock::now();
    return ok();
}

bool GameSession::end(const std::shared_ptr<GameProcess> &g) {
    std::lock_guard lk(mu_);
    if (game_ != g) return false;
    game_.reset();
    from_ = {};
    return true;
}

std::chrono::system_clock::time_point GameSession::startedAt() const {
    std::lock_guard lk(mu_);
    return from_;
}
