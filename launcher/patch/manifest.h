// The patch package and its manifest: PatchManifest and PatchFile, their JSON form ("patch.json" inside a
// package, "installed.json" in an install folder), and the cleaning of the paths a manifest lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "patch/zip.h"
#include "platform/platform.h"

struct PatchFile {
    std::string Path;    // relative to the install folder, "/" between folders
    int64_t Size = 0;    // exact length in bytes
    std::string SHA256;  // 64 hexadecimal digits; compared without regard to case
};

struct PatchManifest {
    std::string Name;
    std::string Version;
    std::string BuildDate;  // RFC 3339 to the second with the zone offset; may be empty in a package
    std::string MinLauncher;
    std::string Notes;
    std::vector<PatchFile> Files;  // in installation order
};

// The name of the manifest entry of a package and of the installed record.
inline constexpr std::string_view kPatchJson = "patch.json";
inline constexpr std::string_view kInstalledJson = "installed.json";
// Package entries holding file data are named this prefix followed by the cleaned path.
inline constexpr std::string_view kFilesPrefix = "files/";

// The bytes the manifest's files hold together (sizes below zero count nothing).
uint64_t PatchBytes(const PatchManifest &m);

// Decodes the first JSON value of text into a manifest: keys matched without regard to letter case (the
// last of several matching keys wins), unknown keys ignored, null taken as absent, a value of the wrong
// type an error. Nothing after the first value is read. The error carries the reason only.
Result<PatchManifest> DecodeManifest(std::string_view text);
// All keys in record order, two spaces per level, no final line break.
std::string EncodeManifest(const PatchManifest &m);

// Opens the package at zipPath, failing with "not a valid patch file (...)".
Result<ZipReader> openPatchPackage(const std::string &zipPath);
// Reads and checks the manifest of the package at zipPath (not its files, paths or digests).
Result<PatchManifest> ReadPatchManifest(const std::string &zipPath);
// The same for a package already open.
Result<PatchManifest> ReadPatchManifest(const ZipReader &zip);
// The manifest recorded in installDir/installed.json; nothing when it is missing, unreadable or invalid.
std::optional<PatchManifest> ReadInstalledManifest(const std::string &installDir);

// The cleaned relative form of a manifest path, with "/" between folders, or "unsafe path in patch:
// <path>" when it is absolute, begins with "..", holds a ":" anywhere or names no file at all. Both "/"
// and "\" separate folders, as on Windows, so sub\x.dll means sub/x.dll and \\server\share\x.dll is
// absolute: a package installs alike on every platform.
Result<std::string> safeRel(std::string_view manifestPath);

// The digest of a file and its length, read in chunks.
using platform::FileDigest;
Result<FileDigest> sha256File(const std::string &path);
