// The configuration tag of a record field: comma-separated parts; the first is the key (a
// path; empty means the field's name in lower case), the others options matched exactly:
// "inline" or "squash", "ignore", "merge", "replace", "append", "prepend" (the last handling
// option wins). Anything else is ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qx::conftree {

struct TagOptions {
  std::string key;
  bool squash = false;  // "inline" / "squash"
  bool ignore = false;
  uint8_t handling = 0;  // Handling code
};

TagOptions ParseTags(std::string_view tag);
// The key, or `field_name` in lower case when the key is empty.
std::string FieldName(std::string_view key, std::string_view field_name);

}  // namespace qx::conftree
