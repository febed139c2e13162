// URI: one parsed URI (scheme, user information, host with optional port, path as received
// and normalised, query string with its arguments parsed on demand, fragment).
//
// Every part is owned by the URI and its storage is reused from one parse to the next, so a
// reused URI parses without allocating once grown. Accessors return views valid until the
// URI's next change. One task uses a URI at a time.
//
// User name and password are parsed (percent-decoded) and kept, but never written into the
// full URI or the request URI.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/lib/http/args.h"
#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/io/io.h"

namespace qx::http {

// "invalid uri": a control byte (below 0x20, or 0x7F) in the URI text.
extern const Error kErrInvalidURI;
// "missing ']' in host"
extern const Error kErrMissingBracketInHost;

// A bad "%" escape in a host: "invalid URL escape " and the (at most three) bytes quoted.
class EscapeError final : public ErrorInfo {
 public:
  explicit EscapeError(std::string_view bytes);
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// A byte that may not stand in a host: "invalid character " + quoted byte + " in host name".
class InvalidHostError final : public ErrorInfo {
 public:
  explicit InvalidHostError(std::string_view byte);
  const std::string& byte() const { return byte_; }

 private:
  std::string byte_;
};

class URI {
 public:
  URI() = default;
  // Copies go through CopyTo, which counts as a change of the copy (Version).
  URI(const URI&) = delete;
  URI& operator=(const URI&) = delete;

  // Replaces the whole content by the parse of `uri`; `host` stands in when `uri` carries no
  // host of its own. With is_tls the scheme becomes "https". A parse of a uri that begins with
  // the same bytes as the last one's up to its query (same host, same switch, no change
  // since) reads only the query and fragment that follow; the parts are the same either way.
  Error Parse(std::string_view host, std::string_view uri) { return Parse(host, uri, false); }
  Error Parse(std::string_view host, std::string_view uri, bool is_tls);

  // All parts empty, query arguments reset, both switches off.
  void Reset();
  void ResetUser() {
    ++version_;
    if (rare_) {
      rare_->username.clear();
      rare_->password.clear();
    }
  }
  void CopyTo(URI& dst) const;

  // "http" when none is set.
  std::string_view Scheme() const { return scheme_.empty() ? std::string_view("http") : scheme_; }
  void SetScheme(std::string_view s);
  std::string_view Host() const { return host_; }
  // Stored in lower case, unchecked.
  void SetHost(std::string_view h);
  // The normalised path, "/" when none is set.
  std::string_view Path() const { return path_.empty() ? std::string_view("/") : path_; }
  // Stores p as the path as received and its normalised form.
  void SetPath(std::string_view p);
  std::string_view PathOriginal() const { return path_original_; }
  std::string_view QueryString() const { return query_string_; }
  // Stores a copy; the query arguments become stale.
  void SetQueryString(std::string_view q);
  // The query arguments, parsed from the query string when stale. Changes made through them
  // are written by RequestURI.
  Args& QueryArgs();
  std::string_view Hash() const { return rare_ ? std::string_view(rare_->hash) : ""; }
  void SetHash(std::string_view h) { SetRare(&Rare::hash, h); }
  std::string_view Username() const { return rare_ ? std::string_view(rare_->username) : ""; }
  void SetUsername(std::string_view u) { SetRare(&Rare::username, u); }
  std::string_view Password() const { return rare_ ? std::string_view(rare_->password) : ""; }
  void SetPassword(std::string_view p) { SetRare(&Rare::password, p); }
  // Id and key of an "ApiKey" authorization (filled by the request's authorization parser).
  std::string_view ApiID() const { return rare_ ? std::string_view(rare_->api_id) : ""; }
  void SetApiID(std::string_view v) { SetRare(&Rare::api_id, v); }
  std::string_view ApiKey() const { return rare_ ? std::string_view(rare_->api_key) : ""; }
  void SetApiKey(std::string_view v) { SetRare(&Rare::api_key, v); }

  // The request URI uses the path as received instead of the normalised, re-escaped one.
  bool DisablePathNormalizing() const { return disable_path_normalizing_; }
  void SetDisablePathNormalizing(bool v) { disable_path_normalizing_ = v; }

