/*
 * Stores a replaced patch's record as its ordinary manifest JSON plus extra members, so reading it
 * back takes two passes: the installed-manifest reader, then a second parse for the extras.
 */
#include "patch/backup.h"

#include "base/format.h"
#include "base/json.h"
#include "base/paths.h"
#include "platform/platform.h"

std::string BackupName(std::string_view version) {
    std::string name = baseName(version);
    // These names would point at the backup root or outside it; "../1.2" gives "1.2", while ".."
    // gives "unnamed".
    if (name == "." || name == ".." || name == "/" || name.empty()) return "unnamed";
    return name;
}

std::string BackupFolder(const std::string &installDir, std::string_view version) {
    return joinPath(joinPath(installDir, std::string(kBackupDir)), BackupName(version));
}

bool IsRecordPath(std::string_view rel) {
    return equalsFoldAscii(rel, kInstalledJson);
}

Status WriteBackupRecord(const std::string &folder, const PatchManifest &replaced,
                         std::string_view replacedBy, bool spent) {
    // With exceptions off, a parse failure comes back as a discarded value, tested next.
    ojson record = ojson::parse(EncodeManifest(replaced), nullptr, false);
    if (record.is_discarded()) return fail("cannot encode the record of patch {}", replaced.Version);
    record["replaced_by"] = std::string(replacedBy);
    if (spent) record["spent"] = true;
    if (auto s = platform::createDirs(folder); !s) return s;
    return platform::writeFileAtomic(joinPath(folder, kInstalledJson), record.dump(2));
}

std::optional<BackupRecord> ReadBackupRecord(const std::string &folder) {
    auto m = ReadInstalledManifest(folder);
    if (!m) return std::nullopt;
    auto text = platform::readFile(joinPath(folder, kInstalledJson));
    if (!text) return std::nullopt;
    auto doc = parseFirstJson(*text);
    if (!doc || !doc->is_object()) return std::nullopt;
    // This member is required: a plain installed record without it is not accepted as a backup.
    const json *by = findMemberFold(*doc, "replaced_by");
    if (!by || !by->is_string()) return std::nullopt;
    // Optional, since it is written only when true; absent or non-boolean reads as false.
    const json *spent = findMemberFold(*doc, "spent");
    return BackupRecord{std::move(*m), by->get<std::string>(),
                        spent && spent->is_boolean() && spent->get<bool>()};
}
