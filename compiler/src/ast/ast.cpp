#include "compiler/src/ast/ast.h"

#include <charconv>

namespace qx::compiler {

std::string ObjectEntry::JoinedKey() const {
  std::string key;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) key.push_back('.');
    const KeySegment& seg = path[i];
    if (seg.kind == KeySegmentKind::kInteger) {
      char buf[24];
      const auto r = std::to_chars(buf, buf + sizeof buf, seg.integer);
      key.append(buf, r.ptr);
    } else {
      key += seg.text;
    }
  }
  return key;
}

}  // namespace qx::compiler
