// A loaded client certificate described for the operator.
//
//   api::PrintCertInfo(leaf_pem, "/etc/quorlix/client.p12");
//
// The text, line by line: "-----[ TLS Certificate Loaded ]-----", then "Source File:    ",
// "Subject:        ", "Issuer:         " (distinguished names in RFC 2253 form, UTF-8),
// "Serial Number:  " (decimal), "Valid From:     ", "Valid To:       " (RFC 3339 in UTC,
// "2026-01-01T00:00:00Z"), "DNS Names:      ", "Email Addresses:", "IP Addresses:   " (lists
// as "[a b]"), "Signature Algo: " (the algorithm's name) each followed by its value, and
// "------------------------------------"; every line ends with "\n".
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace qx::api {

// The description of the first certificate in cert_pem; an error when there is none.
Result<std::string> CertInfo(std::string_view cert_pem, std::string_view source_file);

// Writes CertInfo to standard output; a certificate that does not parse prints nothing.
void PrintCertInfo(std::string_view cert_pem, std::string_view source_file);

}  // namespace qx::api
