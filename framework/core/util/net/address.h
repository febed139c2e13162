// Texts of network addresses: a publishable form of "0.0.0.0", local-address and domain tests.
//
//   util::GetSafetyInternalAddress("0.0.0.0:9200");       // "10.1.2.3:9200"
//   util::UnifyLocalAddress("localhost:8080");            // "127.0.0.1:8080"
//   util::HasDomainSuffix("api.example.org:443", {"example.org"});  // true
//
// Addresses are plain texts; nothing here resolves names or keeps state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/core/util/net/interfaces.h"

namespace qx::util {

// An address that contains "::" or no ":" is returned unchanged. Otherwise it is split at
// every ":" and a first piece "0.0.0.0" is replaced by GetIntranetIP, or by "" when the host
// has no intranet address ("0.0.0.0:9200" gives ":9200", and a warning is logged).
std::string GetSafetyInternalAddress(std::string_view address,
                                     const InterfaceSource& source = SystemInterfaces);

// The first rule that applies: every "localhost", else every "[::1]", else every "::1" is
// replaced by "127.0.0.1".
std::string UnifyLocalAddress(std::string_view address);

// True when an address, as written, begins with one of the prefixes. Addresses whose unified
// form is exactly "127.0.0.1", and "0.0.0.0", are skipped.
bool IsLocalAddress(const std::vector<std::string>& addresses,
                    const std::vector<std::string>& local_prefixes);

// True when host (with or without a port) equals a domain, or its bare host equals it or ends
// with "." and the domain.
bool HasDomainSuffix(std::string_view host, const std::vector<std::string>& domains);

}  // namespace qx::util
