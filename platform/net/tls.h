// TLS over any Conn, with OpenSSL 3.
//
// A TLSContext holds the settings and the loaded certificates; make it once and share it
// between connections (building one loads the trust store). TLSClient / TLSServer wrap a
// connection; the handshake runs on the first Read or Write, or explicitly with Handshake()
// (under the connection's deadlines). A TLSConn is used by one task at a time.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/conn.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct ssl_session_st SSL_SESSION;

namespace qx::net {

// The texts of the errors queued in this thread's OpenSSL error queue, oldest first, joined by
// "; " ("unknown error" when it is empty); the queue is emptied.
std::string OpenSSLErrorText();

// Client sessions kept for resumption, keyed by server name (and address); shared by the
// connections of one context. Safe for concurrent use.
class TLSSessionCache {
 public:
  explicit TLSSessionCache(size_t capacity = 64) : capacity_(capacity) {}
  ~TLSSessionCache();
  TLSSessionCache(const TLSSessionCache&) = delete;
  TLSSessionCache& operator=(const TLSSessionCache&) = delete;

  // A new reference to the session for key (the caller frees it), or null.
  SSL_SESSION* Get(const std::string& key);
  // Stores a session (the cache takes a reference of its own).
  void Put(const std::string& key, SSL_SESSION* session);
  size_t Size();

 private:
  std::mutex mu_;
  size_t capacity_;
  std::vector<std::pair<std::string, SSL_SESSION*>> entries_;  // oldest first
};

struct TLSConfig {
  // Client: the name sent (SNI) and checked against the certificate; empty means none
  // (TLSClient may be given one per connection).
  std::string server_name;
  // Client: verify the server's chain and name. Off accepts any certificate.
  bool verify = true;
  // Trust anchors in PEM; empty means the system trust store (loaded only when `verify` is on).
  std::string ca_pem;
  // Called after the handshake with the peer's chain (DER, leaf first), whether or not
  // `verify` is on; an error fails the handshake with it.
  std::function<Error(const std::vector<std::string>& der_chain)> verify_peer;
  // Certificate and private key in PEM: the client certificate, or the server's own.
  std::string cert_pem;
  std::string key_pem;
  // Client: sessions to resume (null: no resumption).
  std::shared_ptr<TLSSessionCache> session_cache;
  // ALPN protocols to offer (client) or accept (server), in order of preference.
  std::vector<std::string> alpn;
};

class TLSContext {
 public:
  ~TLSContext();
  TLSContext(const TLSContext&) = delete;
  TLSContext& operator=(const TLSContext&) = delete;

  // Builds a client or server context; errors name what could not be loaded.
  static Result<std::shared_ptr<TLSContext>> NewClient(const TLSConfig& config);
  static Result<std::shared_ptr<TLSContext>> NewServer(const TLSConfig& config);

  const TLSConfig& config() const { return config_; }
  SSL_CTX* ssl_ctx() const { return ctx_; }
  bool is_server() const { return server_; }

 private:
  TLSContext(TLSConfig config, SSL_CTX* ctx, bool server)
      : config_(std::move(config)), ctx_(ctx), server_(server) {}
  static Result<std::shared_ptr<TLSContext>> New(const TLSConfig& config, bool server);
  friend class TLSConn;
  TLSConfig config_;
  std::unique_ptr<std::string> alpn_wire_;
  SSL_CTX* ctx_;
  bool server_;
};

class TLSConn final : public Conn {
 public:
  ~TLSConn() override;

  // Runs the handshake now (once); later calls return its result.
  Error Handshake();
  // The negotiated ALPN protocol ("" for none), after the handshake.
  std::string NegotiatedProtocol() const;
  // True when the session was resumed from the cache.
  bool Resumed() const;

  Result<size_t> Read(std::span<char> buf) override;
  using Conn::Write;
  Result<size_t> Write(std::span<const char> data) override;
  // Closes the connection below, without close_notify (see tls.cpp).
  Error Close() override;
  Error SetReadDeadline(Time t) override { return raw_->SetReadDeadline(t); }
  Error SetWriteDeadline(Time t) override { return raw_->SetWriteDeadline(t); }
  Addr LocalAddr() const override { return raw_->LocalAddr(); }
  Addr RemoteAddr() const override { return raw_->RemoteAddr(); }
  bool IsTLS() const override { return true; }
  // Looks at the records that came without waiting for more: application data, the peer's
  // close or an error mean input is pending; records that carry no data (a TLS 1.3 server's
  // session tickets) are taken, and leave nothing pending. A partial record stays for the next
  // read. Before the handshake: false.
  bool InputPending() override;
  Conn& Raw() { return *raw_; }

 private:
  friend Result<std::unique_ptr<TLSConn>> TLSClient(std::unique_ptr<Conn>,
                                                    std::shared_ptr<TLSContext>, std::string_view);
  friend Result<std::unique_ptr<TLSConn>> TLSServer(std::unique_ptr<Conn>,
                                                    std::shared_ptr<TLSContext>);
  TLSConn(std::unique_ptr<Conn> raw, std::shared_ptr<TLSContext> ctx);
  Error Fail(int ret, const char* op);

 public:  // for the BIO callbacks
  struct Io;
  std::unique_ptr<Io> io_;  // NOLINT(readability-identifier-naming): private in spirit

 private:
  std::unique_ptr<Conn> raw_;
  std::shared_ptr<TLSContext> ctx_;
  SSL* ssl_ = nullptr;
  std::string session_key_;
  bool handshake_done_ = false;
  Error handshake_err_;
  bool closed_ = false;
};

// Wraps raw in a client connection. server_name overrides the context's (SNI and the name
// verified); an IP address is verified as such and not sent as SNI.
Result<std::unique_ptr<TLSConn>> TLSClient(std::unique_ptr<Conn> raw,
                                           std::shared_ptr<TLSContext> ctx,
                                           std::string_view server_name = {});
// Wraps raw in a server connection (a context from NewServer).
Result<std::unique_ptr<TLSConn>> TLSServer(std::unique_ptr<Conn> raw,
                                           std::shared_ptr<TLSContext> ctx);

}  // namespace qx::net
