/*
 * Turns the platform's outcomes (error, taken, held) into either a held lock or an error, and can
 * wrap that lock for sharing.
 */
#include "core/install_lock.h"

Result<platform::FolderLock> lockInstallFolder(const std::string &dir) {
    auto lock = platform::lockFolder(dir, kInstallLockName);
    if (!lock) return wrap(lock.error(), "cannot lock the install folder: {}", lock.error().message);
    if (!lock->held()) return fail("{}", kInstallFolderBusy);
    return std::move(*lock);
}

Result<std::shared_ptr<void>> claimInstallFolder(const std::string &dir) {
    auto lock = lockInstallFolder(dir);
    if (!lock) return std::unexpected(lock.error());
    // The void pointer still destroys a FolderLock when its last copy goes.
    return std::make_shared<platform::FolderLock>(std::move(*lock));
}
