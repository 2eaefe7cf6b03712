// Reading the project's releases from the release service: the releases that carry a patch package,
// ordered by version, the newest one for a channel, and downloading a package with progress.
// No request made here sends credentials.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/progress.h"

// One release that carries a patch package, as the launcher lists it (and sends it to the page).
struct ReleaseInfo {
    std::string Tag;          // "tag"
    std::string Name;         // "name"
    std::string Notes;        // "notes"
    bool Prerelease = false;  // "prerelease"
    std::string Published;    // "published": the service's publication time, unchanged
    std::string AssetName;    // "asset_name": the patch package's name
    std::string AssetURL;     // "asset_url": its download address
    int64_t AssetSize = 0;    // "asset_size": its size in bytes
    std::string PageURL;      // "page_url": the release's web page
};
ojson toJson(const ReleaseInfo &r);

// Whether an asset name is that of a patch package: "mrf-port-patch-" ... ".zip", letter case ignored.
bool isPatchAssetName(std::string_view name);

// The releases of repo (owner/name) that carry a patch package, newest version first; drafts never,
// pre-releases only on the channel "prerelease". An empty list is not an error. A raised cancel flag
// ends the request within about a second with "cancelled".
Result<std::vector<ReleaseInfo>> ListReleases(const std::string &repo, const std::string &channel,
                                              const CancelFlag *cancel = nullptr);

// The first release of ListReleases, or an error when there is none.
Result<ReleaseInfo> LatestRelease(const std::string &repo, const std::string &channel,
                                  const CancelFlag *cancel = nullptr);

// Downloads address into dest through "dest.part", renamed over dest once the whole body has arrived.
// expectedSize below 1 means unknown (the response's declared length is used then). Progress
// ("Downloading patch") is reported at most every 150 ms while the size is known. A raised cancel flag
// stops the download within about a second with "cancelled" and removes the part file.
Status DownloadFile(const std::string &address, const std::string &dest, int64_t expectedSize,
                    const ProgressFn &progress, const CancelFlag *cancel = nullptr);

// Decodes the service's release list (exposed for the fuzz target): a JSON list of releases with the
// patch package chosen, drafts and channels not yet applied and not sorted.
struct ServiceRelease {
    ReleaseInfo info;  // asset fields empty when no asset matched
    bool Draft = false;
    bool hasPatch = false;
};
Result<std::vector<ServiceRelease>> decodeReleaseList(std::string_view body);
