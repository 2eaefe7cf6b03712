// VPK archives, the engine's package format in which PC mods are often published: a single file, or a
// directory file ending in "_dir.vpk" with numbered data parts beside it. This module reads the directory
// tree and unpacks every file of an archive into a mod folder. All numbers in a VPK are little-endian.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/progress.h"

inline constexpr uint32_t kVpkSignature = 0x55AA1234;
// The archive index of data stored in the directory file itself, after the tree.
inline constexpr uint16_t kVpkDirIndex = 0x7FFF;
inline constexpr size_t kVpkEntryRecordSize = 18;

// One file of the directory tree.
struct VPKEntry {
    std::string path;  // name.ext below dir/, "/"-separated, as built (not cleaned)
    uint32_t crc = 0;  // not verified
    uint16_t archiveIndex = 0;
    uint32_t offset =
        0;  // of the rest of the data within its part (or the data section of the directory file)
    uint32_t length = 0;       // of the rest; 0 when the preload bytes are the whole file
    std::string_view preload;  // the file's first bytes, stored inside the tree
};

// Walks a directory tree (the TreeSize bytes after the header), calling fn for each file in tree order.
// An error from fn stops the walk and is returned. A record or preload cut off by the end of the tree is
// an error; a string cut off by it ends the walk quietly.
Status walkVPKTree(std::string_view tree, const std::function<Status(const VPKEntry &)> &fn);

// Where an entry goes below the mod folder: the cleaned relative path, or the error "VPK entry escapes
// the mod folder: %s" for an entry that would leave it or names the folder itself.
Result<std::string> vpkOutputPath(const VPKEntry &e);

// Unpacks every file of the VPK at vpkPath into destDir (which exists) and returns how many files were
// written. Data parts of a "_dir.vpk" are found beside it as NAME_000.vpk, NAME_001.vpk, ... and each is
// opened once. On an error, files written before it stay; the caller removes the folder. A raised cancel
// flag stops it between two files with "cancelled".
Result<int> ExtractVPK(const std::string &vpkPath, const std::string &destDir,
                       const CancelFlag *cancel = nullptr);

// One file of an archive read by position: the directory file or a numbered data part.
class VPKPart {
public:
    virtual ~VPKPart() = default;
    virtual uint64_t size() const = 0;
    // Up to buf.size() bytes at offset; fewer only at the end.
    virtual Result<size_t> readAt(std::span<char> buf, uint64_t offset) const = 0;
};

// Where an extraction reads and writes: ExtractVPK's files on disk, or bytes in memory (the fuzz target
// reaches the reading steps without a disk).
struct VPKIO {
    const VPKPart *dir = nullptr;                                 // the directory file
    std::function<Result<const VPKPart *>(uint16_t index)> part;  // a numbered part, opened once
    std::function<Status(const std::string &rel, std::string_view data)> write;  // one file below the mod
};
// ExtractVPK's steps over io: the header and tree of io.dir, every entry's data, each handed to io.write
// with its cleaned relative path (vpkOutputPath). The number of files, as ExtractVPK.
Result<int> extractVPKFrom(const VPKIO &io, const CancelFlag *cancel = nullptr);
