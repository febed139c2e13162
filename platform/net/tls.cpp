#include "platform/net/tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>

namespace qx::net {

struct TLSConn::Io {
  static constexpr size_t kBufSize = 16 * 1024 + 512;  // one full record and its header
  Conn* raw = nullptr;
  std::unique_ptr<char[]> buf = std::make_unique<char[]>(kBufSize);
  size_t r = 0, w = 0;
  bool eof = false;
  // Set while InputPending looks: the stream below is read only when it has input waiting,
  // else OpenSSL is told to retry later.
  bool no_wait = false;
  Error err;  // the connection's own failure, reported instead of OpenSSL's
};

std::string OpenSSLErrorText() {
  std::string text;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text.empty() ? "unknown error" : text;
}

namespace {

Error SslError(const std::string& what) {
  return NewError("tls: " + what + ": " + OpenSSLErrorText());
}

// ---- a BIO over a Conn: OpenSSL sees a blocking stream; the task parks inside Read ----

int BioRead(BIO* b, char* out, size_t len, size_t* done) {
  auto* io = static_cast<TLSConn::Io*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  if (io->r == io->w) {
    if (io->eof) return 0;
    if (io->no_wait && !io->raw->InputPending()) {
      BIO_set_retry_read(b);
      return 0;
    }
    Result<size_t> n = io->raw->Read(std::span<char>(io->buf.get(), TLSConn::Io::kBufSize));
    if (!n) {
      if (n.error() == io::kEOF) {
        io->eof = true;
      } else {
        io->err = n.error();
      }
      return 0;
    }
    io->r = 0;
    io->w = *n;
  }
  size_t m = std::min(len, io->w - io->r);
  std::memcpy(out, io->buf.get() + io->r, m);
  io->r += m;
  *done = m;
  return 1;
}

int BioWrite(BIO* b, const char* in, size_t len, size_t* done) {
  auto* io = static_cast<TLSConn::Io*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  Result<size_t> n = io->raw->Write(std::span<const char>(in, len));
  if (!n) {
    io->err = n.error();
    return 0;
  }
  *done = len;
  return 1;
}

long BioCtrl(BIO* b, int cmd, long, void*) {
  auto* io = static_cast<TLSConn::Io*>(BIO_get_data(b));
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return io && io->eof && io->r == io->w ? 1 : 0;
    default:
      return 0;
  }
}

int BioCreate(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

BIO_METHOD* ConnBioMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qx conn");
    BIO_meth_set_read_ex(m, BioRead);
    BIO_meth_set_write_ex(m, BioWrite);
    BIO_meth_set_ctrl(m, BioCtrl);
    BIO_meth_set_create(m, BioCreate);
    return m;
  }();
  return method;
}

bool IsIP(const std::string& s) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

Error LoadTrust(SSL_CTX* ctx, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (infos == nullptr) return SslError("cannot read trusted certificates");
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  int added = 0;
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509 && X509_STORE_add_cert(store, info->x509) == 1) ++added;
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  if (added == 0) return NewError("tls: no certificate found in the trusted certificates");
  return Error();
}

Error LoadKeyPair(SSL_CTX* ctx, const std::string& cert_pem, const std::string& key_pem) {
  BIO* cb = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
  X509* leaf = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  if (leaf == nullptr) {
    BIO_free(cb);
    return SslError("cannot read the certificate");
  }
  int ok = SSL_CTX_use_certificate(ctx, leaf);
  X509_free(leaf);
  // Further certificates in the text form the chain sent with it.
  while (ok == 1) {
    X509* extra = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    if (extra == nullptr) break;
    if (SSL_CTX_add0_chain_cert(ctx, extra) != 1) {
      X509_free(extra);
      ok = 0;
    }
  }
  BIO_free(cb);
  ERR_clear_error();  // the end of the text reads as an error
  if (ok != 1) return SslError("cannot use the certificate");
  BIO* kb = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  if (key == nullptr) return SslError("cannot read the private key");
  ok = SSL_CTX_use_PrivateKey(ctx, key);
  EVP_PKEY_free(key);
  if (ok != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    return SslError("the private key does not match the certificate");
  }
  return Error();
}

