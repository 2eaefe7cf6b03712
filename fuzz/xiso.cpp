// The disc image reader on arbitrary bytes: open, full walk, Find, reading entries, the title ID and the
// whole inspection. The first input byte chooses the layout of a sparse image file:
//   0-3  at that partition base, a sound volume descriptor whose root table (at sector 33) has the size
//        given by the next four bytes; the rest of the input starts at sector 33, so short inputs reach
//        directory tables and file data;
//   4    the bytes are the image itself;
//   5    at base 0, the next 32 bytes are the volume descriptor; the rest starts at sector 33.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "disc/identify.h"
#include "disc/xex.h"
#include "disc/xiso.h"

namespace {

int imageFd() {
    static int fd = ::memfd_create("xiso-fuzz", MFD_CLOEXEC);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    int fd = imageFd();
    if (fd < 0) return 0;
    const uint8_t mode = data[0] % 6;
    data += 1;
    size -= 1;
    if (::ftruncate(fd, 0) != 0) return 0;
    auto put = [&](const void *p, size_t n, int64_t at) {
        return ::ftruncate(fd, off_t(at + int64_t(n))) == 0 &&
               (n == 0 || ::pwrite(fd, p, n, at) == ssize_t(n));
    };
    if (mode == 4) {
        if (!put(data, size, 0)) return 0;
    } else {
        const int64_t base = mode < 4 ? kXisoPartitionBases[mode] : 0;
        size_t head = std::min<size_t>(mode < 4 ? 4 : 32, size);
        uint8_t desc[32] = "MICROSOFT*XBOX*MEDIA";
        if (mode < 4) {
            desc[20] = 33;  // root table at sector 33, its size from the input
            std::memcpy(desc + 24, data, head);
        } else {
            std::memcpy(desc, data, head);
        }
        if (!put(desc, sizeof desc, base + 0x10000)) return 0;
        if (!put(data + head, size - head, base + 33 * 2048)) return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    auto iso = OpenXISO(path);
    if (!iso) return 0;
    int files = 0;
    std::string buf(4096, '\0');
    (void)iso->walk([&](const std::string &p, uint32_t sec, uint32_t sz, bool dir) -> Status {
        (void)skipDisc(p);
        if (!dir && files++ < 64) {
            if (auto r = iso->Reader(XEntry{p, sec, sz, dir})) {
                for (int i = 0; i < 4; ++i) {
                    auto n = r->read(buf);
                    if (!n || *n == 0) break;
                }
            }
        }
        return ok();
    });
    auto [e, found] = iso->Find("default.xex");
    if (found) {
        if (auto r = iso->Reader(e)) (void)XexTitleID([&](std::span<char> b) { return r->read(b); });
    }
    (void)iso->Close();
    (void)InspectISO(path);
    return 0;
}
