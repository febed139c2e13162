#include "framework/lib/conftree/tags.h"

#include "framework/lib/conftree/options.h"

namespace qx::conftree {

TagOptions ParseTags(std::string_view tag) {
  TagOptions t;
  size_t comma = tag.find(',');
  t.key = std::string(tag.substr(0, comma));
  while (comma != std::string_view::npos) {
    tag.remove_prefix(comma + 1);
    comma = tag.find(',');
    std::string_view opt = tag.substr(0, comma);
    if (opt == "squash" || opt == "inline") {
      t.squash = true;
    } else if (opt == "ignore") {
      t.ignore = true;
    } else if (opt == "merge") {
      t.handling = kHandlingMerge;
    } else if (opt == "replace") {
      t.handling = kHandlingReplace;
    } else if (opt == "append") {
      t.handling = kHandlingAppend;
    } else if (opt == "prepend") {
      t.handling = kHandlingPrepend;
    }
  }
  return t;
}

std::string FieldName(std::string_view key, std::string_view field_name) {
  if (!key.empty()) return std::string(key);
  std::string out(field_name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace qx::conftree
