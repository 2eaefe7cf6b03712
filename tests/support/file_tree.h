// Listing what an operation left in a folder, for tests of archives, copies and mod folders.
#pragma once

#include <string>
#include <vector>

// The files (not folders) below dir as sorted "/"-separated relative paths; empty when dir is missing.
std::vector<std::string> listFiles(const std::string &dir);
// The files and folders below dir as sorted "/"-separated relative paths, each folder with a trailing
// "/"; empty when dir is missing.
std::vector<std::string> listTree(const std::string &dir);
// The full paths of the entries directly in dir, sorted by name; throws when dir cannot be listed.
std::vector<std::string> entriesIn(const std::string &dir);
