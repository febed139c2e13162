// The node directories: which `data/<app>/nodes/<id>` this process works in.
//
//   Result<NodeDirs> dirs = env::FindWorkingDir(sys, "quorlix", /*trace=*/false);
//
// With `node.id` set that id is used. Otherwise the existing node directories are read in
// name order and the first free one is taken: one with no ".lock"; one whose ".lock" is empty
// or names a process that is gone (the lock is removed); one whose process is alive when
// several instances are not allowed (the instance lock refuses the start later). With
// `allow_multi_instance` a live directory counts as in use, and reaching
// `max_num_of_instances` of them fails. No directory taken: a new 20-character id.
// Then ".meta" ("<id>,<name>") gives the node's name when it splits into exactly two parts;
// else the configured name or a random one is kept, and a missing ".meta" is written.
//
// Errors: "invalid lock file: %v, deleting now" (a lock that cannot be read or holds no
// positive integer; it is deleted), "reach max num of instances on this node,
// max_num_of_instances is: %v", and the file-system errors of reading the nodes directory or
// reading and writing ".meta". `sys.node` is updated (id and name) in place.
#pragma once

#include <string>
#include <string_view>

#include "framework/core/config/system_config.h"
#include "platform/base/result.h"

namespace qx::env {

struct NodeDirs {
  std::string data;
  std::string log;
};

// `path.data` / `path.logs` joined with the lower-case name, "nodes" and the id.
NodeDirs NodeDirsOf(const config::SystemConfig& sys, std::string_view lower_name);
Result<NodeDirs> FindWorkingDir(config::SystemConfig& sys, std::string_view lower_name, bool trace);

}  // namespace qx::env
