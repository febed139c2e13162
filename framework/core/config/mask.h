// Masked diagnostic dumps of configuration.
//
//   log::Debugf("parsed config: %s", config::MaskedJSON(plain, true));
//
// Every map entry whose key contains "password", "secret" or "token" (any letter case) shows
// "******" in place of its value, at every depth; other values are kept. A dump of a record
// or a tree goes through these functions before it reaches the log.
#pragma once

#include <string>
#include <string_view>

#include "framework/lib/conftree/parse/any.h"
#include "platform/value/value.h"

namespace qx::config {

inline constexpr std::string_view kMaskedValue = "******";

// Whether a key names a secret.
bool IsSecretKey(std::string_view key);
// A copy of the value with secret entries masked.
value::Value MaskSecrets(const value::Value& v);
// The plain value (a record's ToAny, a tree's Reify) masked, as JSON; indented with `indent`.
std::string MaskedJSON(const conftree::parse::Any& plain, bool indent);

}  // namespace qx::config
