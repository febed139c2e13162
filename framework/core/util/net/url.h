// The parts of an absolute URL, for the clients' own addressing (targets and proxies).
//
//   Result<util::URLParts> u = util::ParseURL("http://user:p%40ss@[::1]:3128");
//   // u->scheme "http", u->host "[::1]", u->port "3128", u->user "user", u->password "p@ss"
//
// Contract:
// - The scheme is lower-cased; any scheme is accepted. The host keeps IPv6 brackets; the
//   port is empty when the URL names none. User and password are percent-decoded.
// - A text that is no absolute URL gives `parse "<text>": <reason>`, the text masked by
//   MaskURLCredentials.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace qx::util {

struct URLParts {
  std::string scheme;
  std::string host;  // IPv6 in brackets
  std::string port;  // empty: the scheme's default
  std::string user;
  std::string password;
};

qx::Result<URLParts> ParseURL(std::string_view url);

// The host without IPv6 brackets.
std::string UnbracketedHost(const std::string& host);

// One URL's text for an error or a log line, well formed or not: all that stands before its
// last "@" (after "scheme://", if any) is shown as "***" ("scheme://***@host"), for a URL
// that does not parse may still carry a password (one with a blank or a "/" in it).
std::string MaskURLCredentials(std::string_view url);

// A text to be logged with the user information of every URL in it
// ("scheme://user:pass@host") shown as "***" ("scheme://***@host"); the rest stays as it is.
std::string MaskURLUserInfo(std::string_view text);

}  // namespace qx::util
