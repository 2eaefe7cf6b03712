// The floor of the command-line start-up benchmark: a minimal program that links the libraries the
// launcher's command-line modes need (libcurl, libzip, OpenSSL, fmt), touches each so the loader must
// bind it, and prints a usage line, as `mrf-launcher --inspect-iso` without arguments does.
#include <curl/curl.h>
#include <openssl/crypto.h>
#include <zip.h>

#include <cstdio>

#include <fmt/format.h>

int main() {
    fmt::print(stderr, "usage: floor <file.iso> [report.txt] ({} {} {})\n",
               curl_version_info(CURLVERSION_NOW)->age, zip_libzip_version()[0] != 0,
               OpenSSL_version_num() != 0);
    return 2;
}
