/*
 * Unpacks a VPK archive in two layers. ExtractVPK supplies files on disk and a writer, while
 * extractVPKFrom checks the header, loads the directory tree and lets walkVPKTree call it back for
 * each entry. The callback joins the entry's preload bytes with the rest of its data, read from
 * the directory file or a numbered part, and passes the result to the writer. Entries hold views
 * into the tree, so its buffer must stay alive and unchanged during the walk.
 */
#include "mods/vpk.h"

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/archive_path.h"
#include "base/byte_order.h"
#include "base/paths.h"
#include "platform/platform.h"

namespace {

// Reads the NUL-terminated strings of a directory tree; nothing once a string runs past the end.
struct TreeReader {
    std::string_view tree;
    // Never beyond tree.size(), or left() would wrap around. str() stops at most one past a NUL,
    // and the walk checks left() before it skips binary data.
    size_t pos = 0;

    std::optional<std::string_view> str() {
        size_t end = tree.find('\0', pos);
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view s = tree.substr(pos, end - pos);
        pos = end + 1;
        return s;
    }
    size_t left() const { return tree.size() - pos; }
};

// A single space stands for "none" in the directory and extension: "txt", "cfg", "a" give
// "cfg/a.txt", while " ", " ", "a" give just "a".
std::string entryPath(std::string_view ext, std::string_view dir, std::string_view name) {
    std::string p;
    if (dir != " ") {
        p.append(dir);
        p.push_back('/');
    }
    p.append(name);
    if (ext != " ") {
        p.push_back('.');
        p.append(ext);
    }
    return p;
}

// A part that is a file on disk.
class FilePart final : public VPKPart {
public:
    FilePart(platform::File f, uint64_t size) : file_(std::move(f)), size_(size) {}
    uint64_t size() const override { return size_; }
    Result<size_t> readAt(std::span<char> buf, uint64_t offset) const override {
        return file_.readAt(buf, int64_t(offset));
    }

private:
    platform::File file_;
    uint64_t size_;
};

// The size is taken once, before the file moves into the part, and serves all later bounds checks.
Result<std::unique_ptr<FilePart>> openPart(const std::string &path) {
    auto f = platform::File::openRead(path);
    if (!f) return std::unexpected(f.error());
    auto size = f->size();
    if (!size) return std::unexpected(size.error());
    return std::make_unique<FilePart>(std::move(*f), uint64_t(*size));
}

// An open source of entry data: a numbered part, or the directory file with its data section.
struct Source {
    const VPKPart *part = nullptr;
    uint64_t base = 0;  // where offset 0 of the entries lies
};

}  // namespace

// The tree nests three levels: extensions, their directories, and the file names in each. An empty
// string closes the current level, and at the extension level it ends the walk.
Status walkVPKTree(std::string_view tree, const std::function<Status(const VPKEntry &)> &fn) {
    TreeReader r{tree};
    for (;;) {
        auto ext = r.str();
        if (!ext || ext->empty()) return ok();
        for (;;) {
            auto dir = r.str();
            if (!dir) return ok();
            if (dir->empty()) break;
            for (;;) {
                auto name = r.str();
                if (!name) return ok();
                if (name->empty()) break;
                VPKEntry e;
                e.path = entryPath(*ext, *dir, *name);
                if (r.left() < kVpkEntryRecordSize)
                    return fail("VPK directory is cut off inside the entry of {}", e.path);
                // The fields read take up the first 16 bytes of the record; pos still advances by
                // the full 18 to reach the preload data.
                const char *rec = tree.data() + r.pos;
                e.crc = le32(rec);
                uint16_t preload = le16(rec + 4);
                e.archiveIndex = le16(rec + 6);
                e.offset = le32(rec + 8);
                e.length = le32(rec + 12);
                r.pos += kVpkEntryRecordSize;
                if (r.left() < preload)
                    return fail("VPK directory is cut off inside the preload data of {}", e.path);
                // A view, not a copy: fn must copy the bytes if it needs them after the tree is
                // gone.
                e.preload = tree.substr(r.pos, preload);
                r.pos += preload;
                if (auto s = fn(e); !s) return s;
            }
        }
    }
}

Result<std::string> vpkOutputPath(const VPKEntry &e) {
    auto rel = archiveRelativePath(e.path);
    // An entry naming the mod folder itself ("a/..") has no place inside it either.
    if (!rel || *rel == ".") return fail("VPK entry escapes the mod folder: {}", e.path);
    return *rel;
}

