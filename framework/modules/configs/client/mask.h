// Masking of what the managed-configuration client logs: URLs (with their credentials) in
// error texts, and the secrets and file contents of a synchronisation answer. The user
// information of URLs alone is masked by util::MaskURLUserInfo (framework/core/util/net/url.h).
#pragma once

#include <string>
#include <string_view>

namespace qx::configs::client {

// Every "https://" and then every "http://" up to, not including, the next blank, double
// quote, apostrophe, line feed or tab becomes "***"; one with none of these after it takes
// the rest of the text with it. "dial http://h:1/x: refused" -> "dial *** refused".
std::string MaskURLs(std::string_view text);

// A synchronisation answer for the debug log: the `value` of every keystore secret, every
// member whose name looks secret (password, secret, token) and every file `content` read
// "******". A body that is not JSON is not logged: "<N bytes, not JSON>".
std::string MaskSyncAnswer(std::string_view body);

}  // namespace qx::configs::client
