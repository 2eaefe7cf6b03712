/*
 * Fetches a repository's releases from GitHub, narrows them to the installable ones and saves a
 * chosen package to disk. An answer passes through strict decoding, then the draft, channel and
 * patch filters, then a sort by version, so the newest release is simply the first entry. The
 * decoder itself also returns drafts and releases without a patch. The download runs in two
 * callbacks that share local state, and the flags they set decide which error the caller sees.
 */
#include "release/releases.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

#include "base/format.h"
#include "base/record.h"
#include "patch/version.h"
#include "platform/platform.h"
#include "release/endpoints.h"
#include "release/http.h"

namespace {

constexpr std::string_view kPatchPrefix = "mrf-port-patch-";
constexpr std::string_view kPatchSuffix = ".zip";
constexpr auto kReportEvery = std::chrono::milliseconds(150);
constexpr double kMiB = 1048576.0;

// Worded to follow "is" in the errors below. Whole and fractional numbers share one wording, so a
// size of 1.5 is reported as "a number, not a whole number".
const char *typeName(const json &v) {
    switch (v.type()) {
        case json::value_t::string:
            return "a text";
        case json::value_t::boolean:
            return "a boolean";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float:
            return "a number";
        case json::value_t::array:
            return "a list";
        case json::value_t::object:
            return "an object";
        default:
            return "null";
    }
}

// Reads one member of a release or an asset the way the service's records are read: missing or null
// leaves the value alone, keys match without regard to letter case, the wrong type is an error.
class Fields {
public:
    // Keeps a reference to the object, so the JSON document must outlive the reader. where is the
    // phrase errors use for it, such as asset 2 of release 1.
    Fields(const json &obj, std::string where) : obj_(obj), where_(std::move(where)) {}

    Status text(std::string_view key, std::string &out) const {
        const json *v = member(key);
        if (!v) return ok();
        if (!v->is_string()) return wrongType(key, *v, "a text");
        out = v->get<std::string>();
        return ok();
    }
    Status boolean(std::string_view key, bool &out) const {
        const json *v = member(key);
        if (!v) return ok();
        if (!v->is_boolean()) return wrongType(key, *v, "a boolean");
        out = v->get<bool>();
        return ok();
    }
    Status integer(std::string_view key, int64_t &out) const {
        const json *v = member(key);
        if (!v) return ok();
        // is_number_integer is also true for unsigned values, so they are excluded here and get
        // their own range check below.
        if (v->is_number_integer() && !v->is_number_unsigned()) {
            out = v->get<int64_t>();
            return ok();
        }
        // Values up to 9223372036854775807 fit the signed result; a larger one falls through to
        // the error, as fractions do.
        if (v->is_number_unsigned() && v->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
            out = int64_t(v->get<uint64_t>());
            return ok();
        }
        return wrongType(key, *v, "a whole number");
    }
    const json *member(std::string_view key) const {
        const json *v = findMemberFold(obj_, key);
        return v && !v->is_null() ? v : nullptr;
    }

private:
    std::unexpected<Error> wrongType(std::string_view key, const json &v, const char *want) const {
        return fail("cannot read the release list: {} of {} is {}, not {}", quote(key), where_, typeName(v),
                    want);
    }
    const json &obj_;
    std::string where_;
};

// A null entry yields an empty record without a patch, which ListReleases later drops. index
// counts from 0 but messages count from 1.
Result<ServiceRelease> decodeRelease(const json &r, size_t index) {
    ServiceRelease out;
    if (r.is_null()) return out;
    std::string where = fmt::format("release {}", index + 1);
    if (!r.is_object())
        return fail("cannot read the release list: {} is {}, not an object", where, typeName(r));
    Fields f(r, where);
    ReleaseInfo &info = out.info;
    // The braces run all the reads before the loop looks at the first result; the error returned
    // is the first one in this order.
    for (Status s : {f.text("tag_name", info.Tag), f.text("name", info.Name), f.text("body", info.Notes),
                     f.text("html_url", info.PageURL), f.boolean("draft", out.Draft),
                     f.boolean("prerelease", info.Prerelease), f.text("published_at", info.Published)})
        if (!s) return std::unexpected(s.error());

    const json *assets = f.member("assets");
    if (!assets) return out;
    if (!assets->is_array())
        return fail("cannot read the release list: \"assets\" of {} is {}, not a list", where,
                    typeName(*assets));
    for (size_t i = 0; i < assets->size(); ++i) {
        const json &a = (*assets)[i];
        std::string name, url;
        int64_t size = 0;
        // A null asset keeps the empty name, which cannot match the patch pattern, so it is passed
        // over without an error.
        if (!a.is_null()) {
            std::string aw = fmt::format("asset {} of {}", i + 1, where);
            if (!a.is_object())
                return fail("cannot read the release list: {} is {}, not an object", aw, typeName(a));
            Fields af(a, aw);
            for (Status s :
                 {af.text("name", name), af.text("browser_download_url", url), af.integer("size", size)})
                if (!s) return std::unexpected(s.error());
        }
        // Every asset is decoded (a malformed one fails the list); the first matching one is chosen.
        if (!out.hasPatch && isPatchAssetName(name)) {
            out.hasPatch = true;
            info.AssetName = name;
            info.AssetURL = url;
            info.AssetSize = size;
        }
    }
    return out;
}

std::string channelWords(const std::string &channel) {
    return channel == "prerelease" ? "release or pre-release" : "release";
}

}  // namespace

