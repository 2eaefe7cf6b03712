/*
 * Publishes files as assets of a GitHub release. Publish checks the repository name, files and
 * notes locally, finds a login, looks the release up by its tag, creates or updates it, and then
 * replaces and uploads the files one after another. JSON requests go through ghAPI, which sends
 * the login only to addresses under the API base; uploads go straight to httpFetch, with
 * progressReader feeding and counting the bytes. Once a login is known, Publish passes its log
 * lines and errors through the redaction helpers.
 */
#include "release/publish.h"

#include "base/format.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "platform/platform.h"
#include "release/endpoints.h"
#include "release/http.h"

namespace {

constexpr double kMiB = 1048576.0;
constexpr auto kUploadReportEvery = std::chrono::seconds(1);
// A credential manager may ask the user to log in; it gets a while, but never forever.
constexpr auto kLoginProgramLimit = std::chrono::seconds(120);

const char *kNoLogin =
    "no GitHub login found. Do one of: set GITHUB_TOKEN to a token with \"Contents: write\" on the repo, run "
    "`gh auth login`, or push to the repo once with git so its credential manager has a login";

// The token never appears in what we print or return, even when a server echoes it back.
std::string redact(std::string text, const std::string &token) {
    // An empty token would be found at every position and the loop below would not end. The search
    // resumes 3 characters on, just behind the "***" it has written.
    if (token.empty()) return text;
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + 3))
        text.replace(at, token.size(), "***");
    return text;
}

// Works down the whole chain of causes, since any of them may quote a server's answer. The causes
// are shared and const, so each one is rebuilt instead of changed in place.
Error redacted(const Error &e, const std::string &token) {
    Error out = e;
    out.message = redact(e.message, token);
    if (e.cause) out.cause = std::make_shared<const Error>(redacted(*e.cause, token));
    return out;
}

// Percent-encodes everything but the unreserved characters: safe as a path segment and a query value.
std::string escapeComponent(std::string_view s) {
    std::string out;
    // Bytes are read as unsigned so that those above 0x7F print as two hex digits. "a+b" becomes
    // "a%2Bb", and a two-byte UTF-8 character becomes two escapes.
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~')
            out.push_back(char(c));
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// A token is sent in a header line: it may hold only visible ASCII characters.
bool usableToken(std::string_view token) {
    // A line break in the token would end the Authorization line and start another header. An
    // empty token passes, so callers test for that themselves.
    for (unsigned char c : token)
        if (c <= 0x20 || c >= 0x7F) return false;
    return true;
}

// The error names where the login came from but not the token itself.
Result<GithubLogin> checked(GithubLogin login) {
    if (!usableToken(login.token))
        return fail("the GitHub login from {} cannot be used: it holds spaces or control characters",
                    login.source);
    return login;
}

struct ReleaseRecord {
    int64_t ID = 0;
    std::string HTMLURL;
    bool Prerelease = false;
    struct Asset {
        int64_t ID = 0;
        std::string Name;
    };
    std::vector<Asset> Assets;
};

// Fills what it can: members of another type are left at their zero value.
ReleaseRecord decodeRecord(const json &j) {
    ReleaseRecord r;
    auto integer = [](const json *v, int64_t &out) {
        if (v && v->is_number_integer()) out = v->get<int64_t>();
    };
    integer(findMemberFold(j, "id"), r.ID);
    if (const json *v = findMemberFold(j, "html_url"); v && v->is_string()) r.HTMLURL = v->get<std::string>();
    if (const json *v = findMemberFold(j, "prerelease"); v && v->is_boolean()) r.Prerelease = v->get<bool>();
    if (const json *assets = findMemberFold(j, "assets"); assets && assets->is_array()) {
        // An entry without a readable id or name is still added, with 0 or an empty string in that
        // place.
        for (const json &a : *assets) {
            ReleaseRecord::Asset asset;
            integer(findMemberFold(a, "id"), asset.ID);
            if (const json *v = findMemberFold(a, "name"); v && v->is_string())
                asset.Name = v->get<std::string>();
            r.Assets.push_back(std::move(asset));
        }
    }
    return r;
}

// Opening the file shows that it can be read, which its type alone does not. The handle is not
// kept; Publish opens the file again when its turn comes.
Status checkUploadable(const std::string &path) {
    auto info = platform::statPath(path);
    if (!info) return std::unexpected(info.error());
    if (!info->isRegular) return fail("{} is not a file", quote(path));
    auto f = platform::File::openRead(path);
    if (!f) return std::unexpected(f.error());
    return ok();
}

}  // namespace