int NewSession(SSL* ssl, SSL_SESSION* session) {
  auto* cache = static_cast<TLSSessionCache*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  const char* key = static_cast<const char*>(SSL_get_app_data(ssl));
  if (cache && key) cache->Put(key, session);
  return 0;  // the cache took its own reference
}

std::string AlpnWire(const std::vector<std::string>& protos) {
  std::string wire;
  for (const std::string& p : protos) {
    if (p.empty() || p.size() > 255) continue;
    wire += static_cast<char>(p.size());
    wire += p;
  }
  return wire;
}

int SelectAlpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
               unsigned int inlen, void* arg) {
  const std::string* wire = static_cast<const std::string*>(arg);
  unsigned char* o = nullptr;
  if (SSL_select_next_proto(&o, outlen, reinterpret_cast<const unsigned char*>(wire->data()),
                            static_cast<unsigned>(wire->size()), in,
                            inlen) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = o;
  return SSL_TLSEXT_ERR_OK;
}

Result<SSL_CTX*> BuildContext(const TLSConfig& config, bool server, std::string* alpn_wire) {
  SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  if (ctx == nullptr) return SslError("cannot make a context");
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
  // A peer that closes the connection without close_notify (many HTTP servers do) ends the
  // stream: the message framing above tells a complete answer from a cut one. Without this,
  // OpenSSL 3 fails such a read, and a body that runs until the connection ends is lost.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  auto fail = [ctx](Error e) -> Result<SSL_CTX*> {
    SSL_CTX_free(ctx);
    return e;
  };
  if (!server) {
    if (!config.ca_pem.empty()) {
      if (Error e = LoadTrust(ctx, config.ca_pem)) return fail(e);
    } else if (config.verify) {
      // Only a context that verifies gets the system store. OpenSSL builds the peer's chain
      // in every handshake, verification on or off, and against the system store each
      // build lists the certificate folder to look for issuers: a cost per connection that
      // buys nothing when the result is not checked.
      if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        return fail(SslError("cannot load the system trust store"));
      }
    }
  }
  if (!config.cert_pem.empty() || !config.key_pem.empty()) {
    if (Error e = LoadKeyPair(ctx, config.cert_pem, config.key_pem)) return fail(e);
  } else if (server) {
    return fail(NewError("tls: a server needs a certificate and a key"));
  }
  *alpn_wire = AlpnWire(config.alpn);
  if (!alpn_wire->empty()) {
    if (server) {
      SSL_CTX_set_alpn_select_cb(ctx, SelectAlpn, alpn_wire);
    } else if (SSL_CTX_set_alpn_protos(ctx,
                                       reinterpret_cast<const unsigned char*>(alpn_wire->data()),
                                       static_cast<unsigned>(alpn_wire->size())) != 0) {
      return fail(SslError("cannot set the ALPN protocols"));
    }
  }
  if (!server && config.session_cache) {
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_set_app_data(ctx, config.session_cache.get());
    SSL_CTX_sess_set_new_cb(ctx, NewSession);
  }
  return ctx;
}

}  // namespace

// ---- session cache ----

TLSSessionCache::~TLSSessionCache() {
  for (auto& e : entries_) SSL_SESSION_free(e.second);
}

SSL_SESSION* TLSSessionCache::Get(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& e : entries_) {
    if (e.first == key) {
      SSL_SESSION_up_ref(e.second);
      return e.second;
    }
  }
  return nullptr;
}

void TLSSessionCache::Put(const std::string& key, SSL_SESSION* session) {
  SSL_SESSION_up_ref(session);
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      SSL_SESSION_free(it->second);
      entries_.erase(it);
      break;
    }
  }
  if (capacity_ > 0 && entries_.size() >= capacity_) {
    SSL_SESSION_free(entries_.front().second);
    entries_.erase(entries_.begin());
  }
  entries_.emplace_back(key, session);
}

