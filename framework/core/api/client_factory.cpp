#include "framework/core/api/client_factory.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>

#include "framework/core/errors/errors.h"
#include "framework/core/global/callbacks.h"
#include "framework/core/global/registry.h"
#include "framework/core/util/files.h"
#include "framework/core/util/net/pkcs12.h"
#include "framework/core/util/net/proxy_env.h"
#include "framework/core/util/net/tls_verify.h"
#include "framework/core/util/net/url.h"
#include "framework/core/util/time.h"
#include "framework/lib/http/dialer.h"
#include "framework/lib/http/httpproxy/proxy_dialer.h"
#include "platform/format/format.h"
#include "platform/log/log.h"

namespace qx::api {
namespace {

constexpr runtime::Duration kDefaultIOTimeout = std::chrono::seconds(60);
constexpr runtime::Duration kDefaultConnectTimeout = std::chrono::seconds(2);

// The default clients. The fast one is written once by the init callback. The general one is
// made from the entry the callback keeps, at its first use: making it opens libcurl and the
// libraries below it, which a plain load run never needs.
std::unique_ptr<http::Client> g_default_pooled;
struct DefaultGeneral {
  std::mutex mu;
  std::optional<config::HTTPClientConfig> cfg;  // set by the init callback
  std::unique_ptr<util::HTTPClient> client;
};
DefaultGeneral& General() {
  static DefaultGeneral g;
  return g;
}

// A configured count as the clients take it: 0 (their default) for none or a negative one.
int ClampToInt(int64_t n) {
  return n <= 0 ? 0 : static_cast<int>(std::min<int64_t>(n, std::numeric_limits<int>::max()));
}

// A certificate or key file, named in the error when it cannot be read.
Result<std::string> ReadWhole(const std::string& path) {
  Result<std::string> text = util::FileGetContent(path);
  if (!text) return NewError(format::Sprintf("%v, %v", path, text.error()), text.error());
  return text;
}

bool HasExtension(const std::string& path, std::string_view ext) {
  return std::filesystem::path(path).extension() == ext;
}

// Installs the bundle's key and leaf as the client certificate; the leaf is trusted too.
Error LoadP12Cert(net::TLSConfig& out, std::string& roots_pem, const config::TLSConfig& tls) {
  log::Tracef("start loading P12 cert");
  Result<std::string> bundle = ReadWhole(tls.cert_file);
  if (!bundle.has_value()) return format::Errorf("read p12 cert: %w", bundle.error());
  Result<util::KeyAndCertificate> kc = util::ParsePKCS12(*bundle, tls.cert_password);
  bool bypassed = false;
  if (!kc.has_value()) {
    const std::string_view why = kc.error().Message();
    if (why.find("duplicate extension") == std::string_view::npos &&
        why.find("certificate contains") == std::string_view::npos &&
        why.find("2.5.29.35") == std::string_view::npos) {
      log::Errorf("P12 certificate parsing error: %v", kc.error());
      return format::Errorf("parse p12 cert: %w", kc.error());
    }
    log::Warnf(
        "Client P12 certificate has duplicate extensions, attempting to load with bypass: %v",
        kc.error());
    kc = util::ParsePKCS12WithDuplicateExtensionTolerance(*bundle, tls.cert_password);
    if (!kc.has_value()) {
      log::Errorf("%v", kc.error());
      return kc.error();
    }
    bypassed = true;
  }
  out.cert_pem = kc->certificate_pem;
  out.key_pem = kc->private_key_pem;
  roots_pem += kc->certificate_pem;
  if (bypassed) {
    log::Infof("Client certificate loaded with bypass");
  } else {
    log::Tracef("success loaded P12 cert");
  }
  if (log::DebugSwitch()) PrintCertInfo(kc->certificate_pem, tls.cert_file);
  return Error();
}

// Loads what the settings name (anchors, client pair) once, so that a pair or anchors that do
// not load fail here rather than at the first connection. Settings that name neither are not
// probed: building a client context with them would read the whole system trust store, which
// the first TLS connection that needs it reads anyway; a plain load run never does.
Error ProbeLoads(const net::TLSConfig& tls) {
  const bool has_pair = !tls.cert_pem.empty() || !tls.key_pem.empty();
  if (!tls.ca_pem.empty()) return net::TLSContext::NewClient(tls).error();
  if (!has_pair) return Error();
  // A server context loads and checks the pair the same way, without any trust store.
  net::TLSConfig pair;
  pair.cert_pem = tls.cert_pem;
  pair.key_pem = tls.key_pem;
  return net::TLSContext::NewServer(pair).error();
}

}  // namespace

Result<net::TLSConfig> GetClientTLSConfig(config::TLSConfig& tls) {
  net::TLSConfig out;
  if (tls.client_session_cache_size > 0) {
    out.session_cache =
        std::make_shared<net::TLSSessionCache>(static_cast<size_t>(tls.client_session_cache_size));
  } else {
    out.session_cache = std::make_shared<net::TLSSessionCache>();
  }
  out.verify = !(tls.skip_insecure_verify || tls.bypass_malformed_cert);
  if (tls.bypass_malformed_cert) {
    out.verify_peer = util::GetBypassCertificateVerifyFunc();
    log::Debugf("TLS certificate bypass enabled for malformed certificates (duplicate extensions)");
  }
  // Anchors named by the record; with none, ca_pem stays empty and the system store applies.
  std::string roots_pem;
  if (!tls.ca_file.empty() && util::FileExists(tls.ca_file)) {
    QX_ASSIGN_OR_RETURN(std::string ca, ReadWhole(tls.ca_file));
    util::CertPool pool;
    if (pool.AppendCertsFromPEM(ca) > 0) roots_pem = std::move(ca);
  }
  if (!tls.cert_file.empty() && util::FileExists(tls.cert_file)) {
    if (HasExtension(tls.cert_file, ".p12") || HasExtension(tls.cert_file, ".pfx")) {
      if (Error err = LoadP12Cert(out, roots_pem, tls)) {
        log::Errorf("%v", err);
        return err;
      }
    } else if (!tls.key_file.empty() && util::FileExists(tls.key_file)) {
      Result<std::string> cert = ReadWhole(tls.cert_file);
      if (!cert) return format::Errorf("load pem cert: %w", cert.error());
      Result<std::string> key = ReadWhole(tls.key_file);
      if (!key) return format::Errorf("load pem cert: %w", key.error());
      out.cert_pem = std::move(*cert);
      out.key_pem = std::move(*key);
    } else {
      std::string p12 = std::filesystem::path(tls.cert_file).replace_extension(".p12").string();
      if (util::FileExists(p12)) {
        tls.cert_file = p12;
        QX_RETURN_IF_ERROR(LoadP12Cert(out, roots_pem, tls));
      }
    }
  }
  out.ca_pem = std::move(roots_pem);
  // Empty: the connection sends and checks the host it dials.
  out.server_name = tls.default_domain;
  if (!tls.skip_insecure_verify && tls.skip_domain_verify && !out.ca_pem.empty()) {
    util::CertPool pool;
    pool.AppendCertsFromPEM(out.ca_pem);
    out.verify_peer = util::GetSkipHostnameVerifyFunc(pool);
  }
  QX_RETURN_IF_ERROR(ProbeLoads(out));
  return out;
}

net::TLSConfig SimpleGetTLSConfig(config::TLSConfig* tls) {
  if (tls != nullptr) {
    if (Result<net::TLSConfig> built = GetClientTLSConfig(*tls); built.has_value()) return *built;
  }
  net::TLSConfig plain;
  plain.verify = !(tls != nullptr && (tls->skip_insecure_verify || tls->bypass_malformed_cert));
  return plain;
}

std::unique_ptr<http::Client> GetPooledClient(const config::HTTPClientConfig* cfg) {
  if (cfg == nullptr) throw Panic("client config is nil");
  auto client = std::make_unique<http::Client>();
  config::HTTPClientConfig own = *cfg;
  client->TLSConfig = std::make_shared<const net::TLSConfig>(SimpleGetTLSConfig(&own.tls));
  client->ReadTimeout = util::GetDurationOrDefault(own.read_timeout, kDefaultIOTimeout);
  client->WriteTimeout = util::GetDurationOrDefault(own.write_timeout, kDefaultIOTimeout);
  client->MaxConnsPerHost = static_cast<int>(own.max_connection_per_host);
  client->DialDualStack = true;
  client->ReadBufferSize = static_cast<int>(own.read_buffer_size);
  client->WriteBufferSize = static_cast<int>(own.write_buffer_size);
  const runtime::Duration dial_timeout =
      util::GetDurationOrDefault(own.dial_timeout, kDefaultConnectTimeout);
  client->Dial = [own = std::move(own),
                  dial_timeout](std::string_view addr) -> Result<std::unique_ptr<net::Conn>> {
    if (own.proxy.enabled) {
      if (std::optional<config::ProxyConfig> p = ResolveProxy(own, addr)) {
        log::Debugf("using proxy: %v for addr: %v", ProxyLogText(*p), addr);
        // Dialers are made per connection so a changed proxy environment applies at once.
        if (!p->http_proxy.empty())
          return http::httpproxy::HTTPDialer(StripProxyScheme(p->http_proxy))(addr);
        if (!p->socket5_proxy.empty()) return http::httpproxy::SocksDialer(p->socket5_proxy)(addr);
        if (p->using_proxy_env) return http::httpproxy::ProxyHTTPDialerTimeout(dial_timeout)(addr);
      }
    }
    return http::DialTimeout(addr, dial_timeout);
  };
  return client;
}

Result<std::unique_ptr<util::HTTPClient>> NewHTTPClient(const config::HTTPClientConfig* cfg) {
  if (cfg == nullptr) throw Panic("client config is nil");
  config::HTTPClientConfig own = *cfg;
  util::HTTPClientOptions opts;
  opts.timeout = util::GetDurationOrDefault(own.timeout, kDefaultIOTimeout);
  opts.connect_timeout = util::GetDurationOrDefault(own.dial_timeout, kDefaultConnectTimeout);
  opts.max_conns_per_host = ClampToInt(own.max_connection_per_host);
  opts.read_buffer_size = ClampToInt(own.read_buffer_size);
  opts.write_buffer_size = ClampToInt(own.write_buffer_size);
  opts.tls = SimpleGetTLSConfig(&own.tls);
  opts.proxy = [own = std::move(own)](const util::ProxyTarget& t) -> Result<util::ProxyChoice> {
    using Kind = util::ProxyChoice::Kind;
    if (!own.proxy.enabled) return util::ProxyChoice{};
    const std::string addr = t.host.find(':') != std::string_view::npos
                                 ? "[" + std::string(t.host) + "]:" + std::string(t.port)
                                 : std::string(t.host) + ":" + std::string(t.port);
    std::optional<config::ProxyConfig> p = ResolveProxy(own, addr);
    if (!p) return util::ProxyChoice{};
    log::Infof("using proxy: %v for addr: %v", ProxyLogText(*p), addr);
    if (!p->http_proxy.empty()) {
      QX_ASSIGN_OR_RETURN(ProxyDialTarget d, ProxyDialAddr(p->http_proxy));
      return util::ProxyChoice{.kind = Kind::kHTTPTunnel,
                               .address = std::move(d.address),
                               .user = std::move(d.user),
                               .password = std::move(d.password),
                               .has_credentials = d.has_credentials};
    }
    if (!p->socket5_proxy.empty()) {
      return util::ProxyChoice{.kind = Kind::kSocks5Hostname, .address = p->socket5_proxy};
    }
    if (p->using_proxy_env) {
      QX_ASSIGN_OR_RETURN(std::string env, util::ProxyFromEnvironment(
                                               t.port == "443" ? "https" : "http", t.host, t.port));
      if (env.empty()) return util::ProxyChoice{};
      QX_ASSIGN_OR_RETURN(util::URLParts u, util::ParseURL(env));
      const std::string port = !u.port.empty() ? u.port : u.scheme == "https" ? "443" : "80";
      return util::ProxyChoice{.kind = Kind::kHTTPTunnel,
                               .address = u.host + ":" + port,
                               .user = u.user,
                               .password = u.password,
                               .has_credentials = !u.user.empty() || !u.password.empty()};
    }
    return util::ProxyChoice{};
  };
  return std::make_unique<util::HTTPClient>(std::move(opts));
}

void RegisterDefaultClientsInit() {
  global::RegisterInitCallback([] {
    config::HTTPClientConfig cfg =
        config::GetHTTPClientConfig(*global::Env()->GetSystemConfig(), "default");
    g_default_pooled = GetPooledClient(&cfg);
    {
      std::lock_guard lock(General().mu);
      General().cfg = cfg;
      General().client.reset();
    }
    if (cfg.proxy.enabled && cfg.proxy.override_system_proxy_env) {
      log::Debugf("override system proxy environment: %v", ProxyLogText(cfg.proxy.default_config));
      UpdateProxyEnvironment(cfg.proxy.default_config);
    }
  });
}

http::Client* DefaultPooledClient() { return g_default_pooled.get(); }

util::HTTPClient* DefaultHTTPClient() {
  DefaultGeneral& g = General();
  std::lock_guard lock(g.mu);
  if (g.client == nullptr && g.cfg.has_value()) {
    Result<std::unique_ptr<util::HTTPClient>> made = NewHTTPClient(&*g.cfg);
    if (!made) throw Panic(std::string(made.error().Message()));
    g.client = std::move(*made);
  }
  return g.client.get();
}

}  // namespace qx::api
