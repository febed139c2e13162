// The framing a response header gives its body does not depend on how its Transfer-Encoding
// codings are spread over lines: the values given each on a line of its own, and the same
// values joined by ", " on one line, must read to the same length, close flag, stored
// Transfer-Encoding and error.
//
// Input: one byte of settings, then the values, one per line (CR bytes are dropped; at most
// 16). Settings: bits 0-1 pick the status (200, 204, 304, 101 with Connection: Upgrade), bit 2
// adds "Content-Length: 5" before the codings, bit 3 "Content-Length: 7" (bit 4: "5") after
// them, bit 5 makes the protocol HTTP/1.0.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/lib/http/response_header.h"
#include "fuzz/check.h"

namespace {

std::string Block(uint8_t settings, const std::vector<std::string>& lines) {
  static constexpr const char* kStatus[] = {"200 OK", "204 No Content", "304 Not Modified",
                                            "101 Switching Protocols"};
  std::string b = (settings & 32) ? "HTTP/1.0 " : "HTTP/1.1 ";
  b.append(kStatus[settings & 3]).append("\r\n");
  if ((settings & 3) == 3) b.append("Connection: Upgrade\r\n");
  if (settings & 4) b.append("Content-Length: 5\r\n");
  for (const std::string& v : lines) b.append("Transfer-Encoding: ").append(v).append("\r\n");
  if (settings & 8) b.append((settings & 16) ? "Content-Length: 5\r\n" : "Content-Length: 7\r\n");
  b.append("\r\n");
  return b;
}

std::string Framing(std::string_view block) {
  qx::http::ResponseHeader h;
  qx::Result<size_t> n = h.Parse(block);
  if (!n) return "error: " + std::string(n.error().Message());
  QX_FUZZ_CHECK(*n == block.size(), "the block parses short");
  return std::to_string(h.ContentLength()) + (h.ConnectionClose() ? " close " : " keep ") +
         std::string(h.Peek("Transfer-Encoding"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t settings = data[0];
  std::string_view in = qx::fuzz::AsText(data + 1, size - 1);
  std::vector<std::string> lines;
  while (!in.empty() && lines.size() < 16) {
    std::string v;
    for (char c : qx::fuzz::TakeLine(in)) {
      if (c != '\r') v.push_back(c);
    }
    lines.push_back(std::move(v));
  }
  if (lines.size() < 2) return 0;
  std::string joined = lines[0];
  for (size_t i = 1; i < lines.size(); ++i) joined.append(", ").append(lines[i]);
  const std::string several = Block(settings, lines);
  const std::string one = Block(settings, {joined});
  QX_FUZZ_CHECK_EQ(Framing(several), Framing(one), "the codings read differently on one line");
  return 0;
}