Result<int> extractVPKFrom(const VPKIO &io, const CancelFlag *cancel) {
    const VPKPart &dirFile = *io.dir;
    char header[12];
    auto got = dirFile.readAt(header, 0);
    // A file shorter than the header gets the same error as a wrong signature.
    if (!got || *got < sizeof header || le32(header) != kVpkSignature) return fail("not a VPK file");
    uint32_t version = le32(header + 4);
    uint64_t headerSize;
    if (version == 1)
        headerSize = 12;
    else if (version == 2)
        headerSize = 28;
    else
        return fail("unsupported VPK version {}", version);
    // Both versions keep this field within the first 12 bytes. Adding it to the 64-bit headerSize
    // cannot overflow.
    uint32_t treeSize = le32(header + 8);

    // The tree is allocated only once the file is known to hold it.
    if (dirFile.size() < headerSize + treeSize)
        return fail("VPK directory is truncated: unexpected end of file");
    std::string tree(treeSize, '\0');
    got = dirFile.readAt(tree, headerSize);
    if (!got) return wrap(got.error(), "VPK directory is truncated: {}", got.error().message);
    if (*got < treeSize) return fail("VPK directory is truncated: unexpected end of file");

    // Open sources by archive index. A std::map keeps its elements in place on insertion, so the
    // pointers sourceFor returns stay valid as parts are added.
    std::map<uint16_t, Source> sources;
    // Offsets into the directory file count from the end of the tree: with version 2 and a
    // 100-byte tree, base is 128 and entry offset 10 means file position 138.
    sources[kVpkDirIndex] = Source{&dirFile, headerSize + treeSize};
    auto sourceFor = [&](uint16_t index) -> Result<Source *> {
        if (auto it = sources.find(index); it != sources.end()) return &it->second;
        auto part = io.part(index);
        if (!part) return std::unexpected(part.error());
        return &(sources[index] = Source{*part, 0});
    };

    int count = 0;
    Status walked = walkVPKTree(tree, [&](const VPKEntry &e) -> Status {
        if (cancel && cancel->load() != 0) return fail("cancelled");
        auto rel = vpkOutputPath(e);
        if (!rel) return std::unexpected(rel.error());

        // An entry with length 0 is complete with its preload bytes and opens no part, whatever
        // its archive index.
        std::string data(e.preload);
        if (e.length > 0) {
            auto src = sourceFor(e.archiveIndex);
            if (!src) return std::unexpected(src.error());
            // The length is checked against what the part holds before anything is allocated.
            const uint64_t size = (*src)->part->size();
            uint64_t at = (*src)->base + e.offset;
            // Testing at > size first keeps size - at from wrapping. With size 100, at 90 and
            // length 20, only 10 bytes remain and the entry is refused.
            if (at > size || size - at < e.length) return fail("reading {}: unexpected end of file", e.path);
            data.resize(e.preload.size() + e.length);
            auto n = (*src)->part->readAt(std::span(data).subspan(e.preload.size()), at);
            if (!n) return wrap(n.error(), "reading {}: {}", e.path, n.error().message);
            if (*n < e.length) return fail("reading {}: unexpected end of file", e.path);
        }
        if (auto s = io.write(*rel, data); !s) return s;
        ++count;
        return ok();
    });
    if (!walked) return std::unexpected(walked.error());
    if (count == 0) return fail("the VPK contains no files");
    return count;
}

Result<int> ExtractVPK(const std::string &vpkPath, const std::string &destDir, const CancelFlag *cancel) {
    auto dirFile = openPart(vpkPath);
    if (!dirFile) return std::unexpected(dirFile.error());
    std::string base = vpkPath;
    // "pak_dir.vpk" becomes "pak", so index 3 opens "pak_003.vpk".
    if (base.ends_with("_dir.vpk")) base.resize(base.size() - strlen("_dir.vpk"));
    // Owns the opened parts. The extraction keeps plain pointers to them, which survive growth of
    // the vector because each part has its own allocation.
    std::vector<std::unique_ptr<FilePart>> parts;

    VPKIO io;
    io.dir = dirFile->get();
    io.part = [&](uint16_t index) -> Result<const VPKPart *> {
        auto part = openPart(fmt::format("{}_{:03d}.vpk", base, index));
        if (!part) return fail("VPK part {:03d} is missing next to {}", index, baseName(vpkPath));
        parts.push_back(std::move(*part));
        return parts.back().get();
    };
    io.write = [&](const std::string &rel, std::string_view data) -> Status {
        std::string out = joinPath(destDir, rel);
        // The tree lists files only, so the folders above each one are created here.
        if (auto s = platform::createDirs(parentDir(out)); !s) return s;
        auto f = platform::PartFile::create(out);
        if (!f) return std::unexpected(f.error());
        if (auto s = f->writeAll(data); !s) return s;
        return f->commit();
    };
    // Both callbacks capture locals by reference, so io must not be used after this function
    // returns.
    return extractVPKFrom(io, cancel);
}
