#include "framework/core/util/bytes.h"

#include <cstdio>

namespace qx::util {

uint32_t BytesToUint32(std::string_view b) {
  uint32_t v = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i > 0) v <<= 8;
    v += static_cast<unsigned char>(b[i]);
  }
  return v;
}

void Uint32toBytes(std::span<char> buf, uint32_t v) {
  buf[0] = static_cast<char>(v >> 24);
  buf[1] = static_cast<char>(v >> 16);
  buf[2] = static_cast<char>(v >> 8);
  buf[3] = static_cast<char>(v);
}

int64_t BytesToInt64(std::string_view b) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) {
    v <<= 8;
    if (i < b.size()) v |= static_cast<unsigned char>(b[i]);
  }
  return static_cast<int64_t>(v);
}

std::string ByteSize(uint64_t n) {
  if (n == 0) return "0";
  struct Unit {
    uint64_t size;
    char letter;
  };
  static constexpr Unit kUnits[] = {
      {1ULL << 40, 'T'}, {1ULL << 30, 'G'}, {1ULL << 20, 'M'}, {1ULL << 10, 'K'}, {1, 'B'}};
  Unit unit = kUnits[4];
  for (const Unit& u : kUnits) {
    if (n >= u.size) {
      unit = u;
      break;
    }
  }
  float q = static_cast<float>(n) / static_cast<float>(unit.size);
  char buf[64];
  int len = std::snprintf(buf, sizeof(buf), "%.1f", static_cast<double>(q));
  std::string out(buf, len > 0 ? static_cast<size_t>(len) : 0);
  if (out.ends_with(".0")) out.resize(out.size() - 2);
  out += unit.letter;
  return out;
}

std::string ByteValue::String() const {
  double v = Size;
  const char* unit = "bytes";
  if (Size > 1073741824.0) {
    v = Size / 1073741824.0;
    unit = "GB";
  } else if (Size > 1048576.0) {
    v = Size / 1048576.0;
    unit = "MB";
  } else if (Size > 1024.0) {
    v = Size / 1024.0;
    unit = "KB";
  }
  char buf[64];
  int len = std::snprintf(buf, sizeof(buf), "%.2f%s", v, unit);
  return std::string(buf, len > 0 ? static_cast<size_t>(len) : 0);
}

std::string ReplaceByte(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  for (size_t hit = s.find(from); hit != std::string_view::npos; hit = s.find(from, pos)) {
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

}  // namespace qx::util
