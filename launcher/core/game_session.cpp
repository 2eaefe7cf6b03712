/*
 * One mutex guards the game, its folder lock and its start time: begin sets all three and end
 * clears them together, so no call sees a half-changed session.
 */
#include "core/game_session.h"

#include <utility>

#include "platform/platform.h"

bool GameSession::running() const {
    std::lock_guard lk(mu_);
    return game_ != nullptr;
}

std::shared_ptr<GameProcess> GameSession::current() const {
    std::lock_guard lk(mu_);
    return game_;
}

Status GameSession::begin(std::shared_ptr<GameProcess> g, std::shared_ptr<void> folderLock) {
    std::lock_guard lk(mu_);
    if (game_) return fail("the game is already running");
    game_ = std::move(g);
    lock_ = std::move(folderLock);
    from_ = std::chrono::system_clock::now();
    return ok();
}

bool GameSession::end(const std::shared_ptr<GameProcess> &g) {
    std::lock_guard lk(mu_);
    // A late call for an earlier game must not clear its successor. With no game running, a null g
    // matches and returns true.
    if (game_ != g) return false;
    game_.reset();
    lock_.reset();
    from_ = {};
    return true;
}

std::shared_ptr<void> GameSession::folderLock(const std::string &dir) const {
    std::lock_guard lk(mu_);
    if (!game_ || !lock_) return nullptr;
    // Equal text spares the file lookup; sameFile accepts another spelling of the same folder.
    if (game_->installDir != dir && !platform::sameFile(game_->installDir, dir)) return nullptr;
    return lock_;
}

std::chrono::system_clock::time_point GameSession::startedAt() const {
    std::lock_guard lk(mu_);
    return from_;
}