namespace {

// These keys are not the ones decodeRelease reads: html_url comes in and page_url goes out, body
// comes in and notes goes out.
constexpr auto kReleaseInfoFields = std::to_array<record::Field<ReleaseInfo>>({
    {"tag", &ReleaseInfo::Tag},
    {"name", &ReleaseInfo::Name},
    {"notes", &ReleaseInfo::Notes},
    {"prerelease", &ReleaseInfo::Prerelease},
    {"published", &ReleaseInfo::Published},
    {"asset_name", &ReleaseInfo::AssetName},
    {"asset_url", &ReleaseInfo::AssetURL},
    {"asset_size", &ReleaseInfo::AssetSize},
    {"page_url", &ReleaseInfo::PageURL},
});

}  // namespace

ojson toJson(const ReleaseInfo &r) {
    return record::encode(r, kReleaseInfoFields);
}

bool isPatchAssetName(std::string_view name) {
    // The shortest match has 15 + 4 = 19 characters and an empty middle. Testing the length first
    // keeps the subtractions below from wrapping around. For mrf-port-patch-1.3.0.zip the middle
    // is 1.3.0.
    if (name.size() < kPatchPrefix.size() + kPatchSuffix.size()) return false;
    if (!equalsFoldAscii(name.substr(0, kPatchPrefix.size()), kPatchPrefix)) return false;
    if (!equalsFoldAscii(name.substr(name.size() - kPatchSuffix.size()), kPatchSuffix)) return false;
    // The middle is any text on one line.
    std::string_view middle =
        name.substr(kPatchPrefix.size(), name.size() - kPatchPrefix.size() - kPatchSuffix.size());
    return middle.find('\n') == std::string_view::npos;
}

Result<std::vector<ServiceRelease>> decodeReleaseList(std::string_view body) {
    auto doc = parseJson(body);
    if (!doc) return std::unexpected(doc.error());
    std::vector<ServiceRelease> out;
    if (doc->is_null()) return out;
    if (!doc->is_array())
        return fail("cannot read the release list: the answer is {}, not a list", typeName(*doc));
    out.reserve(doc->size());
    for (size_t i = 0; i < doc->size(); ++i) {
        auto r = decodeRelease((*doc)[i], i);
        if (!r) return std::unexpected(r.error());
        out.push_back(std::move(*r));
    }
    return out;
}

Result<std::vector<ReleaseInfo>> ListReleases(const std::string &repo, const std::string &channel,
                                              const CancelFlag *cancel) {
    // repo becomes part of the request path, so it is checked before the address is built.
    if (Status s = checkRepository(repo); !s) return std::unexpected(s.error());
    if (cancel && cancel->load() != 0) return fail("cancelled");
    auto ep = serviceEndpoints();
    if (!ep) return std::unexpected(ep.error());

    HttpRequest req;
    // A single page of at most 30 releases is requested, so the highest version is picked from
    // those alone.
    req.url = ep->apiBase + "/repos/" + repo + "/releases?per_page=30";
    req.headers = {"Accept: application/vnd.github+json"};
    req.cancel = cancel;
    auto resp = httpFetch(req);
    // A cancelled request also comes back as a failure. Testing the flag first keeps it from being
    // reported as being offline.
    if (!resp && cancel && cancel->load() != 0) return fail("cancelled");
    if (!resp) return wrap(resp.error(), "cannot reach GitHub (offline?): {}", resp.error().message);
    if (resp->status == 404) return fail("{}/{} was not found", ep->webHost, repo);
    if (resp->status == 403)
        return fail("GitHub rate limit reached - try again in a few minutes, or install from a patch file");
    if (resp->status != 200) return fail("GitHub returned {}", resp->statusLine);

    auto list = decodeReleaseList(resp->body);
    if (!list) return std::unexpected(list.error());
    std::vector<ReleaseInfo> out;
    for (ServiceRelease &r : *list) {
        if (r.Draft) continue;
        // A channel text other than "prerelease" gets stable releases only. The service's flag
        // decides, not the form of the tag.
        if (r.info.Prerelease && channel != "prerelease") continue;
        if (!r.hasPatch || r.info.AssetURL.empty()) continue;
        out.push_back(std::move(r.info));
    }
    // Highest version first; equal versions keep the service's order (the index breaks ties).
    std::vector<size_t> order(out.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Sorting indexes leaves the records in place while their tags are compared; they are moved
    // only afterwards, each once. Tags v1.2.0, v1.3.0, v1.2.0 start as 0, 1, 2 and end as 1, 0, 2.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        int c = CompareVersions(out[a].Tag, out[b].Tag);
        return c != 0 ? c > 0 : a < b;
    });
    std::vector<ReleaseInfo> sorted;
    sorted.reserve(out.size());
    for (size_t i : order)
        sorted.push_back(std::move(out[i]));
    return sorted;
}

