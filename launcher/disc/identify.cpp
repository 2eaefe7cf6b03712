/*
 * Tells whether a disc image or a folder holds the game, and measures an image's game files.
 * InspectISO walks the image's directory tables once, ticking off the required files, summing the
 * sizes and noting where default.xex lies, then streams that entry through XexTitleID.
 * ValidateGameFolder puts the same two questions to a folder, and CheckInstalledGame runs it on an
 * install's game folder before looking for the search path file. No state outlives a call.
 */
#include "disc/identify.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <vector>

#include "base/fold.h"
#include "base/format.h"
#include "base/paths.h"
#include "base/record.h"
#include "disc/xex.h"
#include "disc/xiso.h"
#include "platform/platform.h"

ojson isoInfoJson(const IsoInfo &info) {
    static constexpr auto kFields = std::to_array<record::Field<IsoInfo>>({
        {"path", &IsoInfo::Path},
        {"size_gb", &IsoInfo::SizeGB},
        {"files", &IsoInfo::Files},
        {"total_gb", &IsoInfo::TotalGB},
        {"title_id", &IsoInfo::TitleID},
        {"partition", &IsoInfo::Partition},
    });
    return record::encode(info, kFields);
}

Result<IsoInfo> InspectISO(const std::string &path) {
    if (trimSpace(path).empty()) return fail("no ISO selected");
    auto st = platform::statPath(path);
    if (!st) {
        if (st.error().kind == ErrorKind::NotFound) return fail("the ISO file no longer exists: {}", path);
        return fail("cannot read the ISO: {}", st.error().message);
    }
    if (st->isDir) return fail("that is a folder, not an .iso file (choose \"Extracted folder\" instead)");
    // The result waits unchecked until the size test, which words its refusal by it: a small text
    // file is no disc image, a small file with a volume in it is too small.
    auto iso = OpenXISO(path);
    if (st->size < uint64_t(kMinImageBytes)) {
        // A file with no disc file system at all is named for what it is, not for its size.
        if (!iso) return fail("{} is not an Xbox 360 disc image", baseName(path));
        return fail("the file is too small to be a game disc ({})", gigabytes(st->size));
    }

    if (!iso)
        return fail(
            "{}. Make sure this is a 1:1 Xbox 360 disc image (.iso), not a PC/PS3 image or a compressed "
            "archive",
            iso.error().message);
    // The image closes itself on every path (File's destructor); a close error of a read-only file says
    // nothing about the image.

    IsoInfo info;
    info.Path = path;
    info.SizeGB = gigabytes(uint64_t(iso->size));
    info.Partition = hex0x(uint64_t(iso->base));

    // Only hits on the required paths are kept, so memory stays the same however many entries there are.
    constexpr size_t kRequired = std::size(kRequiredGameFiles);
    // Runs parallel to kRequiredGameFiles. Those names are compared with folded paths, so they
    // must be written in folded form to match at all.
    std::array<bool, kRequired> seen{};
    std::optional<XEntry> xex;  // the first entry named default.xex in any letter case
    uint64_t total = 0;
    auto walked = iso->walk([&](const std::string &p, uint32_t sector, uint32_t size, bool dir) -> Status {
        const std::string folded = foldCase(p);
        for (size_t i = 0; i < kRequired; ++i)
            seen[i] = seen[i] || folded == kRequiredGameFiles[i];
        if (!xex && folded == "default.xex") xex = XEntry{p, sector, size, dir};
        // With files of 100 and 50 bytes and one of 30 under "$SystemUpdate", Files ends at 2 and
        // total at 150. The sum is kept in 64 bits because a single size can already fill 32.
        if (!dir && !skipDisc(p)) {
            ++info.Files;
            total += size;
        }
        return ok();
    });
    // The visitor never fails, so an error here comes from the image's own tables.
    if (!walked) return fail("the disc image is damaged: {}", walked.error().message);
    info.TotalGB = gigabytes(total);
    info.TotalBytes = total;

    for (size_t i = 0; i < kRequired; ++i) {
        std::string_view req = kRequiredGameFiles[i];
        if (!seen[i]) return fail("this disc does not contain {} - it is not Marrowfall (Xbox 360)", req);
    }

    // The loop has already refused an image without this name; the test keeps the dereference
    // below valid even if the required list changes.
    if (!xex) return fail("this disc does not contain default.xex - it is not Marrowfall (Xbox 360)");
    // The stream reads through iso's file, so iso must stay open until the title ID is known.
    auto stream = iso->Reader(*xex);
    if (!stream) return std::unexpected(stream.error());
    auto id = XexTitleID([&](std::span<char> b) { return stream->read(b); });
    if (!id) return std::unexpected(id.error());
    info.TitleID = hex8(*id);
    if (*id != kMarrowfallTitleID)
        return fail("this is a different Xbox 360 game (title ID {}); Marrowfall is {}", hex8(*id),
                    hex8(kMarrowfallTitleID));
    (void)iso->Close();
    return info;
}

// Sums by the same rule as InspectISO, so an accepted image gives its TotalBytes here; the game
// itself is not identified.
Result<uint64_t> GameFilesBytes(const std::string &image) {
    auto iso = OpenXISO(image);
    if (!iso) return std::unexpected(iso.error());
    uint64_t total = 0;
    auto walked = iso->walk([&](const std::string &p, uint32_t, uint32_t size, bool dir) -> Status {
        if (!dir && !skipDisc(p)) total += size;
        return ok();
    });
    if (!walked) return std::unexpected(walked.error());
    return total;
}

Status CheckInstalledGame(const std::string &installDir) {
    const std::string gameDir = platform::foldedPath(installDir, "game");
    auto st = platform::statPath(gameDir);
    if (!st || !st->isDir) return fail("the game files are not installed yet - open Install first");
    Status s = ValidateGameFolder(gameDir);
    // Launch rewrites the search path file from its first backup, so either of the two will do.
    if (s && platform::resolveFold(gameDir, kGameInfoPath).empty() &&
        platform::resolveFold(gameDir, std::string(kGameInfoPath) + ".orig").empty())
        s = fail("missing {} in {}", kGameInfoPath, gameDir);
    if (!s)
        return wrap(s.error(),
                    "game files are missing or incomplete ({}) - run Install again from your disc image or "
                    "game folder to repair them",
                    s.error().message);
    return ok();
}

Status ValidateGameFolder(const std::string &dir) {
    for (std::string_view req : kRequiredGameFiles) {
        // The exact spelling is tried first, and the lookup that ignores letter case only when
        // that fails. Presence is enough here; no content is read.
        if (!platform::statPath(joinPath(dir, req)) && platform::resolveFold(dir, req).empty())
            return fail("missing {} in {}", req, dir);
    }
    std::string xexPath = joinPath(dir, "default.xex");
    auto f = platform::File::openRead(xexPath);
    // Only a missing file leads to the second lookup; another failure, such as denied access, is
    // returned as it is. When the lookup finds nothing, the first error stands.
    if (!f && f.error().kind == ErrorKind::NotFound) {
        // Folders copied from a case-insensitive file system may store the name in other letters.
        if (std::string folded = platform::resolveFold(dir, "default.xex"); !folded.empty())
            f = platform::File::openRead(folded);
    }
    if (!f) return std::unexpected(f.error());
    auto id = XexTitleID([&](std::span<char> b) { return f->read(b); });
    if (!id) return std::unexpected(id.error());
    if (*id != kMarrowfallTitleID) return fail("default.xex is a different game (title ID {})", hex8(*id));
    return ok();
}
