/*
 * Reads zip archives through libzip handles and writes them by letting libzip pull entry data from
 * sources. Reading goes from an open archive to an entry index and on to chunked reads of that
 * entry; both reader types own one handle and give it up when moved from. Adding an entry for
 * writing just registers a source and its settings, and the bytes flow through Bound::callback
 * while finish() runs zip_close. The Bound objects must therefore outlive the libzip archive. They
 * also keep a source's own error, so that finish() can return it in place of libzip's general
 * text.
 */
#include "patch/zip.h"

#include <zip.h>

#include <algorithm>
#include <utility>

#include "platform/platform.h"

std::string zipErrorText(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    // The text belongs to e, so it is copied before zip_error_fini() releases it.
    std::string s = zip_error_strerror(&e);
    zip_error_fini(&e);
    return s;
}

// ---- reading ----

ZipEntryReader &ZipEntryReader::operator=(ZipEntryReader &&o) noexcept {
    // Assigning an object to itself must do nothing: it would close f_ and then store the closed
    // handle again.
    if (this != &o) {
        if (f_) zip_fclose(f_);
        f_ = std::exchange(o.f_, nullptr);
    }
    return *this;
}

ZipEntryReader::~ZipEntryReader() {
    if (f_) zip_fclose(f_);
}

Result<size_t> ZipEntryReader::read(std::span<char> buf) {
    if (!f_) return fail("read of a closed zip entry");
    size_t got = 0;
    // zip_fread() may deliver less than asked for, so the loop goes on until buf is full or the
    // entry ends.
    while (got < buf.size()) {
        zip_int64_t n = zip_fread(f_, buf.data() + got, buf.size() - got);
        // A failure drops the count of bytes already put into buf, so the caller has nothing it
        // can use from this call.
        if (n < 0) return fail("{}", zip_file_strerror(f_));
        if (n == 0) break;
        got += size_t(n);
    }
    return got;
}

Status ZipEntryReader::close() {
    if (!f_) return ok();
    // The handle is cleared before the result is looked at, so neither a second close() nor the
    // destructor hands it to zip_fclose() again.
    int rc = zip_fclose(std::exchange(f_, nullptr));
    if (rc != 0) return fail("{}", zipErrorText(rc));
    return ok();
}

ZipReader &ZipReader::operator=(ZipReader &&o) noexcept {
    if (this != &o) {
        if (z_) zip_discard(z_);
        z_ = std::exchange(o.z_, nullptr);
    }
    return *this;
}

ZipReader::~ZipReader() {
    if (z_) zip_discard(z_);
}

Result<ZipReader> ZipReader::open(const std::string &path) {
    // Through a file source, so that a system error keeps its reason ("Can't open file: No such file...").
    zip_error_t err;
    zip_error_init(&err);
    // Copies the message and then releases err. Each failing return below goes through here once,
    // and the successful path releases err itself.
    auto text = [&] {
        std::string s = zip_error_strerror(&err);
        zip_error_fini(&err);
        return s;
    };
    zip_source_t *src = zip_source_file_create(path.c_str(), 0, -1, &err);
    if (!src) return fail("{}", text());
    zip_t *z = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!z) {
        // zip_open_from_source() takes over src only when it succeeds, so after a failure it must
        // be freed here.
        zip_source_free(src);
        return fail("{}", text());
    }
    zip_error_fini(&err);
    return ZipReader(z);
}

uint64_t ZipReader::count() const {
    // A default-constructed or moved-from reader counts as empty, so a loop up to count() does
    // nothing.
    zip_int64_t n = z_ ? zip_get_num_entries(z_, 0) : 0;
    return n < 0 ? 0 : uint64_t(n);
}

std::string ZipReader::name(uint64_t index) const {
    const char *n = z_ ? zip_get_name(z_, index, 0) : nullptr;
    return n ? std::string(n) : std::string();
}

Result<ZipEntryInfo> ZipReader::entry(uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (!z_ || zip_stat_index(z_, index, 0, &st) != 0)
        return fail("{}", z_ ? zip_strerror(z_) : "no archive");
    ZipEntryInfo info;
    // libzip sets a bit in st.valid for each field it could fill; a field without its bit keeps
    // the default from ZipEntryInfo.
    if (st.valid & ZIP_STAT_NAME) info.name = st.name;
    if (st.valid & ZIP_STAT_SIZE) info.size = st.size;
    if (st.valid & ZIP_STAT_COMP_SIZE) info.compressedSize = st.comp_size;
    if (st.valid & ZIP_STAT_COMP_METHOD) info.method = st.comp_method;
    if (st.valid & ZIP_STAT_MTIME) info.mtime = st.mtime;
    // "data/" is a folder and "data" is a file. The test for an empty name comes first because
    // back() needs at least one character.
    info.isDir = !info.name.empty() && info.name.back() == '/';
    return info;
}

