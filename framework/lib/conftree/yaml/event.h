// Events of the YAML 1.1 grammar, as the event parser produces them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/lib/conftree/yaml/mark.h"
#include "framework/lib/conftree/yaml/token.h"

namespace qx::conftree::yaml {

enum class EventType : uint8_t {
  kNone = 0,
  kStreamStart = 1,
  kStreamEnd = 2,
  kDocumentStart = 3,
  kDocumentEnd = 4,
  kAlias = 5,
  kScalar = 6,
  kSequenceStart = 7,
  kSequenceEnd = 8,
  kMappingStart = 9,
  kMappingEnd = 10,
};

enum class CollectionStyle : uint8_t { kAny = 0, kBlock = 1, kFlow = 2 };

struct VersionDirective {
  int8_t major = 0;
  int8_t minor = 0;
};

struct TagDirective {
  std::string handle;
  std::string prefix;
};

// One event. Which fields are set depends on `type`:
// - stream start: `encoding`;
// - document start: `version_directive` and the document's own `tag_directives` (explicit
//   documents only), `implicit` when there was no `---`;
// - document end: `implicit` when there was no `...`;
// - alias: `anchor` (the name referred to);
// - scalar: `anchor`, `tag` (resolved, empty when none), `value`, `scalar_style`, `implicit`
//   (the tag may be resolved from plain text: plain and untagged, or tagged "!"),
//   `quoted_implicit` (untagged and not plain);
// - sequence and mapping start: `anchor`, `tag`, `collection_style`, `implicit` (no tag).
struct Event {
  EventType type = EventType::kNone;
  Mark start_mark;
  Mark end_mark;
  Encoding encoding = Encoding::kAny;
  std::optional<VersionDirective> version_directive;
  std::vector<TagDirective> tag_directives;
  std::string anchor;
  std::string tag;
  std::string value;
  bool implicit = false;
  bool quoted_implicit = false;
  ScalarStyle scalar_style = ScalarStyle::kAny;
  CollectionStyle collection_style = CollectionStyle::kAny;

  // Back to a blank event, keeping the texts' storage.
  void Clear() {
    type = EventType::kNone;
    start_mark = Mark();
    end_mark = Mark();
    encoding = Encoding::kAny;
    version_directive.reset();
    tag_directives.clear();
    anchor.clear();
    tag.clear();
    value.clear();
    implicit = false;
    quoted_implicit = false;
    scalar_style = ScalarStyle::kAny;
    collection_style = CollectionStyle::kAny;
  }
};

}  // namespace qx::conftree::yaml
