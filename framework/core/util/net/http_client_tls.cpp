// The simple HTTP client's TLS hooks: the fixed server name and the peer check run inside the
// transfer library's handshake, through OpenSSL callbacks on the handle's SSL context.
#include "framework/core/util/net/http_client_tls.h"

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/util/net/url.h"

namespace qx::util::detail {
namespace {

// What the certificate check of a handshake found wrong; set and read on the thread that runs
// the transfer (the check runs inside curl_easy_perform), so it needs no lock.
thread_local qx::Error t_peer_check_error;

int SSLContextIndex() {
  static const int kIndex = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return kIndex;
}

// Puts the fixed server name in place of the host dialed, both in the hello and in the name
// the chain is verified for. The handshake's start is the last moment before the hello is
// written.
void OnTLSInfo(const SSL* ssl, int where, int) {
  if ((where & SSL_CB_HANDSHAKE_START) == 0) return;
  SSL* s = const_cast<SSL*>(ssl);
  const auto* tls = static_cast<const net::TLSConfig*>(
      SSL_CTX_get_ex_data(SSL_get_SSL_CTX(s), SSLContextIndex()));
  if (tls == nullptr || tls->server_name.empty()) return;
  const std::string& name = tls->server_name;
  unsigned char ip[16];
  const bool is_ip = inet_pton(AF_INET, name.c_str(), ip) == 1 ||
                     inet_pton(AF_INET6, UnbracketedHost(name).c_str(), ip) == 1;
  X509_VERIFY_PARAM* param = SSL_get0_param(s);
  if (is_ip) {
    SSL_set_tlsext_host_name(s, nullptr);
    X509_VERIFY_PARAM_set1_ip_asc(param, UnbracketedHost(name).c_str());
  } else {
    SSL_set_tlsext_host_name(s, name.c_str());
    X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0);
  }
}

// The chain check: the ordinary verification when `verify` is on, then `verify_peer`.
int OnTLSVerify(X509_STORE_CTX* store, void* arg) {
  const auto* tls = static_cast<const net::TLSConfig*>(arg);
  if (tls->verify && X509_verify_cert(store) <= 0) return 0;
  if (!tls->verify_peer) return 1;
  std::vector<std::string> chain;
  auto add = [&chain](X509* x) {
    const int len = i2d_X509(x, nullptr);
    if (len <= 0) return;
    std::string der(static_cast<size_t>(len), '\0');
    auto* p = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(x, &p);
    if (std::find(chain.begin(), chain.end(), der) == chain.end()) chain.push_back(std::move(der));
  };
  if (X509* leaf = X509_STORE_CTX_get0_cert(store)) add(leaf);
  if (STACK_OF(X509)* sk = X509_STORE_CTX_get0_untrusted(store)) {
    for (int i = 0; i < sk_X509_num(sk); ++i) add(sk_X509_value(sk, i));
  }
  if (qx::Error err = tls->verify_peer(chain)) {
    t_peer_check_error = err;
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  return 1;
}

CURLcode OnSSLContext(CURL*, void* ssl_ctx, void* user) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  const auto* tls = static_cast<const net::TLSConfig*>(user);
  if (!tls->server_name.empty()) {
    SSL_CTX_set_ex_data(ctx, SSLContextIndex(), const_cast<net::TLSConfig*>(tls));
    SSL_CTX_set_info_callback(ctx, OnTLSInfo);
  }
  if (tls->verify_peer)
    SSL_CTX_set_cert_verify_callback(ctx, OnTLSVerify, const_cast<net::TLSConfig*>(tls));
  return CURLE_OK;
}

}  // namespace

void ApplyTLS(CURL* h, const net::TLSConfig& tls) {
  auto blob = [](const std::string& pem) {
    return curl_blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_NOCOPY};
  };
  if (!tls.ca_pem.empty()) {
    curl_blob ca = blob(tls.ca_pem);
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
    // Only the anchors given: the system's directory of certificates is not consulted.
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  if (!tls.cert_pem.empty()) {
    curl_blob cert = blob(tls.cert_pem);
    curl_easy_setopt(h, CURLOPT_SSLCERT_BLOB, &cert);
    curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
  }
  if (!tls.key_pem.empty()) {
    curl_blob key = blob(tls.key_pem);
    curl_easy_setopt(h, CURLOPT_SSLKEY_BLOB, &key);
    curl_easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM");
  }
  // With a check of our own the peer is always asked for its chain; OnTLSVerify then runs the
  // ordinary verification only when `verify` is on.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, tls.verify || tls.verify_peer ? 1L : 0L);
  bool own_name_check = false;
  if (!tls.server_name.empty() || tls.verify_peer) {
    // Only a libcurl on OpenSSL takes the callback; elsewhere the host dialed stays the name
    // verified, which is stricter rather than looser.
    own_name_check =
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, OnSSLContext) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<net::TLSConfig*>(&tls)) == CURLE_OK &&
        !tls.server_name.empty();
  }
  // A fixed server name is verified by OpenSSL itself (OnTLSInfo), not by the host dialed.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, tls.verify && !own_name_check ? 2L : 0L);
}

CURLcode PerformChecked(CURL* h, qx::Error* peer_check) {
  t_peer_check_error = qx::Error();
  CURLcode done = curl_easy_perform(h);
  *peer_check = std::exchange(t_peer_check_error, qx::Error());
  return done;
}

}  // namespace qx::util::detail
