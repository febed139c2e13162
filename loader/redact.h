// Credentials kept out of log lines: header values that carry credentials are shown as
// "******" wherever the load generator logs headers or whole requests.
//
// A header carries credentials when its name is Authorization, Proxy-Authorization or Cookie
// (in any case), or holds "token", "secret" or "key" in any case (X-Api-Key, X-Auth-Token).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "domain/config.h"

namespace qx::loader {

inline constexpr std::string_view kMasked = "******";

bool IsCredentialHeader(std::string_view name);

// The configured header maps as the logs print them ("[map[A:1 B:2]]"), credential values
// masked.
std::string MaskedHeaderMaps(const std::vector<domain::HeaderMap>& maps);

// A URL or request target for a log line: the user information of an absolute URL shown as
// "***" ("scheme://***@host"), and the value of every query argument whose name a credential
// header's name would be (token, secret, key) or that is named "password" masked
// ("/x?api_key=******&n=1"). The rest, the fragment included, is left as it is.
std::string MaskURL(std::string_view url);

// A message text (start line, "Name: value" lines, a blank line, the body): the request
// target of the start line masked as by MaskURL and the values of credential header lines
// masked; the body is left as it is.
std::string MaskHeaderBlock(std::string_view message);

// A request set written as block-style YAML (what the request-file compiler gives): the
// values of credential headers under a `headers` key and of `password` under `basic_auth` or
// `default_basic_auth` masked, and the value of every `url` and `default_endpoint` key shown
// as MaskURL shows it (inside its quotes when it is quoted); every other line is left as it
// is.
std::string MaskYAMLCredentials(std::string_view yaml);

}  // namespace qx::loader
