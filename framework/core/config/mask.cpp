#include "framework/core/config/mask.h"

#include <cctype>
#include <vector>

#include "framework/core/conditions/config.h"
#include "framework/core/util/json.h"

namespace qx::config {

bool IsSecretKey(std::string_view key) {
  std::string lower(key);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("password") != std::string::npos || lower.find("secret") != std::string::npos ||
         lower.find("token") != std::string::npos;
}

value::Value MaskSecrets(const value::Value& v) {
  if (v.is_map()) {
    std::vector<value::MapEntry> out;
    for (const value::MapEntry& e : v.AsMap()) {
      if (IsSecretKey(e.key)) {
        out.push_back({e.key, value::Value(std::string(kMaskedValue))});
      } else {
        out.push_back({e.key, MaskSecrets(e.value)});
      }
    }
    return value::Value(value::Map::FromEntries(std::move(out)));
  }
  if (v.is_list()) {
    std::vector<value::Value> out;
    for (const value::Value& e : v.AsList()) out.push_back(MaskSecrets(e));
    return value::Value(value::List(std::move(out)));
  }
  return v;
}

std::string MaskedJSON(const conftree::parse::Any& plain, bool indent) {
  return util::ToJson(MaskSecrets(conditions::FromAny(plain)), indent);
}

}  // namespace qx::config
