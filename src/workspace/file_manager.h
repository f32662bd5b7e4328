#pragma once
// Shows a file in the desktop's file manager.
#include <string>

#include "util/expected.h"

namespace tasven::workspace {

// Asks the file manager over the session bus to show the entry selected
// (org.freedesktop.FileManager1.ShowItems); without a bus or a file manager that answers,
// opens the entry's folder with xdg-open (an argument vector, no shell): only when that is
// a folder (links resolved; ENOTDIR's text otherwise) that open_url would not refuse as a
// file address (a name ending in ".desktop"). Does not wait for the program. The file
// manager is given the path as it is.
Status show_in_folder(const std::string& path);

}  // namespace tasven::workspace
