// The disc image reader on arbitrary bytes: open, full walk, Find, reading entries, the title ID.
// The first input byte chooses where the bytes go in a sparse image file: as the image itself, or right
// at one of the partition bases' descriptor (so that the volume descriptor and the first tables are what
// the fuzzer writes).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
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
    const uint8_t mode = data[0] % 5;
    const int64_t at = mode < 4 ? kXisoPartitionBases[mode] + 0x10000 : 0;
    if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, off_t(at + int64_t(size - 1))) != 0) return 0;
    if (size > 1 && ::pwrite(fd, data + 1, size - 1, at) != ssize_t(size - 1)) return 0;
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
