// The XEX2 header of an Xbox 360 executable, as far as the launcher reads it: the title ID in the
// execution-info record.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "base/error.h"

// Marrowfall's Xbox 360 title ID.
inline constexpr uint32_t kMarrowfallTitleID = 0x454108D4;

// A byte source read from its start: fills up to buf.size() bytes, fewer only at its end (0 there).
using ReadFn = std::function<Result<size_t>(std::span<char> buf)>;

// The title ID of an XEX2 file. Only the first 16,384 bytes are examined; read errors pass unchanged.
Result<uint32_t> XexTitleID(const ReadFn &read);
// The same over bytes in memory.
Result<uint32_t> XexTitleID(std::string_view bytes);
