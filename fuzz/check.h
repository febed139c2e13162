// What the fuzz targets share: a check that stops the run with a message, and a splitter of
// the input into lines.
//
//   QX_FUZZ_CHECK(again == first, "round trip changed the block");
//
//   QX_FUZZ_CHECK_EQ(written, rewritten, "the text changed when parsed again");
//
// A failed check prints the file, line, condition and message to stderr (for _EQ also both
// texts) and aborts, which libFuzzer records as a crash with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define QX_FUZZ_CHECK(cond, msg)                                                             \
  do {                                                                                       \
    if (!(cond)) {                                                                           \
      std::fprintf(stderr, "%s:%d: check failed: %s: %s\n", __FILE__, __LINE__, #cond, msg); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (0)

// Both sides are texts (anything a std::string is made from).
#define QX_FUZZ_CHECK_EQ(a, b, msg)                                                                \
  do {                                                                                             \
    const std::string a_(a), b_(b);                                                                \
    if (a_ != b_) {                                                                                \
      std::fprintf(stderr, "%s:%d: check failed: %s == %s: %s\n--- %s:\n", __FILE__, __LINE__, #a, \
                   #b, msg, #a);                                                                   \
      std::fwrite(a_.data(), 1, a_.size(), stderr);                                                \
      std::fprintf(stderr, "\n--- %s:\n", #b);                                                     \
      std::fwrite(b_.data(), 1, b_.size(), stderr);                                                \
      std::fprintf(stderr, "\n");                                                                  \
      std::abort();                                                                                \
    }                                                                                              \
  } while (0)

namespace qx::fuzz {

// The text before the first line feed (all of `in` when there is none); `in` keeps the rest.
inline std::string_view TakeLine(std::string_view& in) {
  size_t nl = in.find('\n');
  std::string_view line = in.substr(0, nl);
  in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  return line;
}

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace qx::fuzz
