// Zstandard compression through one shared encoder and one shared decoder.
//
// Process-wide state of this package: the encoder and the decoder, each used by one caller
// at a time (a concurrency of 1) and kept for the whole process.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace qx::util::zstd {

// The Zstandard frame of `data` (default level).
Result<std::string> Compress(std::string_view data);
// The content of one or more Zstandard frames; a frame whose content would exceed
// `max_size` bytes is refused.
Result<std::string> Decompress(std::string_view frame, size_t max_size = 256 << 20);

}  // namespace qx::util::zstd
