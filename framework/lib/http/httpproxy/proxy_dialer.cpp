#include "framework/lib/http/httpproxy/proxy_dialer.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "framework/lib/http/conv.h"
#include "framework/lib/http/httpproxy/prefix_conn.h"
#include "framework/lib/http/request.h"
#include "framework/lib/http/request_response_pool.h"
#include "framework/lib/http/response.h"
#include "platform/bufio/reader.h"
#include "platform/format/format.h"
#include "platform/net/addr.h"
#include "platform/runtime/runtime.h"

namespace qx::http::httpproxy {

namespace {

Result<std::unique_ptr<net::Conn>> DialProxy(const std::string& addr, runtime::Duration timeout) {
  const bool v6 = !addr.empty() && addr[0] == '[';
  if (timeout == runtime::Duration(0)) return v6 ? DialDualStack(addr) : Dial(addr);
  return v6 ? DialDualStackTimeout(addr, timeout) : DialTimeout(addr, timeout);
}

struct ConnectResult {
  std::unique_ptr<net::Conn> conn;
  Error err;
  // When reading the answer failed: the error of closing the connection after it.
  Error close_err;
  int64_t status = 0;
};

// The end of a proxied dial that started now: the dial timeout, the default when it is 0,
// bounds the proxy's answer as well as the connect.
runtime::Time DialDeadline(runtime::Duration timeout) {
  return runtime::Now() + (timeout > runtime::Duration(0) ? timeout : kDefaultDialTimeout);
}

// Writes the CONNECT request and reads the answer by the deadline; on status 200 the
// connection (with the bytes read past the answer, and no deadline) is returned. A failed
// write or read closes the connection.
ConnectResult Connect(std::unique_ptr<net::Conn> c, const std::string& request,
                      runtime::Time deadline) {
  ConnectResult out;
  (void)c->SetDeadline(deadline);
  if (Result<size_t> w = c->Write(request); !w) {
    (void)c->Close();
    out.err = w.error();
    return out;
  }
  std::unique_ptr<Response> resp = LibraryRequestResponsePool().AcquireResponse();
  resp->SkipBody = true;
  bufio::Reader br(c.get());
  Error err = resp->Read(br);
  out.status = resp->StatusCode();
  LibraryRequestResponsePool().ReleaseResponse(std::move(resp));
  if (err) {
    out.err = err;
    out.close_err = c->Close();
    return out;
  }
  if (out.status != 200) {
    out.conn = std::move(c);
    return out;
  }
  (void)c->SetDeadline(runtime::kNoDeadline);
  std::string_view rest = br.Buffered() > 0 ? *br.Peek(br.Buffered()) : std::string_view();
  out.conn = detail::WithPrefix(std::move(c), rest);
  return out;
}

std::string_view Env(const char* upper, const char* lower) {
  const char* v = std::getenv(upper);
  if (v == nullptr || *v == '\0') v = std::getenv(lower);
  return v == nullptr ? std::string_view() : std::string_view(v);
}

struct ProxyURL {
  bool set = false;
  std::string hostport;
  std::string userinfo;
  Error err;
};

ProxyURL ParseProxy(std::string_view text) {
  ProxyURL p;
  if (text.empty()) return p;
  p.set = true;
  std::string_view rest = text;
  std::string scheme = "http";
  if (size_t s = rest.find("://"); s != std::string_view::npos) {
    scheme.assign(rest.substr(0, s));
    rest.remove_prefix(s + 3);
  }
  if (scheme != "http") {
    p.err = format::Errorf("proxy: unsupported proxy scheme %q", scheme);
    return p;
  }
  if (size_t slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) {
    // The URL escapes what the user name and password hold ("p%40ss" for "p@ss"); the
    // proxy checks the credentials themselves.
    DecodeArgAppendNoPlus(p.userinfo, rest.substr(0, at));
    rest.remove_prefix(at + 1);
  }
  p.hostport.assign(rest);
  if (!net::SplitHostPort(p.hostport)) p.hostport.append(":80");
  return p;
}

bool NoProxyMatches(std::string_view no_proxy, std::string_view host) {
  size_t pos = 0;
  while (pos <= no_proxy.size()) {
    size_t comma = no_proxy.find(',', pos);
    std::string_view e =
        no_proxy.substr(pos, comma == std::string_view::npos ? no_proxy.npos : comma - pos);
    while (!e.empty() && e.front() == ' ') e.remove_prefix(1);
    while (!e.empty() && e.back() == ' ') e.remove_suffix(1);
    if (!e.empty()) {
      if (e == "*") return true;
      if (auto hp = net::SplitHostPort(e))
        e = e.substr(0, hp->first.size() + (e[0] == '[' ? 2 : 0));
      if (!e.empty() && e.front() == '[' && e.back() == ']') e = e.substr(1, e.size() - 2);
      if (!e.empty() && e.front() == '.') e.remove_prefix(1);
      // An entry without a host (":80", "[]") names no host.
      if (!e.empty() && host == e) return true;
      if (!e.empty() && host.size() > e.size() && host.substr(host.size() - e.size()) == e &&
          host[host.size() - e.size() - 1] == '.') {
        return true;
      }
    }
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return false;
}

}  // namespace

DialFunc HTTPDialer(std::string_view proxy) {
  return HTTPDialerTimeout(proxy, runtime::Duration(0));
}

DialFunc HTTPDialerTimeout(std::string_view proxy, runtime::Duration timeout) {
  std::string addr(proxy);
  std::string auth;
  // An address holds no "@", a password may: the credential ends at the last one.
  if (size_t at = addr.rfind('@'); at != std::string::npos) {
    auth = EncodeBase64(std::string_view(addr).substr(0, at));
    addr.erase(0, at + 1);
  }
  return [addr, auth, timeout](std::string_view target) -> Result<std::unique_ptr<net::Conn>> {
    const runtime::Time deadline = DialDeadline(timeout);
    QX_ASSIGN_OR_RETURN(std::unique_ptr<net::Conn> c, DialProxy(addr, timeout));
    std::string req = format::Sprintf("CONNECT %s HTTP/1.1\r\nHost: %s\r\n", target, target);
    if (!auth.empty()) req += "Proxy-Authorization: Basic " + auth + "\r\n";
    req += "\r\n";
    ConnectResult r = Connect(std::move(c), req, deadline);
    if (r.err) return r.err;
    if (r.status != 200) {
      (void)r.conn->Close();
      return format::Errorf("could not connect to proxy: %s status code: %d", addr, r.status);
    }
    return std::move(r.conn);
  };
}

DialFunc ProxyHTTPDialerTimeout(runtime::Duration timeout) {
  // Read once, when the function is made.
  ProxyURL http_proxy = ParseProxy(Env("HTTP_PROXY", "http_proxy"));
  ProxyURL https_proxy = ParseProxy(Env("HTTPS_PROXY", "https_proxy"));
  std::string no_proxy(Env("NO_PROXY", "no_proxy"));
  // The encoded credentials, one per target scheme.
  auto http_auth = std::make_shared<std::string>(EncodeBase64(http_proxy.userinfo));
  auto https_auth = std::make_shared<std::string>(EncodeBase64(https_proxy.userinfo));
  return [=](std::string_view target) -> Result<std::unique_ptr<net::Conn>> {
    Result<std::pair<std::string, std::string>> hp = net::SplitHostPort(target);
    if (!hp) return format::Errorf("unexpected addr format: %w", hp.error());
    const bool https = hp->second == "443";
    const ProxyURL& p = https ? https_proxy : http_proxy;
    if (p.err) return p.err;
    const std::string tgt(target);
    if (!p.set || NoProxyMatches(no_proxy, hp->first)) {
      return timeout == runtime::Duration(0) ? Dial(tgt) : DialTimeout(tgt, timeout);
    }
    const runtime::Time deadline = DialDeadline(timeout);
    Result<std::unique_ptr<net::Conn>> c =
        timeout == runtime::Duration(0) ? Dial(p.hostport) : DialTimeout(p.hostport, timeout);
    if (!c) return c.error();
    std::string req = "CONNECT " + tgt + " HTTP/1.1\r\n";
    if (!p.userinfo.empty())
      req += "Proxy-Authorization: Basic " + *(https ? https_auth : http_auth) + "\r\n";
    req += "\r\n";
    ConnectResult r = Connect(std::move(*c), req, deadline);
    if (r.err && r.close_err) {
      return format::Errorf("conn close err %v precede by read conn err %w", r.close_err, r.err);
    }
    if (r.err) return r.err;
    if (r.status != 200) {
      if (Error cerr = r.conn->Close(); cerr && cerr != net::kErrClosed) {
        return format::Errorf("conn close err %w precede by connect to proxy: code: %d body %q",
                              cerr, r.status, "");
      }
      return format::Errorf("could not connect to proxy: code: %d body %q", r.status, "");
    }
    return std::move(r.conn);
  };
}

}  // namespace qx::http::httpproxy
