#include "core/records.h"

#include "patch/version.h"

ojson toJson(const State &s) {
    ojson j = ojson::object();
    j["launcher_version"] = s.LauncherVersion;
    j["install_dir"] = s.InstallDir;
    j["default_dir"] = s.DefaultDir;
    j["iso_path"] = s.IsoPath;
    j["repo"] = s.Repo;
    j["channel"] = s.Channel;
    j["port_installed"] = s.PortInstalled;
    j["game_installed"] = s.GameInstalled;
    if (!s.GameError.empty()) j["game_error"] = s.GameError;
    j["patch_version"] = s.PatchVersion;
    j["patch_date"] = s.PatchDate;
    j["patch_notes"] = s.PatchNotes;
    j["running"] = s.Running;
    j["busy"] = s.Busy;
    return j;
}

Result<InstallRequest> installRequestFromJson(const json &j) {
    if (!j.is_object()) return fail("the install request must be an object");
    InstallRequest r;
    struct Member {
        std::string_view key;
        std::string InstallRequest::*field;
    };
    for (auto [key, field] :
         {Member{"iso_path", &InstallRequest::IsoPath}, Member{"game_folder", &InstallRequest::GameFolder},
          Member{"install_dir", &InstallRequest::InstallDir},
          Member{"patch_from", &InstallRequest::PatchFrom},
          Member{"patch_file", &InstallRequest::PatchFile}}) {
        const json *m = findMemberFold(j, key);
        if (!m || m->is_null()) continue;
        if (!m->is_string()) return fail("install request: {} must be a string", key);
        r.*field = m->get<std::string>();
    }
    return r;
}

ojson toJson(const InstallRequest &r) {
    ojson j = ojson::object();
    j["iso_path"] = r.IsoPath;
    j["game_folder"] = r.GameFolder;
    j["install_dir"] = r.InstallDir;
    j["patch_from"] = r.PatchFrom;
    j["patch_file"] = r.PatchFile;
    return j;
}

ojson toJson(const UpdateInfo &u) {
    ojson j = ojson::object();
    j["installed"] = u.Installed;
    j["latest"] = u.Latest;
    j["available"] = u.Available;
    j["notes"] = u.Notes;
    j["page_url"] = u.PageURL;
    j["size_mb"] = u.SizeMB;
    j["prerelease"] = u.Prerelease;
    j["channel"] = u.Channel;
    return j;
}

bool updateAvailable(const std::string &installed, const std::string &latest, bool latestIsPrerelease,
                     const std::string &channel) {
    if (installed.empty()) return true;
    int cmp = CompareVersions(latest, installed);
    if (cmp > 0) return true;
    // On the release channel a stable release that differs from an installed pre-release is offered,
    // even when it is lower: the way back to stable.
    return channel == "release" && installed.find('-') != std::string::npos && !latestIsPrerelease &&
           cmp != 0;
}
