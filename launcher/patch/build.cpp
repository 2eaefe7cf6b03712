#include "patch/build.h"

#include <algorithm>
#include <ctime>

#include "base/format.h"
#include "base/paths.h"
#include "base/sha256.h"
#include "base/timefmt.h"
#include "base/utf8.h"
#include "patch/manifest.h"
#include "patch/zip.h"
#include "platform/platform.h"

namespace {

constexpr std::string_view kUserSettings = "mrf_settings.ini";
constexpr std::string_view kDefaultSettings = "mrf_settings.default.ini";

// Streams a file into the archive and checks that it still has the size and digest taken for the
// manifest, so the package never carries content its manifest does not describe.
class CheckedFileSource : public ZipSource {
public:
    CheckedFileSource(std::string path, FileDigest want)
        : path_(path), want_(std::move(want)), inner_(fileZipSource(std::move(path), want_.size)) {}
    Status open() override {
        hash_ = Sha256();
        count_ = 0;
        checked_ = false;
        return inner_->open();
    }
    Result<size_t> read(std::span<char> buf) override {
        auto n = inner_->read(buf);  // fails when the file grew or shrank
        if (!n) return n;
        hash_.update(std::string_view(buf.data(), *n));
        count_ += *n;
        if (!checked_ && count_ == want_.size) {
            checked_ = true;
            if (hash_.hex() != want_.sha256) return fail("{} changed while it was being packed", path_);
        }
        return n;
    }
    void close() override { inner_->close(); }
    std::optional<uint64_t> size() const override { return want_.size; }

private:
    std::string path_;
    FileDigest want_;
    std::unique_ptr<ZipSource> inner_;
    Sha256 hash_;
    uint64_t count_ = 0;
    bool checked_ = false;
};

struct Chosen {
    std::string source;   // path on disk
    std::string package;  // path in the package, "/" form
};

Result<std::vector<Chosen>> chooseFiles(const std::string &buildDir) {
    auto listed = platform::listFolder(buildDir);
    if (!listed) return std::unexpected(listed.error());
    std::vector<std::string> names;
    for (const std::string &name : *listed) {
        if (auto st = platform::statPath(joinPath(buildDir, name)); st && st->isDir) continue;
        std::string lower = toLowerAscii(name);
        if (lower == "mrf.exe" || lower.ends_with(".dll")) names.push_back(name);
    }
    if (std::none_of(names.begin(), names.end(),
                     [](const std::string &n) { return toLowerAscii(n) == "mrf.exe"; }))
        return fail("{} has no mrf.exe - build the port first", buildDir);
    std::sort(names.begin(), names.end());
    std::vector<Chosen> out;
    for (const std::string &n : names)
        out.push_back({joinPath(buildDir, n), n});
    std::string settings = joinPath(buildDir, kUserSettings);
    if (platform::lstatPath(settings)) out.push_back({settings, std::string(kDefaultSettings)});
    // Every package we write must install: its paths pass the installer's checks and survive JSON.
    for (const Chosen &c : out) {
        auto r = safeRel(c.package);
        if (!r) return std::unexpected(r.error());
        // Only a backslash makes the cleaned form differ from a name; the installer would put the file
        // into a folder, where the build folder has it at the top.
        if (*r != c.package)
            return fail("file name {} holds a backslash, which Windows takes as a folder separator",
                        quote(c.package));
        if (!isUtf8(c.package)) return fail("file name {} is not valid UTF-8", quote(c.package));
    }
    return out;
}

}  // namespace

Result<PatchManifest> MakePatch(const std::string &buildDir, const std::string &version,
                                const std::string &notes, const std::string &outPath) {
    auto chosen = chooseFiles(buildDir);
    if (!chosen) return std::unexpected(chosen.error());
    if (version.empty()) return fail("the patch version must not be empty");

    std::time_t now = std::time(nullptr);
    PatchManifest m;
    m.Name = "MRF PC Port";
    m.Version = version;
    m.BuildDate = rfc3339Utc(now);
    m.MinLauncher = "1.0.0";
    m.Notes = notes;

    // The output is created (or truncated) first, so an unwritable path fails before any work.
    {
        auto out = platform::File::create(outPath);
        if (!out) return std::unexpected(out.error());
        if (auto s = out->close(); !s) return std::unexpected(s.error());
    }
    auto zip = ZipWriter::create(outPath);
    if (!zip) return std::unexpected(zip.error());

    for (const Chosen &c : *chosen) {
        auto digest = sha256File(c.source);
        if (!digest) return std::unexpected(digest.error());
        m.Files.push_back({c.package, int64_t(digest->size), digest->sha256});
        auto src = std::make_unique<CheckedFileSource>(c.source, *digest);
        if (auto s = zip->add(std::string(kFilesPrefix) + c.package, std::move(src), ZipMethod::Deflate, now);
            !s)
            return std::unexpected(s.error());
    }
    // A package without its manifest is no patch: a failure to add it is a failure to build.
    if (auto s = zip->addData(kPatchJson, EncodeManifest(m), ZipMethod::Deflate, std::nullopt); !s)
        return std::unexpected(s.error());
    if (auto s = zip->finish(); !s) return std::unexpected(s.error());
    return m;
}
