#include "framework/lib/keystore/secure_string.h"

#include "platform/format/format.h"

namespace qx::keystore {

SecureString NewSecureString(std::string_view bytes) { return SecureString(std::string(bytes)); }

void QxFormat(std::string& out, const SecureString& s, const format::Spec&) { out += s.String(); }

}  // namespace qx::keystore
