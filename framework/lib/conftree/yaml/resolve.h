// Resolution of scalar texts to typed values by the YAML 1.1 rules of configuration files.
//
// Plain words: y Y yes Yes YES true True TRUE on On ON are true, n N no No NO false False
// FALSE off Off OFF false; the empty text, ~, null, Null and NULL are null; .nan .NaN .NAN,
// [+].inf [+].Inf [+].INF and -.inf -.Inf -.INF are floats. Texts starting with a sign or a
// digit are, after removing every '_', a signed 64-bit integer (prefixes 0x 0o 0b, a leading
// 0 for octal), else an unsigned 64-bit integer, else a float (decimal, or hexadecimal with a
// p exponent; after a sign also inf/infinity). Texts starting with '.' may be floats (.5).
// Everything else is text: there are no timestamps, "1:30" stays text, "08" and "1e3" are
// floats.
#pragma once

#include <string>
#include <string_view>

#include "framework/lib/conftree/parse/any.h"

namespace qx::conftree::yaml {

inline constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";
inline constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";
inline constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";
inline constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
inline constexpr std::string_view kFloatTag = "tag:yaml.org,2002:float";
inline constexpr std::string_view kBinaryTag = "tag:yaml.org,2002:binary";
inline constexpr std::string_view kMergeTag = "tag:yaml.org,2002:merge";
inline constexpr std::string_view kSeqTag = "tag:yaml.org,2002:seq";
inline constexpr std::string_view kMapTag = "tag:yaml.org,2002:map";

struct Resolved {
  std::string_view tag;  // the result's tag (a constant above, or the given tag)
  parse::Any value;
};

// Resolves `text` under `tag` (empty: none). Tags other than the empty one and the str, bool,
// null, int and float tags are not resolved: the result is that tag and the text. With the
// str tag the result is text. A tag that the result does not match is not checked here.
Resolved Resolve(std::string_view tag, std::string_view text);
// The same for a text the caller gives up: a text result takes `text` (left empty) rather
// than a copy of it; any other result leaves it as it was.
Resolved ResolveTaking(std::string_view tag, std::string& text);

// "tag:yaml.org,2002:x" written as "!!x"; other tags unchanged.
std::string ShortTag(std::string_view tag);

// Standard base64 (with padding; line breaks ignored) into bytes; false when the
// text is not valid base64.
bool DecodeBase64(std::string_view text, std::string* out);

}  // namespace qx::conftree::yaml
