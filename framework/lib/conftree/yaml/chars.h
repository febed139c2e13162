// Character classes over decoded UTF-8 bytes. Each test looks at the bytes starting at `p`;
// the caller guarantees that the character there is wholly decoded (the reader's lookahead).
#pragma once

#include <cstdint>

namespace qx::conftree::yaml::chars {

inline bool IsAlpha(const char* p) {
  const char c = *p;
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         c == '-';
}
inline bool IsDigit(const char* p) { return *p >= '0' && *p <= '9'; }
inline int AsDigit(const char* p) { return *p - '0'; }
inline bool IsSpace(const char* p) { return *p == ' '; }
inline bool IsTab(const char* p) { return *p == '\t'; }
inline bool IsBlank(const char* p) { return *p == ' ' || *p == '\t'; }
inline bool IsZ(const char* p) { return *p == '\0'; }
inline bool IsCrLf(const char* p) { return p[0] == '\r' && p[1] == '\n'; }
// CR, LF, NEL (U+0085), LS (U+2028) and PS (U+2029).
inline bool IsBreak(const char* p) {
  const auto c = static_cast<uint8_t>(*p);
  if (c == '\r' || c == '\n') return true;
  if (c == 0xC2) return static_cast<uint8_t>(p[1]) == 0x85;
  if (c == 0xE2) {
    return static_cast<uint8_t>(p[1]) == 0x80 &&
           (static_cast<uint8_t>(p[2]) == 0xA8 || static_cast<uint8_t>(p[2]) == 0xA9);
  }
  return false;
}
inline bool IsBreakZ(const char* p) { return IsZ(p) || IsBreak(p); }
inline bool IsBlankZ(const char* p) { return IsBlank(p) || IsBreakZ(p); }
// U+FEFF.
inline bool IsBom(const char* p) {
  return static_cast<uint8_t>(p[0]) == 0xEF && static_cast<uint8_t>(p[1]) == 0xBB &&
         static_cast<uint8_t>(p[2]) == 0xBF;
}
// Length of a UTF-8 sequence from its first byte; 0 for a byte that cannot start one.
inline int Width(uint8_t c) {
  if ((c & 0x80) == 0x00) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace qx::conftree::yaml::chars
