// The process's open-files limit.
//
//   qx::Result<uint64_t> soft = qx::process::RaiseOpenFilesLimit(workers + 256);
//
// RaiseOpenFilesLimit makes room for at least `need` open descriptors where the system
// allows it: when the soft limit is below `need` it is raised to the hard limit (to `need`
// when the hard limit is unlimited), as servers and load tools do at start; a soft limit
// already at or above `need` is left alone (never lowered). It gives the soft limit in force
// afterwards, which is below `need` when the hard limit is, or the error of getrlimit or
// setrlimit.
#pragma once

#include <cstdint>

#include "platform/base/result.h"

namespace qx::process {

Result<uint64_t> RaiseOpenFilesLimit(uint64_t need);

}  // namespace qx::process
