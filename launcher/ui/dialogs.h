// The file and folder pickers of the launcher's windows (GTK choosers), modal to their owner window.
// A picker that the user cancels, or that cannot be shown (no display), gives an empty path and false;
// the pickers never report an error.
#pragma once

#include <string>
#include <vector>

struct Picked {
    std::string path;
    bool chosen = false;
};

// filters: display text and pattern, in pairs ("All files", "*.*"); a pattern may hold several masks
// separated by ";", matched without regard to letter case, and "*.*" matches every file. The chooser
// opens in initialDir when it is not empty. owner is the native handle of the window (may be null).
Picked openFileDialog(void *owner, const std::string &title, const std::vector<std::string> &filters,
                      const std::string &initialDir);
Picked folderDialog(void *owner, const std::string &title);

// The GTK pattern for one mask: "*.*" matches every name; letters match either case ("*.iso" also finds
// "GAME.ISO").
std::string caseFoldedMask(const std::string &mask);