size_t TLSSessionCache::Size() {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

// ---- contexts ----

TLSContext::~TLSContext() { SSL_CTX_free(ctx_); }

Result<std::shared_ptr<TLSContext>> TLSContext::New(const TLSConfig& config, bool server) {
  // The ALPN wire text must outlive the SSL_CTX that points to it: the context keeps it.
  auto wire = std::make_unique<std::string>();
  QX_ASSIGN_OR_RETURN(SSL_CTX * ctx, BuildContext(config, server, wire.get()));
  auto c = std::shared_ptr<TLSContext>(new TLSContext(config, ctx, server));
  c->alpn_wire_ = std::move(wire);
  return c;
}

Result<std::shared_ptr<TLSContext>> TLSContext::NewClient(const TLSConfig& config) {
  return New(config, false);
}

Result<std::shared_ptr<TLSContext>> TLSContext::NewServer(const TLSConfig& config) {
  return New(config, true);
}

// ---- connections ----

TLSConn::TLSConn(std::unique_ptr<Conn> raw, std::shared_ptr<TLSContext> ctx)
    : io_(std::make_unique<Io>()), raw_(std::move(raw)), ctx_(std::move(ctx)) {
  io_->raw = raw_.get();
}

TLSConn::~TLSConn() {
  if (ssl_ == nullptr) return;
  // OpenSSL spoils the session of a connection freed without close_notify sent, and Close
  // sends none: mark the end as orderly, so that a connection that ends before the next one
  // is dialed (a server's "Connection: close") still lets that one resume. A session that
  // met a fatal error was spoilt when it met it.
  if (handshake_done_ && !handshake_err_) {
    SSL_set_shutdown(ssl_, SSL_get_shutdown(ssl_) | SSL_SENT_SHUTDOWN);
  }
  SSL_free(ssl_);
}

namespace {

Result<std::unique_ptr<TLSConn>> Attach(std::unique_ptr<TLSConn> c, SSL* ssl, TLSConn::Io* io) {
  BIO* bio = BIO_new(ConnBioMethod());
  if (bio == nullptr) {
    SSL_free(ssl);
    return SslError("cannot make a BIO");
  }
  BIO_set_data(bio, io);
  SSL_set_bio(ssl, bio, bio);
  return c;
}

}  // namespace

Result<std::unique_ptr<TLSConn>> TLSClient(std::unique_ptr<Conn> raw,
                                           std::shared_ptr<TLSContext> ctx,
                                           std::string_view server_name) {
  const TLSConfig& cfg = ctx->config();
  std::string name = server_name.empty() ? cfg.server_name : std::string(server_name);
  if (cfg.verify && name.empty()) {
    return NewError("tls: either a server name or verification off must be configured");
  }
  SSL* ssl = SSL_new(ctx->ssl_ctx());
  if (ssl == nullptr) return SslError("cannot make a connection");
  std::unique_ptr<TLSConn> c(new TLSConn(std::move(raw), ctx));
  c->ssl_ = ssl;
  SSL_set_connect_state(ssl);
  bool ip = IsIP(name);
  if (!name.empty() && !ip && SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) {
    return SslError("cannot set the server name");
  }
  if (cfg.verify) {
    SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str())
                : SSL_set1_host(ssl, name.c_str());
    if (ok != 1) return SslError("cannot set the name to verify");
  } else {
    SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
  }
  if (cfg.session_cache) {
    c->session_key_ = name + "|" + c->raw_->RemoteAddr().ToString();
    SSL_set_app_data(ssl, c->session_key_.c_str());
    if (SSL_SESSION* s = cfg.session_cache->Get(c->session_key_)) {
      SSL_set_session(ssl, s);
      SSL_SESSION_free(s);
    }
  }
  TLSConn* raw_ptr = c.get();
  return Attach(std::move(c), ssl, raw_ptr->io_.get());
}

Result<std::unique_ptr<TLSConn>> TLSServer(std::unique_ptr<Conn> raw,
                                           std::shared_ptr<TLSContext> ctx) {
  if (!ctx->is_server()) return NewError("tls: TLSServer needs a server context");
  SSL* ssl = SSL_new(ctx->ssl_ctx());
  if (ssl == nullptr) return SslError("cannot make a connection");
  std::unique_ptr<TLSConn> c(new TLSConn(std::move(raw), ctx));
  c->ssl_ = ssl;
  SSL_set_accept_state(ssl);
  TLSConn* raw_ptr = c.get();
  return Attach(std::move(c), ssl, raw_ptr->io_.get());
}

