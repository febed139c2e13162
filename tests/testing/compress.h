// Compressed test inputs for the decoders: a text compressed whole by zlib at level 6.
//
//   ex.Reply(200, qx::testing::Gzip("hello"), "Content-Encoding: gzip\r\n");
//
// - Gzip gives one gzip member, Zlib one zlib stream; an empty text gives a valid empty one.
// - A zlib failure fails the calling test (EXPECT) and gives what was made so far.
#pragma once

#include <string>
#include <string_view>

namespace qx::testing {

std::string Gzip(std::string_view plain);
std::string Zlib(std::string_view plain);

}  // namespace qx::testing
