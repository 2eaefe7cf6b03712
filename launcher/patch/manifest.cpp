/*
 * Turns a patch's JSON manifest into a PatchManifest and back, and reads one from a package or an
 * install folder. For a package, ReadPatchManifest finds the entry, reads a bounded prefix of it
 * and passes the text to DecodeManifest, which drives ManifestSax over the parser's events;
 * ReadInstalledManifest feeds the same decoder from a file. EncodeManifest works from field tables
 * of its own, so a new field needs an entry there as well as in the decoder's key tables. Decoding
 * keeps the listed paths as written: it is safeRel that cleans and checks them.
 */
#include "patch/manifest.h"

#include <algorithm>
#include <array>
#include <limits>

#include "base/format.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/record.h"
#include "base/sha256.h"
#include "patch/zip.h"
#include "platform/platform.h"

namespace {

// A patch.json larger than this is refused; its first value would have to fit within it.
constexpr size_t kMaxManifestBytes = 64u << 20;

// None stands both for an unknown key and for no key waiting for its value.
enum class Field { None, Name, Version, BuildDate, MinLauncher, Notes, Files, Path, Size, SHA256 };

struct KeyName {
    std::string_view key;
    Field field;
};
constexpr std::array kManifestKeys{KeyName{"name", Field::Name},
                                   KeyName{"version", Field::Version},
                                   KeyName{"build_date", Field::BuildDate},
                                   KeyName{"min_launcher", Field::MinLauncher},
                                   KeyName{"notes", Field::Notes},
                                   KeyName{"files", Field::Files}};
// Kept apart from the manifest's keys because names count only at their own level: "size" beside
// "version" is an unknown key, and so is "files" inside a file object.
constexpr std::array kFileKeys{KeyName{"path", Field::Path}, KeyName{"size", Field::Size},
                               KeyName{"sha256", Field::SHA256}};

template <size_t N>
Field lookup(const std::array<KeyName, N> &keys, std::string_view key) {
    for (const KeyName &k : keys)
        if (equalsFoldAscii(k.key, key)) return k.field;
    return Field::None;
}

// The reverse of lookup, for error messages: they show the key as the tables spell it, whatever
// letter case the manifest used.
std::string_view keyOf(Field f) {
    for (const KeyName &k : kManifestKeys)
        if (k.field == f) return k.key;
    for (const KeyName &k : kFileKeys)
        if (k.field == f) return k.key;
    return "?";
}

// Decodes the manifest from the parser's events, in document order, without building a document: each
// key is assigned as it comes, so of two keys that differ only in case the later one wins.
class ManifestSax {
public:
    using json_t = nlohmann::json;
    // Filled while parsing goes on, so after a failure it holds whatever came before the error.
    // DecodeManifest takes it only when the parse succeeded.
    PatchManifest m;
    std::string error;

