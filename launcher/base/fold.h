// Letter-case folding of UTF-8 names (simple Unicode case folding), for lookups that ignore letter case
// in disc images and folders. Bytes that are not valid UTF-8 compare as they are.
#pragma once

#include <string>
#include <string_view>

// The name with every letter in its folded (lower-case) form.
std::string foldCase(std::string_view s);
// Whether a and b are equal under simple case folding.
bool equalFold(std::string_view a, std::string_view b);