Result<ReleaseInfo> LatestRelease(const std::string &repo, const std::string &channel,
                                  const CancelFlag *cancel) {
    auto list = ListReleases(repo, channel, cancel);
    if (!list) return std::unexpected(list.error());
    // On the prerelease channel this can still be an ordinary release, when its version is the
    // highest.
    if (!list->empty()) return std::move(list->front());
    return fail(
        "no {} with a patch has been published on {}/{} yet - install from a local patch file instead",
        channelWords(channel), webHostName(), repo);
}

// onHead opens the part file and onData appends to it. Only a finished transfer reaches the commit
// at the end; the earlier returns leave dest as it was.
Status DownloadFile(const std::string &address, const std::string &dest, int64_t expectedSize,
                    const ProgressFn &progress, const CancelFlag *cancel) {
    std::optional<platform::PartFile> file;
    int64_t expected = expectedSize;
    int64_t received = 0;
    auto last = std::chrono::steady_clock::now();
    // These two flags mark errors raised inside the callbacks. Their messages are passed on
    // unchanged, while transport errors get a prefix.
    bool writeFailed = false;
    bool headRefused = false;

    HttpRequest req;
    req.url = address;
    req.apiClient = false;
    req.cancel = cancel;
    // Bytes so far of the size expected; nothing while the size is unknown.
    auto report = [&] {
        // Also keeps the division below away from zero. With 5242880 of 10485760 bytes the text is
        // "5.0 / 10.0 MB" and the percentage 50.
        if (!progress || expected < 1) return;
        Progress p{"Downloading patch",
                   fmt::format("{:.1f} / {:.1f} MB", double(received) / kMiB, double(expected) / kMiB),
                   100.0 * double(received) / double(expected)};
        p.BytesDone = uint64_t(received);
        // If more arrives than expected, the total grows with it: 1200 bytes received of 1000
        // expected give a total of 1200.
        p.BytesTotal = uint64_t(std::max(expected, received));
        progress(p);
    };
    HttpStreamHandler h;
    h.onHead = [&](const HttpHead &head) -> Status {
        // Set first and cleared only once the part file exists, so each early return below counts
        // as a refusal.
        headRefused = true;
        if (head.status != 200) return fail("download failed: {}", head.statusLine);
        // The caller's size wins over the declared length. If both are below 1, no progress is
        // reported at all.
        if (expected < 1) expected = head.contentLength;
        auto f = platform::PartFile::create(dest);
        if (!f) return std::unexpected(f.error());
        headRefused = false;
        file.emplace(std::move(*f));
        last = std::chrono::steady_clock::now();
        report();  // the download has begun, even if its first bytes are slow to come
        return ok();
    };
    h.onData = [&](std::string_view piece) -> Status {
        if (Status s = file->writeAll(piece); !s) {
            writeFailed = true;
            return s;
        }
        received += int64_t(piece.size());
        auto now = std::chrono::steady_clock::now();
        // Pieces inside the interval are written and counted but not reported, and no report
        // follows the last one. Completion is told by the return value.
        if (now - last > kReportEvery) {
            report();
            last = now;
        }
        return ok();
    };

    auto head = httpStream(req, h);
    if (!head) {
        // The order of these tests picks the message. A write error goes ahead of a raised flag,
        // so a disk problem is not hidden as "cancelled"; the flag goes ahead of a refused answer
        // and of transport errors.
        HttpStreamError &e = head.error();
        // The part file, if any, goes with `file`.
        if (cancel && cancel->load() != 0 && !writeFailed) return fail("cancelled");
        if (writeFailed) return std::unexpected(std::move(e.error));
        if (headRefused)
            return std::unexpected(std::move(e.error));  // a status other than 200, or no part file
        // No file and no refusal means the transfer failed before a head was accepted; with a
        // file, part of the body may already have been written.
        if (!file) return wrap(e.error, "download failed: {}", e.error.message);
        return wrap(e.error, "download interrupted: {}", e.error.message);
    }
    if (!file) {  // never happens: a finished transfer always delivered its head
        return fail("download failed: no answer from {}", quote(address));
    }
    // The rename replaces an existing file in one step, so the destination is never missing meanwhile.
    return file->commit();
}