    bool null() {
        if (skip_) return true;
        switch (state_) {
            case State::Top:
                state_ = State::Done;
                return true;  // a null manifest is an empty one
            case State::FilesArray:
                // A null element still counts as a file, with an empty path and digest and size 0.
                m.Files.emplace_back();
                return true;
            case State::Manifest:
                // Null empties the list but leaves the other fields alone: after "name": "A", a
                // later "Name": null keeps A, while a later "Files": null drops the files read so
                // far.
                if (pending_ == Field::Files) m.Files.clear();
                [[fallthrough]];
            default:
                pending_ = Field::None;
                return true;
        }
    }
    bool boolean(bool) { return scalar("a boolean"); }
    bool number_integer(json_t::number_integer_t v) { return integer(v, "a number"); }
    bool number_unsigned(json_t::number_unsigned_t v) {
        // The parser delivers non-negative integers here and negative ones to number_integer.
        // 9223372036854775808 is one more than int64_t holds and would turn negative in the cast
        // below, so it goes on without a value, which makes it an error for a known key.
        if (v > uint64_t(std::numeric_limits<int64_t>::max()))
            return integer(std::nullopt, "a number out of range");
        return integer(int64_t(v), "a number");
    }
    // The parser also hands integers past 64 bits over as floating point; only the token tells them apart.
    bool number_float(json_t::number_float_t, const std::string &token) {
        // The spelling decides, not the value: a size written as 5.0 or 1e3 is refused although it
        // is a whole number.
        bool plain = token.find_first_of(".eE") == std::string::npos;
        return integer(std::nullopt,
                       plain ? "a number out of range" : "a number with a fraction or exponent");
    }
    bool string(std::string &v) {
        if (skip_) return true;
        std::string *dst = stringField();
        // No destination means an unknown key, a list element, the top level, or a field that
        // takes no text. scalar() tells these apart, so "size": "12" in the first file gives:
        // "size" of file 1 cannot be a string.
        if (!dst) return scalar("a string");
        *dst = std::move(v);
        pending_ = Field::None;
        return true;
    }
    bool binary(json_t::binary_t &) { return scalar("binary data"); }
    bool start_object(size_t) {
        if (skip_) return ++skip_, true;
        switch (state_) {
            case State::Top:
                state_ = State::Manifest;
                return true;
            case State::FilesArray:
                // Appended before its keys arrive, so that Files.back() is the file being filled
                // for as long as the state is FileObject.
                m.Files.emplace_back();
                state_ = State::FileObject;
                return true;
            default:
                return compound("an object");
        }
    }
    bool end_object() {
        if (skip_) return --skip_, true;
        if (state_ == State::FileObject)
            state_ = State::FilesArray;
        else
            state_ = State::Done;
        pending_ = Field::None;
        return true;
    }
    bool start_array(size_t) {
        if (skip_) return ++skip_, true;
        if (state_ == State::Manifest && pending_ == Field::Files) {
            // A repeated "files" key replaces the earlier list instead of adding to it.
            m.Files.clear();
            state_ = State::FilesArray;
            pending_ = Field::None;
            return true;
        }
        if (state_ == State::Top) return typeError("the manifest", "a list");
        if (state_ == State::FilesArray) return typeError("an element of \"files\"", "a list");
        return compound("a list");
    }
    bool end_array() {
        if (skip_) return --skip_, true;
        // Outside skipped values the only array ever entered is the file list, so its end leads
        // back to the manifest object.
        state_ = State::Manifest;
        return true;
    }
    bool key(std::string &k) {
        if (skip_) return true;
        // This runs before each member's value and overwrites pending_, so a field cannot leak
        // from one member to the next.
        pending_ = state_ == State::FileObject ? lookup(kFileKeys, k) : lookup(kManifestKeys, k);
        return true;
    }
    bool parse_error(size_t, const std::string &, const nlohmann::detail::exception &ex) {
        error = ex.what();
        return false;
    }

private:
    enum class State { Top, Manifest, FilesArray, FileObject, Done };
    State state_ = State::Top;
    Field pending_ = Field::None;
    // For "x": {"a": [1]} it goes 1, 2, 1, 0. While it is above zero the handlers only count
    // brackets, and state_ and pending_ stay as they were at the unknown key.
    int skip_ = 0;  // depth inside a value of an unknown key

    std::string *stringField() {
        if (state_ == State::Manifest) {
            switch (pending_) {
                case Field::Name:
                    return &m.Name;
                case Field::Version:
                    return &m.Version;
                case Field::BuildDate:
                    return &m.BuildDate;
                case Field::MinLauncher:
                    return &m.MinLauncher;
                case Field::Notes:
                    return &m.Notes;
                default:
                    return nullptr;
            }
        }
        if (state_ == State::FileObject) {
            if (pending_ == Field::Path) return &m.Files.back().Path;
            if (pending_ == Field::SHA256) return &m.Files.back().SHA256;
        }
        return nullptr;
    }

    // The file number counts from 1, since the current file is already the last in the list.
    // Callers make sure that pending_ is not None.
    std::string where() const {
        if (state_ == State::FileObject)
            return fmt::format("\"{}\" of file {}", keyOf(pending_), m.Files.size());
        return fmt::format("\"{}\"", keyOf(pending_));
    }

    bool typeError(std::string_view what, std::string_view got) {
        // Returning false makes the parser stop at once, so the first error is the one reported.
        error = fmt::format("{} cannot be {}", what, got);
        return false;
    }

    // A scalar that is not a string and not an integer.
    bool scalar(std::string_view got) {
        if (skip_) return true;
        if (state_ == State::Top) return typeError("the manifest", got);
        // This and the top-level test must come before the one for None: no key is pending in
        // either place, so a stray 7 in the list would otherwise pass as the value of an unknown
        // key.
        if (state_ == State::FilesArray) return typeError("an element of \"files\"", got);
        if (pending_ == Field::None) return true;  // unknown key
        return typeError(where(), got);
    }

    bool integer(std::optional<int64_t> v, std::string_view got) {
        if (skip_) return true;
        // Size is the one field that takes a number. A negative value is stored as it is.
        if (state_ == State::FileObject && pending_ == Field::Size && v) {
            m.Files.back().Size = *v;
            pending_ = Field::None;
            return true;
        }
        return scalar(got);
    }

    bool compound(std::string_view got) {
        if (pending_ == Field::None) {
            // The opening bracket has been consumed already, so the depth starts at 1 and the
            // matching close brings it back to 0.
            skip_ = 1;
            return true;
        }
        return typeError(where(), got);
    }
};

}  // namespace

uint64_t PatchBytes(const PatchManifest &m) {
    uint64_t bytes = 0;
    // Decoding lets negative sizes through, and without the test below a size of -1 would be added
    // as 2^64 - 1.
    for (const PatchFile &f : m.Files)
        if (f.Size > 0) bytes += uint64_t(f.Size);
    return bytes;
}

