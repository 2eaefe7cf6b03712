// Writes XEX2 headers for tests: the optional-header list with the execution-info record and its title
// ID, or controlled damage (record out of range, list without the key, short files).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct XexHeader {
    uint32_t titleId = 0x454108D4;                    // Marrowfall
    std::vector<uint32_t> keysBefore = {0x000183FF};  // other optional-header keys listed first
    bool withExecutionInfo = true;                    // list the execution-info key after keysBefore
    uint32_t executionInfoOffset = 0;                 // where the record starts; 0: right after the list
    int64_t countOverride = -1;                       // the stored entry count; -1: the real one
    size_t fileSize = 4096;                           // padded with zero bytes to at least this size
};

// The bytes of an XEX2 file with that header.
std::string buildXex(const XexHeader &h = {});