// Tries the environment variables, then the GitHub CLI, then git's stored credentials; the first
// non-empty token decides. If that token is unusable, the call fails and no later source is tried.
// A variable holding only blanks counts as not set.
Result<GithubLogin> githubToken() {
    for (const char *var : {"GITHUB_TOKEN", "GH_TOKEN"}) {
        const char *v = std::getenv(var);
        if (!v) continue;
        std::string token = trimSpace(v);
        if (!token.empty()) return checked({token, var});
    }

    platform::CaptureOptions gh;
    gh.timeout = kLoginProgramLimit;
    // A program that cannot be started, or that ends with a non-zero status, is no error here; the
    // search moves on to the next source.
    if (auto out = platform::runCaptured("gh", {"auth", "token"}, gh); out && out->status == 0) {
        std::string token = trimSpace(out->out);
        if (!token.empty()) return checked({token, "GitHub CLI"});
    }

    platform::CaptureOptions git;
    // git reads key=value lines and takes the blank line as the end of the description.
    git.input = "protocol=https\nhost=" + webHostName() + "\n\n";
    git.env = {{"GIT_TERMINAL_PROMPT", "0"}};  // answer from stored logins only, never wait on a prompt
    git.timeout = kLoginProgramLimit;
    if (auto out = platform::runCaptured("git", {"credential", "fill"}, git); out && out->status == 0) {
        std::string_view text = out->out;
        while (!text.empty()) {
            auto nl = text.find('\n');
            // The last line may lack a line break: nl is then npos, the line takes all that is
            // left, and text becomes empty, which ends the loop.
            std::string_view line = text.substr(0, nl);
            text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
            if (!line.starts_with("password=")) continue;
            std::string token = trimSpace(line.substr(9));
            if (!token.empty()) return checked({token, "Git credential manager"});
        }
    }
    return fail("{}", kNoLogin);
}

// The returned status is 0 when no answer was received, so callers can tell that from an HTTP
// error. A status of 300 or more comes back together with an error, which lets Publish treat 404
// as "no such release".
ApiOutcome ghAPI(const std::string &token, std::string_view method, const std::string &address,
                 const ojson *request, json *out) {
    auto ep = serviceEndpoints();
    if (!ep) return {0, std::unexpected(ep.error())};
    // The slash matters: without it, a host whose name merely begins with the API host's name
    // would pass and receive the token.
    if (!address.starts_with(ep->apiBase + "/"))
        return {0, fail("refusing to send the GitHub login to {}: it is not under {}", quote(address),
                        ep->apiBase)};

    HttpRequest req;
    req.method = std::string(method);
    req.url = address;
    req.headers = {"Authorization: Bearer " + token, "Accept: application/vnd.github+json",
                   "X-GitHub-Api-Version: 2022-11-28"};
    if (request) {
        // With the replace handler, invalid UTF-8 is substituted; the default handler would throw
        // an exception instead.
        req.body = request->dump(-1, ' ', false, ojson::error_handler_t::replace);
        req.headers.push_back("Content-Type: application/json");
    }
    auto resp = httpFetch(req);
    if (!resp) return {0, std::unexpected(redacted(resp.error(), token))};
    if (resp->status < 300) {
        if (out) {
            // A body that is not JSON leaves *out as the caller set it and still counts as
            // success, since the status alone decides. An empty answer to a DELETE is such a case.
            if (auto j = parseJson(resp->body)) *out = std::move(*j);
        }
        return {resp->status, ok()};
    }
    std::string message;
    if (auto j = parseJson(resp->body); j && j->is_object())
        if (const json *m = findMemberFold(*j, "message"); m && m->is_string())
            message = m->get<std::string>();
    return {resp->status,
            std::unexpected(Error{
                redact(fmt::format("GitHub {} {}: {} {}", method, address, resp->statusLine, message), token),
                {}})};
}

