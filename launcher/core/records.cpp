/*
 * Maps the launcher's records to and from the JSON its page exchanges, and decides whether an
 * update is offered. Constexpr tables pair JSON keys with members, and the encoder and decoder
 * work from them, so adding a field or renaming a key is a change to a table and not to a
 * function. InstallSpace is the exception, built key by key. Only the install request is also
 * decoded here.
 */
#include "core/records.h"

#include "base/record.h"
#include "patch/version.h"

namespace {

ojson activeRunnerJson(const State &s) {
    return s.ActiveRunner ? toJson(*s.ActiveRunner) : ojson(ojson::value_t::discarded);
}

ojson runnersJson(const State &s) {
    return record::encodeList(
        s.Runners, [](const Runner &r) { return toJson(r); }, record::Rule::omitEmpty);
}

// The "runner" and "runners" rows name functions that take the whole State, because those values
// are built through toJson for a Runner and not read straight from a member.
constexpr auto kStateFields = std::to_array<record::Field<State>>({
    {"launcher_version", &State::LauncherVersion},
    {"install_dir", &State::InstallDir},
    {"default_dir", &State::DefaultDir},
    {"iso_path", &State::IsoPath},
    {"repo", &State::Repo},
    {"channel", &State::Channel},
    {"port_installed", &State::PortInstalled},
    {"game_installed", &State::GameInstalled},
    {"game_error", &State::GameError, record::Rule::omitEmpty},
    {"patch_version", &State::PatchVersion},
    {"patch_date", &State::PatchDate},
    {"patch_notes", &State::PatchNotes},
    {"running", &State::Running},
    {"busy", &State::Busy},
    {"runner", &activeRunnerJson},
    {"runner_error", &State::RunnerError, record::Rule::omitEmpty},
    {"runners", &runnersJson},
    {"runner_choice", &State::RunnerChoice, record::Rule::omitEmpty},
    {"preparing", &State::Preparing, record::Rule::omitZero},
});

// Encoding and decoding both use this table, so the keys written and the keys read cannot drift
// apart.
constexpr auto kInstallRequestFields = std::to_array<record::Field<InstallRequest>>({
    {"iso_path", &InstallRequest::IsoPath},
    {"game_folder", &InstallRequest::GameFolder},
    {"install_dir", &InstallRequest::InstallDir},
    {"patch_from", &InstallRequest::PatchFrom},
    {"patch_file", &InstallRequest::PatchFile},
});

constexpr auto kUpdateInfoFields = std::to_array<record::Field<UpdateInfo>>({
    {"installed", &UpdateInfo::Installed},
    {"latest", &UpdateInfo::Latest},
    {"available", &UpdateInfo::Available},
    {"notes", &UpdateInfo::Notes},
    {"page_url", &UpdateInfo::PageURL},
    {"size_mb", &UpdateInfo::SizeMB},
    {"prerelease", &UpdateInfo::Prerelease},
    {"channel", &UpdateInfo::Channel},
});

}  // namespace

ojson toJson(const State &s) {
    return record::encode(s, kStateFields);
}

Result<InstallRequest> installRequestFromJson(const json &j) {
    if (!j.is_object()) return fail("the install request must be an object");
    InstallRequest r;
    // The decoder fills r in place; when it refuses a member, the partly filled r is dropped and
    // the caller gets just the error.
    if (Status s =
            record::decode(j, r, kInstallRequestFields, record::WrongType::refuse, "install request: ");
        !s)
        return std::unexpected(s.error());
    return r;
}

ojson toJson(const InstallRequest &r) {
    return record::encode(r, kInstallRequestFields);
}

ojson toJson(const InstallSpace &s) {
    ojson j = ojson::object();
    j["needed"] = s.Needed;
    j["free"] = s.Free;
    j["folder"] = s.Folder;
    return j;
}

ojson toJson(const UpdateInfo &u) {
    return record::encode(u, kUpdateInfoFields);
}

bool updateAvailable(const std::string &installed, const std::string &latest, bool latestIsPrerelease,
                     const std::string &channel) {
    // Without an installed patch there is nothing to compare, so the latest one is offered
    // whatever the channel.
    if (installed.empty()) return true;
    // With "1.2.0-beta" installed and stable "1.1.0" the latest, cmp is negative: offered on the
    // "release" channel, not on another.
    int cmp = CompareVersions(latest, installed);
    if (cmp > 0) return true;
    // On the release channel a stable release that differs from an installed pre-release is offered,
    // even when it is lower: the way back to stable.
    return channel == "release" && installed.find('-') != std::string::npos && !latestIsPrerelease &&
           cmp != 0;
}
