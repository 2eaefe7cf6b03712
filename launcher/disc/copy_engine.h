// Game file extraction and copy: every game file of a disc image (ExtractISO) or of a folder (copyTree)
// into a destination folder, restartably (files already present with the right size are kept), with a
// free-space test first, throttled progress, a cancel flag tested between files, and each file written
// under "NAME.part" and renamed when complete. copyFile and freeBytes serve the mods too.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "base/progress.h"

// Bytes free to the calling user on the volume of path, or of its nearest existing ancestor.
Result<uint64_t> freeBytes(const std::string &path);
// The same, with the existing folder where the free space was measured.
struct FreeSpace {
    std::string folder;
    uint64_t bytes = 0;
};
Result<FreeSpace> freeSpaceFor(const std::string &path);

// What the copies ask of their surroundings; tests replace them. Empty members take the real ones.
struct CopyHooks {
    std::function<Result<uint64_t>(const std::string &path)> freeSpace;  // freeBytes
    std::function<std::chrono::steady_clock::time_point()> now;          // the steady clock (progress)
    // Files copied at once, each thread taking the next file in order; 0 is the system's measured choice
    // (platform::copyWorkers). Many small files cost the file system more than their bytes, and the
    // copies overlap that.
    unsigned workers = 0;
    // When set, every file in place at the end (copied now, or kept from an earlier run) is read back
    // once complete, from the page cache while it is fresh, and its size and SHA-256 handed here with its
    // "/"-separated path below the target; calls come from the copying threads, one at a time.
    std::function<void(const std::string &rel, uint64_t size, const std::string &sha256)> digested;
};

// What an extraction keeps free beyond the size of the files it writes.
constexpr uint64_t kExtractMargin = 512ull << 20;

// Extracts every game file of the image (no folders, nothing of the excluded system update folder) into
// dest. Needs the total size plus 512 MiB free. Reports "Extracting game files" progress at most every
// 120 ms and once at the end, each with the bytes done and the total; once cancel is set, the files
// under way stop at their next chunk (their ".part" files removed) and no other starts ("cancelled"). After a
// failure the files under way finish too; the earliest failed file's error is the answer. An image inside
// dest (links resolved) is refused before anything is written.
Status ExtractISO(const std::string &image, const std::string &dest, const CancelFlag &cancel,
                  const ProgressFn &progress, const CopyHooks &hooks = {});

// Copies every regular file below src into dest (relative paths kept; empty folders are not reproduced;
// links to files are followed, other special files skipped). Needs the total size free. Reports "Copying
// game files" progress (with bytes) at most every 120 ms, also within a large file; cancel and failures
// end it as in ExtractISO. A dest inside
// src, or src inside dest (links resolved), is refused before anything is copied.
Status copyTree(const std::string &src, const std::string &dest, const CancelFlag &cancel,
                const ProgressFn &progress, const CopyHooks &hooks = {});

// The refusals of ExtractISO and copyTree for a source and a target that overlap (links resolved), for
// callers that make folders before the copy starts: they check first, so that nothing is made.
Status checkExtractTarget(const std::string &image, const std::string &dest);
Status checkCopyTarget(const std::string &src, const std::string &dest);

// Copies one file through "dest.part", renamed to dest when complete; a failed copy removes the ".part"
// file. Times and attributes are not carried over. File data moves as platform::setCopyMethod says.
Status copyFile(const std::string &src, const std::string &dest);