std::string releaseTag(std::string_view version) {
    // Makes "1.2" and "v1.2" the same tag, "v1.2". Only one leading v is removed, so "vv1" stays
    // "vv1".
    if (version.starts_with('v')) version.remove_prefix(1);
    return "v" + std::string(version);
}

Result<size_t> progressReader::Read(std::span<char> buf) {
    // Limits the read to the size announced for the upload, even if the file has grown since. With
    // a total of 100 and 90 done, a 64-byte buffer is cut to 10; once all is sent, the buffer is
    // empty and the source is not read.
    int64_t left = total - done;
    if (left <= 0)
        buf = {};
    else if (int64_t(buf.size()) > left)
        buf = buf.first(size_t(left));
    size_t n = 0;
    if (!buf.empty()) {
        auto got = r.read(buf);
        if (!got) return std::unexpected(got.error());
        n = *got;
    }
    done += int64_t(n);
    auto now = std::chrono::steady_clock::now();
    // The end of the data: the declared size is reached, or the file ends early. A read after the end has
    // nothing new to report.
    bool atEnd = n > 0 ? done >= total : done < total;
    // Suppresses a second final line when the body is asked for more after its end. An empty file
    // has n, done and total at 0 on its first read, but last is not set yet, so it still gets its
    // one line.
    bool nothingNew = n == 0 && done >= total && last;
    // Reports the first read, then at most about one per second, and the end in any case, so that
    // the last line shows the final count.
    if (!nothingNew && (!last || now - *last > kUploadReportEvery || atEnd)) {
        last = now;
        if (say)
            say(fmt::format("  uploading {}  {:.1f} / {:.1f} MB", name, double(done) / kMiB,
                            double(total) / kMiB));
    }
    return n;
}