  // The request-line form: path (normalised and escaped) and query. Built in scratch storage,
  // valid until the next call.
  std::string_view RequestURI();
  // Appends the request-line form to dst.
  void AppendRequestURI(std::string& dst);
  // Scheme, "://", host, request URI and "#fragment". Built in scratch storage. The host is
  // written so that it parses back to Host(): a "%" as "%25" and a blank as "%20" (an IPv6
  // zone "[fe80::1%en0]" is written "[fe80::1%25en0]"); any other host stands as stored.
  std::string_view FullURI();
  // Whether Parse({}, full) of full, this URI's FullURI(), would give this URI's parts again
  // (the user information, which FullURI leaves out, aside, and an unset scheme, which reads
  // as "http" either way): true when the URI names its host, writes its host as stored, has
  // both switches off, and its path as received, query string and fragment stand in full as
  // they are (a normalised path that needs no escaping, a query that needs none).
  bool ParsesBackFrom(std::string_view full) const;
  void AppendBytes(std::string& dst);
  std::string String() { return std::string(FullURI()); }
  Result<size_t> WriteTo(io::Writer& w) { return w.Write(FullURI()); }
  // The part of Path after its last "/".
  std::string_view LastPathSegment() const;

  // Resolves a reference against this URI and parses the result into it: "//" anywhere makes
  // it absolute (the scheme kept when it has none), "/..." replaces path and query, "?..."
  // only the query, "#..." only the fragment, anything else the last path segment.
  // Returns the error of the parse, if any.
  Error Update(std::string_view ref);

  bool IsHTTP() const { return scheme_.empty() || scheme_ == "http"; }
  bool IsHTTPS() const { return scheme_ == "https"; }

  // Moves on with every change of the parts: each setter, Parse, Update, Reset, a copy into
  // this URI and handing out the query arguments (which may be changed through them). The
  // path-normalizing switch does not count. While it stands still the parts stay as they were.
  uint64_t Version() const { return version_; }
  // True when the last Parse was given this host and uri (what changed since is Version's).
  bool LastParseOf(std::string_view host, std::string_view uri) const {
    return scratch_.size() == host.size() + uri.size() &&
           std::string_view(scratch_).substr(0, host.size()) == host &&
           std::string_view(scratch_).substr(host.size()) == uri;
  }

 private:
  Error ParseHost(std::string_view h);
  // The parse of uri as its query and fragment on the last parse's other parts, when the last
  // parse allows it (tail_at_) and uri begins as that parse's did; false, with nothing done,
  // otherwise (and for a query or fragment with a control byte, which the whole parse fails).
  bool ParseTail(std::string_view host, std::string_view uri, bool is_tls);
  // Path() as the request URI writes it (quoted), made at its first use after a change of
  // the path.
  std::string_view QuotedPath();

  std::string path_original_;
  std::string scheme_;
  std::string path_;
  std::string query_string_;
  std::string host_;
  bool parsed_query_args_ = false;
  bool disable_path_normalizing_ = false;
  std::string full_uri_;
  std::string request_uri_;
  // The parts few URIs have, made when one of them is first set or used: a URI without any
  // keeps a pointer for them. A reset empties them and keeps the storage.
  struct Rare {
    std::string hash;
    std::string username;
    std::string password;
    std::string api_id;
    std::string api_key;
    Args query_args;
    void Clear() {
      hash.clear();
      username.clear();
      password.clear();
      api_id.clear();
      api_key.clear();
      query_args.Reset();
    }
  };
  Rare& MakeRare() {
    if (!rare_) rare_ = std::make_unique<Rare>();
    return *rare_;
  }
  void SetRare(std::string Rare::*part, std::string_view v) {
    ++version_;
    if (rare_ || !v.empty()) (MakeRare().*part).assign(v);
  }
  std::unique_ptr<Rare> rare_;
  std::string scratch_;  // the copy of Parse's input
  uint64_t version_ = 0;
  // The quoted path (QuotedPath), valid while quoted_path_ready_.
  std::string quoted_path_;
  bool quoted_path_ready_ = false;
  // The last parse, when it succeeded and every part but the query and fragment came from
  // the bytes of its uri before its query's "?" (at tail_at_): its switch, the size of its
  // host argument (the same bytes split otherwise between host and uri parse otherwise) and
  // the Version it left. npos otherwise.
  bool tail_is_tls_ = false;
  size_t tail_host_size_ = 0;
  size_t tail_at_ = std::string::npos;
  uint64_t tail_version_ = 0;
};

// Appends the normalised form of path p: decoded ("+" kept), runs of "/" collapsed, "/./" and
// "/../" segments resolved, a trailing "/.." removed with its segment; always begins with "/".
void NormalizePath(std::string& dst, std::string_view p);

// A URI from the process-wide pool, or a new one; give it back with ReleaseURI.
std::unique_ptr<URI> AcquireURI();
void ReleaseURI(std::unique_ptr<URI> u);

}  // namespace qx::http
