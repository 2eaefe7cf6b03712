// Test helpers for starting the game: the stand-in game copied in as "mrf.exe", and waiting for a file
// that another process writes.
#pragma once

#include <chrono>
#include <string>

// Copies the stand-in game (tests/support/programs/fake_mrf.cpp) to installDir/mrf.exe, executable.
void installFakeGame(const std::string &installDir);

// Writes the game's search path file as the disc has it, at installDir/rel.
void writeGameInfo(const std::string &installDir, const std::string &rel = "game/marrowfall/gameinfo.xtx");

// Waits until the file exists and holds text ending in a line break; gives its content, or "<missing>"
// after the timeout.
std::string waitForLines(const std::string &path,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The process id that the stand-in game wrote first to its record file (FAKE_MRF_RECORD), waiting for
// it; -1 when none came.
int recordedPid(const std::string &record);

// Whether a process with this id exists (a zombie counts).
bool processExists(int pid);