std::optional<uint64_t> ZipReader::findFirst(std::string_view wanted) const {
    uint64_t n = count();
    // Scans in index order, so the lowest index wins among entries with the same name. Each call
    // costs a pass over the names up to the match. z_ cannot be null inside the loop, as count()
    // is 0 then.
    for (uint64_t i = 0; i < n; ++i) {
        const char *name = zip_get_name(z_, i, 0);
        if (name && wanted == name) return i;
    }
    return std::nullopt;
}

Result<ZipEntryReader> ZipReader::openEntry(uint64_t index) const {
    if (!z_) return fail("no archive");
    // The opened entry reads through z_, so this ZipReader has to stay alive while the entry is in
    // use.
    zip_file_t *f = zip_fopen_index(z_, index, 0);
    if (!f) return fail("{}", zip_strerror(z_));
    return ZipEntryReader(f);
}

// ---- writing ----

namespace {

class FileZipSource : public ZipSource {
public:
    FileZipSource(std::string path, uint64_t size) : path_(std::move(path)), size_(size) {}
    Status open() override {
        auto f = platform::File::openRead(path_);
        if (!f) return std::unexpected(f.error());
        file_ = std::move(*f);
        // Starts the count again, because the source may be opened a second time.
        done_ = 0;
        return ok();
    }
    Result<size_t> read(std::span<char> buf) override {
        auto n = file_.read(buf);
        if (!n) return n;
        done_ += *n;
        // platform::File::read() gives a short count only at the end of the file. With size_ 10
        // and a buffer of 4, the reads give 4, 4 and 2, and done_ is 10 at the short one. A file
        // cut to 7 bytes gives 4 and 3, which is short at 7 and fails; one grown to 12 fails when
        // done_ passes 10.
        if (done_ > size_ || (*n < buf.size() && done_ != size_))
            return fail("{} changed while it was being packed", path_);
        return n;
    }
    void close() override { file_.close(); }
    std::optional<uint64_t> size() const override { return size_; }

private:
    std::string path_;
    uint64_t size_;
    uint64_t done_ = 0;
    platform::File file_;
};

class MemoryZipSource : public ZipSource {
public:
    explicit MemoryZipSource(std::string data) : data_(std::move(data)) {}
    Status open() override {
        pos_ = 0;
        return ok();
    }
    Result<size_t> read(std::span<char> buf) override {
        // pos_ never passes data_.size(), so the subtraction cannot wrap, and at the end n is 0.
        size_t n = std::min(buf.size(), data_.size() - pos_);
        std::copy_n(data_.data() + pos_, n, buf.data());
        pos_ += n;
        return n;
    }
    std::optional<uint64_t> size() const override { return data_.size(); }

private:
    std::string data_;
    size_t pos_ = 0;
};

// Binds one ZipSource to libzip's callback protocol and keeps the source's first error.
struct Bound {
    std::unique_ptr<ZipSource> source;
    std::optional<Error> error;
    // What libzip sees when it asks for the error; the source's own text stays in error for
    // finish().
    zip_error_t zerr;
    Bound() { zip_error_init(&zerr); }
    ~Bound() { zip_error_fini(&zerr); }

    zip_int64_t failWith(Error e) {
        // Later errors may merely follow from the first, so the first one is kept.
        if (!error) error = std::move(e);
        zip_error_set(&zerr, ZIP_ER_READ, 0);
        return -1;
    }

