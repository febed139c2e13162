#include "framework/modules/configs/common/tokens.h"

#include "framework/core/keystore/keystore.h"
#include "framework/core/util/strings.h"
#include "framework/lib/keystore/keystore.h"
#include "platform/base/trim.h"

namespace qx::configs::common {

bool SupportsManagedAccessToken(std::string_view token) { return !TrimSpaces(token).empty(); }

Result<std::string> LoadTokenFromKeystore(std::string_view key) {
  Result<std::string> v = keystore::GetValue(key);
  if (!v) {
    if (Is(v.error(), keystore::kErrKeyDoesntExists)) return std::string();
    return v.error();
  }
  return std::string(TrimSpaces(*v));
}

Error SaveTokenToKeystore(std::string_view key, std::string_view token) {
  return keystore::SetValue(key, TrimSpaces(token));
}

Result<std::string> EnsureTokenInKeystore(std::string_view key) {
  QX_ASSIGN_OR_RETURN(std::string token, LoadTokenFromKeystore(key));
  if (!token.empty()) return token;
  token = util::GenerateRandomString(kGeneratedTokenLength);
  QX_RETURN_IF_ERROR(SaveTokenToKeystore(key, token));
  return token;
}

}  // namespace qx::configs::common