Result<PatchManifest> DecodeManifest(std::string_view text) {
    ManifestSax sax;
    // Malformed text and wrong types come back as false with sax.error set; the handler below
    // turns anything thrown on the way into the same kind of failure.
    try {
        if (!nlohmann::json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json,
                                       /*strict=*/false))
            return fail("{}", sax.error.empty() ? "cannot be decoded" : sax.error);
    } catch (const std::exception &e) {
        return fail("{}", e.what());
    }
    return std::move(sax.m);
}

namespace {

constexpr auto kPatchFileFields = std::to_array<record::Field<PatchFile>>({
    {"path", &PatchFile::Path},
    {"size", &PatchFile::Size},
    {"sha256", &PatchFile::SHA256},
});

ojson encodeFiles(const PatchManifest &m) {
    return record::encodeList(m.Files,
                              [](const PatchFile &f) { return record::encode(f, kPatchFileFields); });
}

// The files need a function where the other fields have a member pointer, because each element is
// a record to be encoded through its own table.
constexpr auto kManifestFields = std::to_array<record::Field<PatchManifest>>({
    {"name", &PatchManifest::Name},
    {"version", &PatchManifest::Version},
    {"build_date", &PatchManifest::BuildDate},
    {"min_launcher", &PatchManifest::MinLauncher},
    {"notes", &PatchManifest::Notes},
    {"files", &encodeFiles},
});

}  // namespace

std::string EncodeManifest(const PatchManifest &m) {
    // Texts that are not valid UTF-8 (a file name from disk, say) are written with replacement characters.
    return record::encode(m, kManifestFields).dump(2, ' ', false, ojson::error_handler_t::replace);
}

// At most max bytes of an entry; the declared size of the entry is not trusted for the allocation.
static Result<std::string> readEntryPrefix(ZipEntryReader &r, size_t max) {
    std::string out;
    std::array<char, 64 * 1024> buf;
    while (out.size() < max) {
        // The request shrinks near the limit, so out never grows past max. A longer entry is cut
        // there without an error, and it is the decoder that notices if the JSON was cut short.
        auto n = r.read(std::span<char>(buf.data(), std::min(buf.size(), max - out.size())));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        out.append(buf.data(), *n);
    }
    return out;
}

Result<ZipReader> openPatchPackage(const std::string &zipPath) {
    auto zip = ZipReader::open(zipPath);
    if (!zip) return fail("not a valid patch file ({})", zip.error().message);
    return zip;
}

Result<PatchManifest> ReadPatchManifest(const std::string &zipPath) {
    auto zip = openPatchPackage(zipPath);
    if (!zip) return std::unexpected(zip.error());
    return ReadPatchManifest(*zip);
}

Result<PatchManifest> ReadPatchManifest(const ZipReader &zip) {
    auto index = zip.findFirst(kPatchJson);
    if (!index) return fail("this zip is not an MRF port patch (no patch.json)");
    auto entry = zip.openEntry(*index);
    if (!entry) return std::unexpected(entry.error());
    auto text = readEntryPrefix(*entry, kMaxManifestBytes);
    if (!text) return fail("patch.json is invalid: {}", text.error().message);
    auto m = DecodeManifest(*text);
    if (!m) return fail("patch.json is invalid: {}", m.error().message);
    // Decoding accepts null, {} and missing keys, so a manifest with nothing to install is turned
    // away here.
    if (m->Version.empty() || m->Files.empty()) return fail("patch.json has no version or no files");
    return m;
}

// Unlike the reading of a package, this does not ask for a version or files: a record of {} gives
// an empty manifest, not nullopt.
std::optional<PatchManifest> ReadInstalledManifest(const std::string &installDir) {
    auto text = platform::readFile(joinPath(installDir, kInstalledJson), kMaxManifestBytes);
    if (!text) return std::nullopt;
    auto m = DecodeManifest(*text);
    if (!m) return std::nullopt;
    return std::move(*m);
}

Result<std::string> safeRel(std::string_view manifestPath) {
    // Windows takes "\" as a separator too: a package must mean the same files wherever it is installed.
    std::string slashed(manifestPath);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    // The "/" form on every system, as the package names its entries.
    std::string clean = cleanPath(slashed, PathStyle::Posix);
    // The checks run on the cleaned form, the same string that is returned. The ":" test catches
    // drive paths such as C:/x, which are not absolute in the Posix style. The ".." test looks at
    // two characters only, so a name like ..data is refused too.
    if (isAbsolutePath(clean, PathStyle::Posix) || clean.starts_with("..") ||
        clean.find(':') != std::string::npos || clean == ".")
        return fail("unsafe path in patch: {}", manifestPath);
    return clean;
}

Result<FileDigest> sha256File(const std::string &path) {
    auto f = platform::File::openRead(path);
    if (!f) return std::unexpected(f.error());
    // A buffer of 1 MiB, on the heap because it could overflow a thread's stack.
    std::vector<char> buf(1 << 20);
    return platform::digestFile(*f, buf);
}