    static zip_int64_t callback(void *user, void *data, zip_uint64_t len, zip_source_cmd_t cmd) {
        auto *b = static_cast<Bound *>(user);
        switch (cmd) {
            case ZIP_SOURCE_OPEN:
                if (auto s = b->source->open(); !s) return b->failWith(s.error());
                return 0;
            case ZIP_SOURCE_READ: {
                auto n = b->source->read(std::span<char>(static_cast<char *>(data), size_t(len)));
                if (!n) return b->failWith(n.error());
                return zip_int64_t(*n);
            }
            case ZIP_SOURCE_CLOSE:
                b->source->close();
                return 0;
            case ZIP_SOURCE_STAT: {
                auto *st = static_cast<zip_stat_t *>(data);
                zip_stat_init(st);
                // A source that does not know its size leaves the bit unset, so libzip does not
                // take 0 for the real size.
                if (auto sz = b->source->size()) {
                    st->size = *sz;
                    st->valid |= ZIP_STAT_SIZE;
                }
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&b->zerr, data, len);
            case ZIP_SOURCE_FREE:
                return 0;  // owned by the writer
            case ZIP_SOURCE_SUPPORTS:
                // Announces a source that can be read from start to end but not searched, which
                // matches the commands handled above.
                return ZIP_SOURCE_SUPPORTS_READABLE;
            default:
                zip_error_set(&b->zerr, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }
};

}  // namespace

std::unique_ptr<ZipSource> fileZipSource(std::string path, uint64_t size) {
    return std::make_unique<FileZipSource>(std::move(path), size);
}

std::unique_ptr<ZipSource> memoryZipSource(std::string data) {
    return std::make_unique<MemoryZipSource>(std::move(data));
}

struct ZipWriter::Impl {
    zip_t *z = nullptr;
    std::string path;
    std::vector<std::unique_ptr<Bound>> sources;
    // The destructor body runs before the members are destroyed, so libzip lets go of its sources
    // while the Bound objects they point to still exist.
    ~Impl() {
        if (z) zip_discard(z);
    }
};

ZipWriter::ZipWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipWriter::ZipWriter(ZipWriter &&) noexcept = default;
ZipWriter &ZipWriter::operator=(ZipWriter &&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Result<ZipWriter> ZipWriter::create(const std::string &path) {
    int err = 0;
    // ZIP_TRUNCATE ignores the entries of an archive already at path, so the new one starts empty.
    zip_t *z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return fail("create {}: {}", path, zipErrorText(err));
    auto impl = std::make_unique<Impl>();
    impl->z = z;
    impl->path = path;
    return ZipWriter(std::move(impl));
}

Status ZipWriter::add(std::string_view name, std::unique_ptr<ZipSource> source, ZipMethod method,
                      std::optional<std::time_t> mtime) {
    if (!impl_ || !impl_->z) return fail("add {}: archive already finished", name);
    auto bound = std::make_unique<Bound>();
    bound->source = std::move(source);
    // libzip keeps this raw pointer. Bound lives on the heap, so its address stays the same when
    // the unique_ptr moves into the vector and when the vector grows.
    zip_source_t *src = zip_source_function(impl_->z, &Bound::callback, bound.get());
    if (!src) return fail("add {}: {}", name, zip_strerror(impl_->z));
    std::string n(name);
    zip_int64_t idx = zip_file_add(impl_->z, n.c_str(), src, ZIP_FL_ENC_GUESS);
    if (idx < 0) {
        // zip_file_add() takes over src only when it succeeds. bound is still held here, so it
        // outlives the source being freed.
        zip_source_free(src);
        return fail("add {}: {}", name, zip_strerror(impl_->z));
    }
    // Must come before the returns below: when a later setting fails, the entry is still in the
    // archive and libzip still points to this Bound.
    impl_->sources.push_back(std::move(bound));
    zip_int32_t m = method == ZipMethod::Deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
    // Level 6, zlib's own default: libzip's default (9) costs much time for a few percent.
    if (zip_set_file_compression(impl_->z, zip_uint64_t(idx), m, method == ZipMethod::Deflate ? 6 : 0) != 0)
        return fail("add {}: {}", name, zip_strerror(impl_->z));
    int rc = mtime ? zip_file_set_mtime(impl_->z, zip_uint64_t(idx), *mtime, 0)
                   : zip_file_set_dostime(impl_->z, zip_uint64_t(idx), 0, 0, 0);
    if (rc != 0) return fail("add {}: {}", name, zip_strerror(impl_->z));
    return ok();
}

Status ZipWriter::addFile(std::string_view name, const std::string &path, ZipMethod method,
                          std::optional<std::time_t> mtime) {
    // The size is taken now but the data is read in finish(), so a file whose size changes in
    // between makes finish() fail.
    auto info = platform::statPath(path);
    if (!info) return std::unexpected(info.error());
    return add(name, fileZipSource(path, info->size), method, mtime);
}

Status ZipWriter::addData(std::string_view name, std::string data, ZipMethod method,
                          std::optional<std::time_t> mtime) {
    return add(name, memoryZipSource(std::move(data)), method, mtime);
}

Status ZipWriter::finish() {
    if (!impl_ || !impl_->z) return fail("archive already finished");
    // Success frees the archive, so z is cleared to keep ~Impl from discarding it again. After a
    // failure the archive still exists: its error text can be read below, and ~Impl discards it.
    if (zip_close(impl_->z) == 0) {
        impl_->z = nullptr;
        return ok();
    }
    for (auto &b : impl_->sources)
        if (b->error) return std::unexpected(*b->error);
    return fail("write {}: {}", impl_->path, zip_strerror(impl_->z));
}