Error TLSConn::Fail(int ret, const char* op) {
  int e = SSL_get_error(ssl_, ret);
  if (io_->err) {
    ERR_clear_error();
    Error err = std::move(io_->err);
    io_->err = Error();
    return err;
  }
  bool handshake = std::strcmp(op, "handshake") == 0;
  if (e == SSL_ERROR_ZERO_RETURN && !handshake) {
    ERR_clear_error();
    return io::kEOF;
  }
  if (handshake && ctx_->config().verify && !ctx_->is_server()) {
    long vr = SSL_get_verify_result(ssl_);
    if (vr != X509_V_OK) {
      ERR_clear_error();
      return NewError(std::string("tls: failed to verify certificate: ") +
                      X509_verify_cert_error_string(vr));
    }
  }
  if ((e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) || e == SSL_ERROR_ZERO_RETURN) {
    ERR_clear_error();
    if (!handshake) return io::kEOF;  // closed without close_notify: the stream simply ends
    return NewError("tls: connection closed during the handshake");
  }
  return SslError(op);
}

Error TLSConn::Handshake() {
  if (handshake_done_) return handshake_err_;
  handshake_done_ = true;
  if (closed_) return handshake_err_ = kErrClosed;
  ERR_clear_error();
  int r = SSL_do_handshake(ssl_);
  if (r != 1) return handshake_err_ = Fail(r, "handshake");
  if (const auto& check = ctx_->config().verify_peer) {
    std::vector<std::string> chain;
    auto add = [&chain](X509* x) {
      int len = i2d_X509(x, nullptr);
      if (len <= 0) return;
      std::string der(static_cast<size_t>(len), '\0');
      auto* p = reinterpret_cast<unsigned char*>(der.data());
      i2d_X509(x, &p);
      if (std::find(chain.begin(), chain.end(), der) == chain.end()) {
        chain.push_back(std::move(der));
      }
    };
    if (X509* leaf = SSL_get0_peer_certificate(ssl_)) add(leaf);
    if (STACK_OF(X509)* sk = SSL_get_peer_cert_chain(ssl_)) {
      for (int i = 0; i < sk_X509_num(sk); ++i) add(sk_X509_value(sk, i));
    }
    if (Error e = check(chain)) return handshake_err_ = e;
  }
  return Error();
}

Result<size_t> TLSConn::Read(std::span<char> buf) {
  QX_RETURN_IF_ERROR(Handshake());
  if (buf.empty()) return size_t{0};
  size_t n = 0;
  ERR_clear_error();
  int r = SSL_read_ex(ssl_, buf.data(), buf.size(), &n);
  if (r == 1) return n;
  return Fail(r, "read");
}

Result<size_t> TLSConn::Write(std::span<const char> data) {
  QX_RETURN_IF_ERROR(Handshake());
  if (data.empty()) return size_t{0};
  size_t n = 0;
  ERR_clear_error();
  int r = SSL_write_ex(ssl_, data.data(), data.size(), &n);
  if (r == 1) return n;
  return Fail(r, "write");
}

bool TLSConn::InputPending() {
  if (closed_) return true;
  if (!handshake_done_) return false;
  if (handshake_err_) return true;
  // Nothing held here, in OpenSSL or below: nothing to look at. Most reuses end here, at the
  // cost of the one question to the connection below; OpenSSL is asked only when bytes came.
  if (io_->r == io_->w && !io_->eof && SSL_has_pending(ssl_) == 0 && !raw_->InputPending()) {
    return false;
  }
  io_->no_wait = true;
  ERR_clear_error();
  char c = 0;
  size_t n = 0;
  const int r = SSL_peek_ex(ssl_, &c, 1, &n);
  io_->no_wait = false;
  const bool pending = r == 1 || SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ;
  ERR_clear_error();
  return pending;
}

Error TLSConn::Close() {
  // No close_notify: Close may come from another task while this one is inside OpenSSL, and
  // the HTTP peers this talks to do not need it.
  closed_ = true;
  return raw_->Close();
}

std::string TLSConn::NegotiatedProtocol() const {
  const unsigned char* p = nullptr;
  unsigned len = 0;
  SSL_get0_alpn_selected(ssl_, &p, &len);
  return p ? std::string(reinterpret_cast<const char*>(p), len) : std::string();
}

bool TLSConn::Resumed() const { return SSL_session_reused(ssl_) == 1; }

}  // namespace qx::net
