// Builds VPK archives for tests: a directory file (version 1 or 2) with its tree and data section, and
// numbered data parts. Entries are grouped by extension, then by folder, in the order first added.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class VpkBuilder {
public:
    static constexpr uint16_t kDirIndex = 0x7FFF;

    explicit VpkBuilder(int version = 1) : version_(version) {}

    // A file whose data (after the preload bytes) is appended to the directory file's data section
    // (archive kDirIndex) or to data part `archive`. ext and dir use " " for none/root.
    VpkBuilder &add(const std::string &ext, const std::string &dir, const std::string &name,
                    const std::string &data, const std::string &preload = {}, uint16_t archive = kDirIndex);
    // An entry with the record written as given, pointing at no data that this builder stores.
    VpkBuilder &addRaw(const std::string &ext, const std::string &dir, const std::string &name,
                       const std::string &preload, uint16_t archive, uint32_t offset, uint32_t length);

    // The directory tree alone.
    std::string tree() const;
    // A header of this builder's version for a tree of treeSize bytes.
    std::string header(uint32_t treeSize) const;
    // The whole directory file: header, tree, data section.
    std::string directory() const;
    // The bytes of data part n.
    std::string part(uint16_t n) const;
    // The indices of the parts that hold data.
    std::vector<uint16_t> parts() const;

    // Writes the directory file to dirPath and each part as BASE_NNN.vpk beside it, where BASE is
    // dirPath without a trailing "_dir.vpk" (or all of it).
    void write(const std::string &dirPath) const;

private:
    struct Entry {
        std::string ext, dir, name, preload;
        uint16_t archive;
        uint32_t offset, length;
    };
    int version_;
    std::vector<Entry> entries_;
    std::map<uint16_t, std::string> data_;  // per archive index, the data appended so far
};
