// Directory listings and walks: the one way the framework reads directories.
//
//   util::file::Walk("config", [](const util::file::DirEntry& e) {
//     if (e.is_regular && e.name.ends_with(".yml")) Load(e.path);
//   });
//
// Contract:
//   - A symbolic link is never followed into a directory: a walk enters real directories only,
//     so a link such as `ln -s . loop` inside a walked tree cannot make it visit the same files
//     again. A link to a file is still reported as such (is_regular), with is_link set.
//   - Entries come in name order (byte order), without "." and ".."; a walk is depth first and
//     reports every entry that is not a real directory (links to directories included, with
//     is_dir false). Paths are the directory as given joined with the names.
//   - Errors are PathErrors ("open <dir>: <reason>", "read <dir>: <reason>") whose code is the
//     errno value. A subdirectory that may not be read (EACCES) is left out of a walk; any
//     other failure to read a directory ends the walk with its error, after the entries
//     reported so far.
//   - The walk keeps its own stack of open listings, so the depth of a tree costs no call
//     stack.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/result.h"

namespace qx::util::file {

struct DirEntry {
  std::string path;         // the directory as given joined with `name`
  std::string name;         // the entry's own name
  bool is_dir = false;      // a directory, not a link to one
  bool is_link = false;     // a symbolic link, to anything or nothing
  bool is_regular = false;  // a regular file, or a link to one
};

// The entries of `dir` in name order.
Result<std::vector<DirEntry>> ReadDir(std::string_view dir);

// Calls `visit` for every entry below `root` that is not a real directory, depth first in
// name order.
Error Walk(std::string_view root, const std::function<void(const DirEntry&)>& visit);

}  // namespace qx::util::file
