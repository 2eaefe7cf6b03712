/*
 * Keeps a JSON record of a game's files, each with its path, size and SHA-256 digest, and builds
 * such a record from a source. DigestGameSource reads a folder or a disc image and fills a
 * GameFilesRecord in the order its walk meets the files. WriteGameFiles sorts a record, encodes it
 * and stores it below the install folder; ReadGameFiles loads it again through DecodeGameFiles,
 * which refuses the whole record when one entry is malformed. Nothing is shared between calls: the
 * results travel in the returned record.
 */
#include "disc/game_files.h"

#include <algorithm>

#include "base/archive_path.h"
#include "base/format.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/sha256.h"
#include "disc/xiso.h"

namespace {

// Upper-case hex is refused too, so a digest has a single accepted spelling and can be compared as
// plain text.
bool isDigest(const std::string &s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

std::string EncodeGameFiles(const GameFilesRecord &r) {
    ojson files = ojson::array();
    for (const GameFile &f : r.Files)
        files.push_back(ojson{{"path", f.Path}, {"size", f.Size}, {"sha256", f.SHA256}});
    ojson j{{"source", r.Source}, {"files", std::move(files)}};
    // With the replace handler, bytes that are not valid UTF-8 in a path or source become U+FFFD;
    // the default handler would throw here.
    return j.dump(2, ' ', false, ojson::error_handler_t::replace) + "\n";
}

Result<GameFilesRecord> DecodeGameFiles(std::string_view text) {
    auto j = parseJson(text);
    if (!j) return fail("game files record: {}", j.error().message);
    if (!j->is_object() || !j->contains("files") || !(*j)["files"].is_array())
        return fail("game files record: no list of files");
    GameFilesRecord r;
    // The source is optional: when missing or not a string it stays empty and the record is still
    // accepted.
    if (auto s = j->find("source"); s != j->end() && s->is_string()) r.Source = s->get<std::string>();
    for (const json &e : (*j)["files"]) {
        // Each contains() must come before its lookup, since operator[] on a const object is
        // undefined for a missing key. The unsigned test turns away sizes such as -1 or 1.5 before
        // they are converted to uint64_t.
        if (!e.is_object() || !e.contains("path") || !e["path"].is_string() || !e.contains("size") ||
            !e["size"].is_number_unsigned() || !e.contains("sha256") || !e["sha256"].is_string())
            return fail("game files record: an entry without its path, size or digest");
        GameFile f{e["path"].get<std::string>(), e["size"].get<uint64_t>(), e["sha256"].get<std::string>()};
        // The record names files below game/ and nothing else: a path that would lead anywhere else, or
        // is not in its clean form, is damage.
        auto rel = archiveRelativePath(f.Path);
        if (!rel || *rel == "." || *rel != f.Path)
            return fail("game files record: unsafe path {}", quote(f.Path));
        if (!isDigest(f.SHA256)) return fail("game files record: bad digest for {}", f.Path);
        r.Files.push_back(std::move(f));
    }
    return r;
}

// An absent record is a success holding an empty optional, so callers can tell it from an
// unreadable or damaged one, which is an error.
Result<std::optional<GameFilesRecord>> ReadGameFiles(const std::string &installDir) {
    const std::string path = joinPath(installDir, kGameFilesJson);
    auto text = platform::readFile(path);
    if (!text) {
        if (text.error().kind == ErrorKind::NotFound) return std::optional<GameFilesRecord>{};
        return wrap(text.error(), "cannot read {}: {}", path, text.error().message);
    }
    auto r = DecodeGameFiles(*text);
    if (!r) return std::unexpected(r.error());
    return std::optional<GameFilesRecord>{std::move(*r)};
}

// The record is taken by value, so sorting leaves the caller's order alone. Paths compare byte by
// byte ("B" before "a"), which makes the text independent of the order in which files were
// gathered.
Status WriteGameFiles(const std::string &installDir, GameFilesRecord r) {
    std::sort(r.Files.begin(), r.Files.end(),
              [](const GameFile &a, const GameFile &b) { return a.Path < b.Path; });
    return platform::writeFileAtomic(joinPath(installDir, kGameFilesJson), EncodeGameFiles(r));
}

Result<GameFilesRecord> DigestGameSource(const std::string &source, const CancelFlag &cancel,
                                         const std::function<void(uint64_t)> &bytes) {
    auto st = platform::statPath(source);
    if (!st) return wrap(st.error(), "cannot read {}: {}", source, st.error().message);
    GameFilesRecord r;
    r.Source = source;
    std::vector<char> buf(1 << 20);
    // Reports the bytes first and then tests the flag, so the chunk during which a cancel arrives
    // is still counted; false asks for a stop.
    auto chunk = [&](size_t n) {
        if (bytes) bytes(n);
        return cancel.load() == 0;
    };
    // A digest stopped by chunk comes back as an ordinary error, so the flag is looked at first to
    // answer "cancelled" instead of a read failure. Otherwise the cause and its kind are kept.
    auto cancelledOr = [&](const Error &e, const std::string &what) -> Error {
        if (cancel.load() != 0) return fail("cancelled").error();
        return Error{fmt::format("cannot read {}: {}", what, e.message), std::make_shared<const Error>(e),
                     e.kind};
    };

    if (st->isDir) {
        Status walked = platform::walkTree(source, [&](const platform::TreeEntry &e) -> Result<bool> {
            if (e.info.isDir) return true;
            if (e.info.isSymlink) {
                // A link counts only when it leads to a regular file; dangling links and links to
                // folders are passed over.
                auto target = platform::statPath(e.path);
                if (!target || !target->isRegular) return false;
            } else if (!e.info.isRegular) {
                return false;
            }
            auto in = platform::File::openRead(e.path);
            if (!in) return std::unexpected(cancelledOr(in.error(), e.path));
            auto d = platform::digestFile(*in, buf, chunk);
            if (!d) return std::unexpected(cancelledOr(d.error(), e.path));
            // The size comes from the digest, not from the walk, so it matches the bytes that were
            // hashed.
            r.Files.push_back({e.rel, d->size, d->sha256});
            return false;
        });
        if (!walked) return std::unexpected(walked.error());
        return r;
    }

    // Whatever is not a folder is opened as a disc image.
    auto iso = OpenXISO(source);
    if (!iso) return std::unexpected(iso.error());
    iso->f.adviseSequential();
    std::vector<XEntry> files;
    auto walked = iso->walk([&](const std::string &p, uint32_t sec, uint32_t size, bool dir) -> Status {
        if (!dir && !skipDisc(p)) files.push_back({p, sec, size, false});
        return ok();
    });
    if (!walked) return std::unexpected(walked.error());
    for (const XEntry &e : files) {
        auto stream = iso->Reader(e);
        if (!stream) return std::unexpected(stream.error());
        Sha256 h;
        while (true) {
            auto n = stream->read(buf);
            if (!n) return std::unexpected(cancelledOr(n.error(), e.Path));
            if (*n == 0) break;
            h.update(std::string_view(buf.data(), *n));
            if (!chunk(*n)) return fail("cancelled");
        }
        r.Files.push_back({e.Path, e.Size, h.hex()});
    }
    return r;
}
