// Test support for the outbound clients over TLS: certificates made once per test binary with
// the openssl tool, and a TLS peer on 127.0.0.1 that answers every request with 200 "ok".
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/net/tcp.h"
#include "platform/runtime/wait_group.h"
#include "tests/testing/temp_dir.h"

namespace qx::api::testing {

// In one temporary directory: "ca.pem"/"ca.key" (a test CA); "server.pem"/"server.key"
// (signed by it for IP 127.0.0.1); "named.pem"/"named.key" (signed by it for DNS "api.test"
// only); "client.pem"/"client.key" (signed by it) and the same pair as PKCS#12 bundles
// "aes.p12" and "legacy.pfx" (the legacy form) with the password "pw"; "repeated.p12" (password
// "pw"), a self-signed leaf that carries its basic-constraints extension twice.
class TestCerts {
 public:
  // Made on first use; lives for the test binary.
  static const TestCerts& Get();
  std::string Path(std::string_view name) const { return dir_.Path(name); }
  std::string Read(std::string_view name) const { return dir_.Read(name); }

 private:
  TestCerts();
  qx::testing::TempDir dir_;
};

// A TLS listener serving a certificate from TestCerts; with require_client_cert, clients must
// present a certificate signed by the test CA. Must be made and destroyed inside runtime::Run.
class TLSPeer {
 public:
  TLSPeer(std::string_view cert, std::string_view key, bool require_client_cert = false);
  ~TLSPeer();
  std::string URL() const { return "https://" + ln_->LocalAddr().ToString() + "/"; }
  // The server name the last client sent ("" for none).
  std::string LastServerName() const;
  std::atomic<int> answered{0};
  // Handshakes that resumed an earlier session.
  std::atomic<int> resumed{0};

  // Internal: what the handshake callback records.
  void SawServerName(const char* name);

 private:
  std::shared_ptr<net::Listener> ln_;
  runtime::WaitGroup wg_;
  mutable std::mutex mu_;
  std::string server_name_;
};

}  // namespace qx::api::testing
