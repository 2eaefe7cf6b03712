// Listing what an operation left in a folder, for tests of archives and mod folders.
#pragma once

#include <string>
#include <vector>

// The files (not folders) below dir as sorted "/"-separated relative paths; empty when dir is missing.
std::vector<std::string> listFiles(const std::string &dir);
