// JSON helpers over nlohmann-json: reading the first value of a text, members matched without regard to
// letter case, numbers in their shortest form, and the encodings of shared records.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/progress.h"

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Decodes the first JSON value of text; whatever follows it is not read. The error carries the
// decoder's message.
Result<json> parseFirstJson(std::string_view text);
// Decodes the whole text as one JSON value.
Result<json> parseJson(std::string_view text);

// The first member of obj whose key equals key without regard to ASCII letter case, or nullptr.
const json *findMemberFold(const json &obj, std::string_view key);

// A number in its shortest form: integral values as integers (100, not 100.0).
ojson jsonNumber(double v);

// The page's form of a progress report: stage, detail, percent, done, and error only when not empty;
// then cancelled, bytes_done, bytes_total, rate and seconds_left, each only when it applies.
ojson progressJson(const Progress &p);
