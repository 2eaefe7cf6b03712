// Publishing a patch package as a release of the project's repository, for maintainers: finding a login
// on the machine, the authenticated API calls, creating or updating the release, replacing assets of
// the same name and uploading files with progress. The token is never printed, logged or put into an
// error message, and is sent only to the configured API and upload bases, in a header.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "platform/platform.h"

// A GitHub login: the token and the name of where it came from (shown instead of the token).
struct GithubLogin {
    std::string token;
    std::string source;  // "GITHUB_TOKEN", "GH_TOKEN", "GitHub CLI" or "Git credential manager"
};

// The first login found: the environment variables GITHUB_TOKEN then GH_TOKEN (blank ones skipped), then
// `gh auth token`, then `git credential fill` for the web host. The programs are found through PATH and
// started without a shell; their standard error is not read.
Result<GithubLogin> githubToken();

// One authenticated API call. The outcome: the response's status (0 when no answer arrived) and an
// error for a transport failure or a status of 300 or more ("GitHub METHOD ADDRESS: STATUS MESSAGE").
struct ApiOutcome {
    long status = 0;
    Status result;
};
// request, when given, is sent as the JSON body; out, when given, receives the decoded answer of a
// successful call (left as it is when the answer is not JSON).
ApiOutcome ghAPI(const std::string &token, std::string_view method, const std::string &address,
                 const ojson *request = nullptr, json *out = nullptr);

// The log of a publication: one finished line at a time, without a line break.
using PublishLog = std::function<void(const std::string &line)>;

// Creates or updates the release for version (tag "v" + version without one leading "v") in repo
// (owner/name) and uploads files in order, replacing assets of the same name. Returns the release's web
// address.
Result<std::string> Publish(const PublishLog &log, const std::string &repo, const std::string &version,
                            const std::string &notes, bool prerelease, const std::vector<std::string> &files);

// The tag published for a version: 1.3.0 and v1.3.0 both give v1.3.0.
std::string releaseTag(std::string_view version);

// The body of an upload: passes the file's data through and logs "  uploading NAME  X / Y MB" on the
// first read, at most once a second after that, and when the end is reached.
class progressReader {
public:
    progressReader(platform::File &r, int64_t total, PublishLog say, std::string name)
        : r(r), total(total), say(std::move(say)), name(std::move(name)) {}
    // An ordinary read: the count (0 at the end) or the file's error.
    Result<size_t> Read(std::span<char> buf);

    platform::File &r;
    int64_t total;
    int64_t done = 0;
    std::optional<std::chrono::steady_clock::time_point> last;  // none yet: the first read reports
    PublishLog say;
    std::string name;
};
