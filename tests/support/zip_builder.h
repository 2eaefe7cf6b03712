// Zip archives and patch packages built by the tests: any entry names (duplicates included), stored or
// Deflate entries, and controlled damage to the central directory or to an entry's data.
#pragma once

#include <string>
#include <vector>

#include "patch/manifest.h"
#include "patch/zip.h"

struct ZipFixtureEntry {
    std::string name;
    std::string data;
    ZipMethod method = ZipMethod::Deflate;
};

// Writes the entries in this order; two entries may share a name. Aborts the test run on failure.
void writeZip(const std::string &path, const std::vector<ZipFixtureEntry> &entries);

// Overwrites the signature of the first central-directory record, so the archive no longer opens.
void damageCentralDirectory(const std::string &zipPath);
// Flips one byte in the middle of the stored data of the first entry named name.
void flipEntryByte(const std::string &zipPath, const std::string &name);

struct PackageFile {
    std::string path;  // manifest path; the entry is "files/" followed by it
    std::string data;
};

// A manifest ("MRF PC Port", no build date, no minimum launcher) listing files with their true sizes and
// digests, in order.
PatchManifest manifestFor(const std::string &version, const std::vector<PackageFile> &files);
// A package: one entry per file ("files/" + path), then "patch.json" holding m.
void writePackage(const std::string &zipPath, const PatchManifest &m, const std::vector<PackageFile> &files,
                  ZipMethod method = ZipMethod::Deflate);
// Shorthand for writePackage(zipPath, manifestFor(version, files), files).
PatchManifest writePackage(const std::string &zipPath, const std::string &version,
                           const std::vector<PackageFile> &files);

std::string sha256Hex(const std::string &data);
