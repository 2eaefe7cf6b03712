// Installing a patch of about 1 GiB (a few large entries, stored and Deflate) against plain `unzip -o` of
// the same package into an empty folder, side by side with hyperfine. Prints the ratio (target <= 1.10)
// and the peak memory of an installation for two package sizes (it must not grow with the package).
//   bench-apply_patch [MiB]            builds the packages in a temporary folder and compares
//   bench-apply_patch --apply ZIP DIR  installs ZIP into DIR (the command hyperfine times)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/sha256.h"
#include "patch/apply.h"
#include "patch/manifest.h"
#include "patch/zip.h"
#include "platform/platform.h"
#include "support/testutil.h"

namespace {

// Game-like content: runs of structured bytes and noise, so that Deflate saves about half.
Status writeSample(const std::string &path, uint64_t size, uint32_t seed) {
    auto f = platform::File::create(path);
    if (!f) return std::unexpected(f.error());
    std::string buf(1 << 20, '\0');
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (uint64_t done = 0; done < size;) {
        for (size_t i = 0; i < buf.size(); i += 8) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            uint64_t v = (i / 8) % 4 == 0 ? x : (x & 0x0F0F0F0F0F0F0F0Full) | 0x2020202020202020ull;
            std::memcpy(&buf[i], &v, 8);
        }
        size_t n = size_t(std::min<uint64_t>(buf.size(), size - done));
        if (auto s = f->writeAll(std::string_view(buf.data(), n)); !s) return s;
        done += n;
    }
    return f->close();
}

// A package of `entries` files of `each` bytes, alternating stored and Deflate, plus a default settings file.
void buildPackage(const std::string &dir, const std::string &zipPath, int entries, uint64_t each) {
    (void)platform::createDirs(dir);
    PatchManifest m;
    m.Name = "MRF PC Port";
    m.Version = "1.3.0";
    auto zip = ZipWriter::create(zipPath);
    if (!zip) throw std::runtime_error(zip.error().message);
    for (int i = 0; i < entries; ++i) {
        std::string rel = i == 0 ? "mrf.exe" : fmt::format("bin/part{}.dll", i);
        std::string src = dir + "/src" + std::to_string(i);
        if (auto s = writeSample(src, each, uint32_t(i + 1)); !s) throw std::runtime_error(s.error().message);
        auto d = sha256File(src);
        if (!d) throw std::runtime_error(d.error().message);
        m.Files.push_back({rel, int64_t(d->size), d->sha256});
        auto method = i % 2 == 0 ? ZipMethod::Store : ZipMethod::Deflate;
        if (auto s = zip->addFile("files/" + rel, src, method, std::time(nullptr)); !s)
            throw std::runtime_error(s.error().message);
    }
    std::string ini = "[Display]\nwidth=1920\nheight=1080\n";
    m.Files.push_back({"mrf_settings.default.ini", int64_t(ini.size()), [&] {
                           Sha256 h;
                           h.update(ini);
                           return h.hex();
                       }()});
    (void)zip->addData("files/mrf_settings.default.ini", ini, ZipMethod::Deflate, std::time(nullptr));
    (void)zip->addData("patch.json", EncodeManifest(m), ZipMethod::Deflate, std::nullopt);
    if (auto s = zip->finish(); !s) throw std::runtime_error(s.error().message);
    for (int i = 0; i < entries; ++i)
        (void)platform::removeFile(dir + "/src" + std::to_string(i));
}

// Peak resident memory in MiB of one installation in a child process.
double installPeakMiB(const std::string &self, const std::string &zip, const std::string &dir) {
    (void)platform::removeAll(dir);
    pid_t pid = fork();
    if (pid == 0) {
        execl(self.c_str(), self.c_str(), "--apply", zip.c_str(), dir.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("installation failed");
    return double(ru.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::string(argv[1]) == "--apply") {
        auto r = ApplyPatch(argv[2], argv[3], nullptr);
        if (!r) {
            fmt::print(stderr, "{}\n", r.error().message);
            return 1;
        }
        return 0;
    }
    uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    std::string self = platform::selfExePath().value();
    TempDir tmp;
    std::string big = tmp / "big.zip", small = tmp / "small.zip";
    fmt::print("building a {} MiB package (4 entries, stored and Deflate)...\n", mib);
    buildPackage(tmp / "src", big, 4, (mib << 20) / 4);
    buildPackage(tmp / "src", small, 4, (mib << 20) / 64);
    fmt::print("package: {:.0f} MiB on disk\n", double(platform::statPath(big).value().size) / 1048576.0);

    std::string ours = tmp / "ours", plain = tmp / "unzip", json = tmp / "times.json";
    std::string cmd = fmt::format(
        "hyperfine --style basic --warmup 1 --runs 5 --export-json '{}' "
        "--prepare 'rm -rf {}' -n install '{} --apply {} {}' "
        "--prepare 'rm -rf {} && mkdir {}' -n 'unzip -o' 'unzip -o -q {} -d {}'",
        json, ours, self, big, ours, plain, plain, big, plain);
    if (std::system(cmd.c_str()) != 0) {
        fmt::print(stderr, "hyperfine failed\n");
        return 1;
    }
    auto results = nlohmann::json::parse(readText(json))["results"];
    double install = results[0]["mean"].get<double>(), unzip = results[1]["mean"].get<double>();
    fmt::print("install / unzip -o: {:.3f} (target <= 1.10)\n", install / unzip);

    double peakSmall = installPeakMiB(self, small, tmp / "rss");
    double peakBig = installPeakMiB(self, big, tmp / "rss");
    fmt::print("peak RSS of an installation: {:.1f} MiB for a {} MiB package, {:.1f} MiB for {} MiB\n",
               peakSmall, mib / 16, peakBig, mib);
    return 0;
}
