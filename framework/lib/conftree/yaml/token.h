// Tokens of the YAML 1.1 grammar, as the scanner hands them to the event parser.
#pragma once

#include <cstdint>
#include <string>

#include "framework/lib/conftree/yaml/mark.h"

namespace qx::conftree::yaml {

enum class TokenType : uint8_t {
  kNone = 0,
  kStreamStart = 1,
  kStreamEnd = 2,
  kVersionDirective = 3,
  kTagDirective = 4,
  kDocumentStart = 5,
  kDocumentEnd = 6,
  kBlockSequenceStart = 7,
  kBlockMappingStart = 8,
  kBlockEnd = 9,
  kFlowSequenceStart = 10,
  kFlowSequenceEnd = 11,
  kFlowMappingStart = 12,
  kFlowMappingEnd = 13,
  kBlockEntry = 14,
  kFlowEntry = 15,
  kKey = 16,
  kValue = 17,
  kAlias = 18,
  kAnchor = 19,
  kTag = 20,
  kScalar = 21,
};

enum class ScalarStyle : uint8_t {
  kAny = 0,
  kPlain = 1,
  kSingleQuoted = 2,
  kDoubleQuoted = 3,
  kLiteral = 4,
  kFolded = 5,
};

// One token. `value` is the scalar text, the anchor or alias name, the tag or directive
// handle; `suffix` the tag suffix; `prefix` the %TAG prefix; `major`/`minor` the %YAML version.
struct Token {
  TokenType type = TokenType::kNone;
  Mark start_mark;
  Mark end_mark;
  Encoding encoding = Encoding::kAny;
  ScalarStyle style = ScalarStyle::kAny;
  int8_t major = 0;
  int8_t minor = 0;
  std::string value;
  std::string suffix;
  std::string prefix;
};

}  // namespace qx::conftree::yaml