// Returns the address of the release page. Steps are not undone on failure: if the second file
// fails, the release and the first file stay, and a new run finds the release by its tag and
// replaces that file.
Result<std::string> Publish(const PublishLog &log, const std::string &repo, const std::string &version,
                            const std::string &notes, bool prerelease,
                            const std::vector<std::string> &files) {
    if (Status s = checkRepository(repo); !s) return std::unexpected(s.error());
    auto ep = serviceEndpoints();
    if (!ep) return std::unexpected(ep.error());
    // Every file must be there before anything changes on the service.
    for (const std::string &path : files)
        if (Status s = checkUploadable(path); !s) return std::unexpected(s.error());
    // The notes travel inside a JSON text, which only UTF-8 can be.
    if (!isUtf8(notes)) return fail("the release notes are not UTF-8 text; save them as UTF-8 and try again");

    auto login = githubToken();
    if (!login) return std::unexpected(login.error());
    const std::string &token = login->token;
    // The single way to the log: it works without a log function and hides the token. It is also
    // handed to progressReader, so file names in progress lines pass through it.
    auto say = [&](const std::string &line) {
        if (log) log(redact(line, token));
    };
    auto failed = [&](const Error &e) { return std::unexpected(redacted(e, token)); };
    say(fmt::format("GitHub login: {}", login->source));

    const std::string tag = releaseTag(version);
    const std::string base = ep->apiBase + "/repos/" + repo;
    json answer;
    // The tag is escaped because it becomes one path segment; a slash in a version would otherwise
    // change the path.
    ApiOutcome look = ghAPI(token, "GET", base + "/releases/tags/" + escapeComponent(tag), nullptr, &answer);
    ReleaseRecord rel;
    if (look.status == 404) {
        say(fmt::format("Creating {} {} on {}/{}", prerelease ? "pre-release" : "release", tag, ep->webHost,
                        repo));
        ojson body = ojson::object();
        body["body"] = notes;
        // GitHub's API takes make_latest as a string, not as a boolean, unlike prerelease below.
        body["make_latest"] = prerelease ? "false" : "true";
        body["name"] = "MRF PC Port " + tag + (prerelease ? " (pre-release)" : "");
        body["prerelease"] = prerelease;
        body["tag_name"] = tag;
        json created;
        ApiOutcome c = ghAPI(token, "POST", base + "/releases", &body, &created);
        if (!c.result) return failed(c.result.error());
        rel = decodeRecord(created);
    } else if (!look.result) {
        // These two statuses point at the login, so advice on the needed permission is added and
        // the original error is kept as the cause.
        if (look.status == 401 || look.status == 403)
            return failed(
                Error{fmt::format("{}\nThe GitHub login ({}) cannot write to {} - it needs \"Contents: "
                                  "write\" permission",
                                  look.result.error().message, login->source, repo),
                      std::make_shared<const Error>(look.result.error())});
        return failed(look.result.error());
    } else {
        rel = decodeRecord(answer);
        say(fmt::format("Updating existing release {}", tag));
        // Sent only when there is something to change. Empty notes mean that the existing text
        // stays, so the body member is then left out.
        if (rel.Prerelease != prerelease || !notes.empty()) {
            ojson body = ojson::object();
            if (!notes.empty()) body["body"] = notes;
            body["prerelease"] = prerelease;
            (void)ghAPI(token, "PATCH", base + "/releases/" + std::to_string(rel.ID), &body, nullptr);
        }
    }

    for (const std::string &path : files) {
        const std::string name = baseName(path);
        // Opened before an old asset is removed, so a file that went missing costs nothing on the service.
        auto file = platform::File::openRead(path);
        if (!file) return failed(file.error());
        auto size = file->size();
        if (!size) return failed(size.error());

        // GitHub refuses a second asset of the same name, so the old one has to go before the
        // upload. The comparison ignores ASCII case, so "App.zip" also replaces "app.zip".
        for (const ReleaseRecord::Asset &a : rel.Assets) {
            if (!equalsFoldAscii(a.Name, name)) continue;
            say(fmt::format("  replacing existing {}", a.Name));
            ApiOutcome d = ghAPI(token, "DELETE", base + "/releases/assets/" + std::to_string(a.ID));
            if (!d.result) return failed(d.result.error());
        }

        progressReader body(*file, *size, say, name);
        HttpRequest req;
        req.method = "POST";
        req.url = ep->uploadBase + "/repos/" + repo + "/releases/" + std::to_string(rel.ID) +
                  "/assets?name=" + escapeComponent(name);
        // The length is tested first because a name shorter than four characters would make the
        // substr start wrap around.
        bool zip =
            name.size() >= 4 && equalsFoldAscii(std::string_view(name).substr(name.size() - 4), ".zip");
        req.headers = {
            "Authorization: Bearer " + token, "Accept: application/vnd.github+json",
            std::string("Content-Type: ") + (zip ? "application/zip" : "application/octet-stream")};
        // The lambda refers to body, which in turn reads from file, so both must outlive
        // httpFetch. The file is closed only after it has returned.
        req.bodyReader = [&body](std::span<char> buf) { return body.Read(buf); };
        req.bodySize = *size;
        // A large file can take longer than the 30 seconds of the API client, so the upload uses a
        // client without a total limit.
        req.apiClient = false;
        // A streamed body cannot be sent twice, so a redirect is not followed; its 3xx status
        // comes back and is reported as a failed upload below.
        req.followRedirects = false;
        auto resp = httpFetch(req);
        (void)file->close();
        if (!resp)
            return failed(Error{fmt::format("upload of {} failed: {}", name, resp.error().message),
                                std::make_shared<const Error>(resp.error())});
        if (resp->status > 299)
            return failed(
                Error{fmt::format("upload of {} failed: {} {}", name, resp->statusLine, resp->body), {}});
        say(fmt::format("  uploaded {} ({})", name, megabytes(uint64_t(*size))));
    }
    // The page address comes from the service, which could echo anything back.
    return redact(rel.HTMLURL, token);
}
