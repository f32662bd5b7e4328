#pragma once
// The explorer's changing file operations. Each acts on the entry that the path itself
// names, held as (descriptor of its parent folder, own name) and reached with *at() calls,
// so a link is acted on as a link and a path swapped meanwhile cannot redirect the work.
// Before anything changes, the entry must lie at least three components deep ("/" and
// "/usr" are refused); deleting, renaming or moving away also refuses the home folder,
// every folder above it and every mount point.
#include <string>

#include "util/expected.h"

namespace tasven::workspace {

// Moves a file, a link (the link alone) or a folder with everything below it to the user's
// trash. Fails, removing nothing, where the entry's file system has no usable trash.
Status fs_delete(const std::string& path);

// Renames within the entry's folder. `new_name` is one plain name; an existing entry of
// that name is never replaced.
Status fs_rename(const std::string& path, const std::string& new_name);

// "cut" moves (a rename: never across file systems), "copy" copies a file or a folder tree
// into `target_dir`. Nothing existing is replaced; a folder is not copied into itself and a
// file not onto itself. Copies take regular files, folders and links: a link, inside a
// folder or pasted alone, becomes a new link with the same target text (what it points to
// is never read); a FIFO or a device fails the copy.
Status fs_paste(const std::string& action, const std::string& src_path, const std::string& target_dir);

}  // namespace tasven::workspace
