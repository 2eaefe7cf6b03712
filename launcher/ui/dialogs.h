// The file and folder pickers of the launcher's windows (GTK choosers), modal to their host's window.
// They are called from the host's call thread and shown on its window's thread, which keeps drawing
// while the caller waits. A picker that the user cancels, that cannot be shown (no display), or whose
// window closes, gives an empty path and false; the pickers never report an error.
#pragma once

#include <string>
#include <vector>

class WindowHost;

struct Picked {
    std::string path;
    bool chosen = false;
};

// filters: display text and pattern, in pairs ("All files", "*.*"); a pattern may hold several masks
// separated by ";", matched without regard to letter case, and "*.*" matches every file. The chooser
// opens in initialDir when it is not empty.
Picked openFileDialog(WindowHost &host, const std::string &title, const std::vector<std::string> &filters,
                      const std::string &initialDir);
Picked folderDialog(WindowHost &host, const std::string &title);

// Cancels every picker that is open (each then gives the empty path). Window thread only; the hosts call
// it when their window closes.
void cancelOpenDialogs();
// The same from any thread, or from a signal handler (it only raises a flag): an open picker is
// cancelled within a tenth of a second, and every later one gives the empty path at once. For a window
// that is closing.
void requestCancelOpenDialogs() noexcept;

// The GTK pattern for one mask: "*.*" matches every name; letters match either case ("*.iso" also finds
// "GAME.ISO").
std::string caseFoldedMask(const std::string &mask);
