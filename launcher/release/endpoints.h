// Where the release service lives: the REST API base, the upload base for release assets and the web
// site's host name shown in messages and asked of the Git credential manager. These are program-wide
// settings with built-in defaults; the environment variables MRF_GITHUB_API, MRF_GITHUB_UPLOADS and
// MRF_GITHUB_HOST override them (the tests point them at a loopback service).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

inline constexpr std::string_view kDefaultApiBase = "https://api.github.com";
inline constexpr std::string_view kDefaultUploadBase = "https://uploads.github.com";
inline constexpr std::string_view kDefaultWebHost = "github.com";

struct ServiceEndpoints {
    std::string apiBase;     // no trailing slash
    std::string uploadBase;  // no trailing slash
    std::string webHost;     // a bare host name, e.g. "github.com"
};

// The settings in force, read from the environment on every call. An override that is not an https://
// address (or an http:// one on this machine's loopback interface), or a host name with characters
// that a host name cannot hold, is refused with a message naming the variable.
Result<ServiceEndpoints> serviceEndpoints();

// The web host name alone, for messages: the override when it is valid, the default otherwise.
std::string webHostName();

// Whether address is https://, or http:// to a loopback host (127.0.0.0/8, localhost, [::1]). Only such
// addresses are ever contacted.
bool isAllowedServiceAddress(std::string_view address);
// Whether address is http:// or https:// to a loopback host.
bool isLoopbackAddress(std::string_view address);
// The host part of an http:// or https:// address, lower-cased, without port or brackets ("" if none).
std::string addressHost(std::string_view address);

// A release repository in the form owner/name, each part made of letters, digits, '.', '-' and '_' and
// neither "." nor "..": anything else could change the request's path or query.
Status checkRepository(std::string_view repo);
