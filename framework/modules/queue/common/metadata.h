// The queue metadata file of this node: "configs" in the directory "queue" of the node's data
// directory, with the previous content kept beside it as "configs.bak".
#pragma once

#include <string>

#include "framework/core/env/env.h"

namespace qx::queue::common {

// Makes "<data dir>/queue" (mode 0755, parents included) and gives the path of "configs" in
// it. A data directory that cannot be chosen or a directory that cannot be made raises
// qx::Panic.
std::string GetLocalQueueConfigPath(env::Env& env);

// Writes every queue configuration to the node's metadata file (queue::PersistQueueMetadataTo:
// backup, temporary file, sync, rename). A failure raises qx::Panic.
void PersistQueueMetadata(env::Env& env);

}  // namespace qx::queue::common
