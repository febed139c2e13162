// The binary encoding of requests and responses, authorization parsing and multi-name
// header lookup.
#include <cstring>

#include "framework/lib/http/header_names.h"
#include "framework/lib/http/request.h"
#include "framework/lib/http/response.h"
#include "platform/base/base64.h"
#include "platform/format/format.h"
#include "platform/log/log.h"

namespace qx::http {

namespace {

constexpr uint32_t kMaxFieldLength = 104857600;
const Error kErrShortInput = NewError("unexpected end of encoded message");

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void PutLength(std::string& out, uint32_t n) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
}

void PutField(std::string& out, std::string_view f) {
  PutLength(out, static_cast<uint32_t>(f.size()));
  out.append(f);
}

// Reads fields of an encoding.
class FieldReader {
 public:
  explicit FieldReader(std::string_view b) : b_(b) {}
  Result<uint32_t> Length(bool capped) {
    if (b_.size() < 4) return b_.empty() ? io::kEOF : kErrShortInput;
    uint32_t n = 0;
    unsigned char raw[4];
    std::memcpy(raw, b_.data(), 4);
    for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(raw[i]) << (8 * i);
    b_.remove_prefix(4);
    if (capped && n > kMaxFieldLength) {
      return format::Errorf("invalid byte length(>100MB): [%v %v %v %v] [%v] ",
                            static_cast<int>(raw[0]), static_cast<int>(raw[1]),
                            static_cast<int>(raw[2]), static_cast<int>(raw[3]), n);
    }
    if (n > b_.size()) return kErrShortInput;
    return n;
  }
  Result<std::string_view> Field(bool capped) {
    QX_ASSIGN_OR_RETURN(uint32_t n, Length(capped));
    std::string_view f = b_.substr(0, n);
    b_.remove_prefix(n);
    return f;
  }
  Result<std::string_view> Bytes(uint32_t n) {
    if (n > b_.size()) return kErrShortInput;
    std::string_view f = b_.substr(0, n);
    b_.remove_prefix(n);
    return f;
  }

 private:
  std::string_view b_;
};

// Sets each "name: value" line of a block through set.
template <class F>
void SetLines(std::string_view block, F&& set) {
  while (!block.empty()) {
    size_t nl = block.find('\n');
    std::string_view line = block.substr(0, nl);
    block = nl == std::string_view::npos ? std::string_view() : block.substr(nl + 1);
    size_t sep = line.find(": ");
    if (sep == std::string_view::npos) continue;
    std::string_view k = line.substr(0, sep);
    std::string_view v = line.substr(sep + 2);
    if (v.find(": ") != std::string_view::npos) continue;  // more than two parts
    set(k, v);
  }
}

// Standard base64 decoding; on a malformed input the bytes decoded before it and an error.
Error Unbase64(std::string_view in, std::string& out) {
  out.clear();
  uint32_t acc = 0;
  int bits = 0;
  size_t i = 0;
  for (; i < in.size(); ++i) {
    char c = in[i];
    if (c == '=') break;
    const char* p = std::strchr(kB64, c);
    if (c == '\0' || p == nullptr) {
      return format::Errorf("illegal base64 data at input byte %d", static_cast<int64_t>(i));
    }
    acc = (acc << 6) | static_cast<uint32_t>(p - kB64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // Padding must complete the last quantum and end the input.
  size_t pad = in.size() - i;
  if (pad > 0 &&
      ((i + pad) % 4 != 0 || pad > 2 || in.find_first_not_of('=', i) != std::string_view::npos)) {
    return format::Errorf("illegal base64 data at input byte %d", static_cast<int64_t>(i));
  }
  if (pad == 0 && in.size() % 4 != 0) {
    return format::Errorf("illegal base64 data at input byte %d", static_cast<int64_t>(in.size()));
  }
  return Error();
}

}  // namespace

std::string_view PeekAny(RequestHeader& h, std::initializer_list<std::string_view> names) {
  return PeekAnyKey(h, names).second;
}

std::pair<std::string_view, std::string_view> PeekAnyKey(
    RequestHeader& h, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    std::string_view v = h.Peek(n);
    if (!v.empty()) return {n, v};
  }
  return {};
}

std::string GetBasicAuthHeader(std::string_view user, std::string_view password) {
  std::string cred(user);
  cred.push_back(':');
  cred.append(password);
  std::string out(kValueBasic);
  AppendBase64(out, cred);
  return out;
}

// --- Request codec

std::string Request::Encode() { return OverrideBodyEncode(Body(), false); }

std::string Request::OverrideBodyEncode(std::string_view body, bool drop_content_encoding) {
  std::lock_guard<std::mutex> lock(codec_locks_.Encode());
  // The content type travels in the header block like every other header, so the request
  // itself is left unchanged.
  std::string block;
  Header.VisitAll([&](std::string_view k, std::string_view v) {
    if (drop_content_encoding && (k == "content-encoding" || k == "Content-Encoding")) return;
    block.append(k).append(": ").append(v).push_back('\n');
  });
  std::string out;
  PutField(out, ParsedURI().Scheme());
  PutField(out, Header.Method());
  std::string target(RequestURI());
  PutField(out, target);
  PutField(out, block);
  PutField(out, body);
  return out;
}

Error Request::Decode(std::string_view b) {
  std::lock_guard<std::mutex> lock(codec_locks_.Decode());
  FieldReader r(b);
  QX_ASSIGN_OR_RETURN(std::string_view scheme, r.Field(true));
  std::string scheme_copy(scheme);
  is_tls_ = scheme == "https";
  Header.ResetSkipNormalize();
  QX_ASSIGN_OR_RETURN(std::string_view method, r.Field(true));
  Header.SetMethod(method);
  QX_ASSIGN_OR_RETURN(std::string_view target, r.Field(true));
  SetRequestURI(target);
  QX_ASSIGN_OR_RETURN(std::string_view block, r.Field(true));
  SetLines(block, [this](std::string_view k, std::string_view v) { Header.Set(k, v); });
  ParsedURI().SetScheme(scheme_copy);
  QX_ASSIGN_OR_RETURN(uint32_t n, r.Length(false));
  if (n != 0) {
    QX_ASSIGN_OR_RETURN(std::string_view body, r.Bytes(n));
    SetBody(body);
  }
  return Error();
}

std::string_view Request::ParseAuthorization() {
  std::string_view v = PeekAny(Header, {"authorization", "Authorization", "AUTHORIZATION"});
  if (v.empty()) return {};
  size_t sp = v.find(' ');
  if (sp == std::string_view::npos || v.find(' ', sp + 1) != std::string_view::npos) return {};
  std::string_view scheme = v.substr(0, sp);
  std::string_view cred = v.substr(sp + 1);
  if (scheme != "Basic" && scheme != "ApiKey") return {};
  std::string decoded;
  if (Error err = Unbase64(cred, decoded)) {
    log::Errorf("cannot decode the %s authorization header: %v", scheme, err);
  }
  URI& uri = ParsedURI();
  if (scheme == "Basic") {
    size_t colon = decoded.find(':');
    if (colon != std::string::npos) {
      uri.SetUsername(std::string_view(decoded).substr(0, colon));
      uri.SetPassword(std::string_view(decoded).substr(colon + 1));
    }
    return "Basic";
  }
  size_t colon = decoded.find(':');
  if (colon != std::string::npos && decoded.find(':', colon + 1) == std::string::npos) {
    uri.SetApiID(std::string_view(decoded).substr(0, colon));
    uri.SetApiKey(std::string_view(decoded).substr(colon + 1));
  }
  return "ApiKey";
}

BasicAuth Request::ParseBasicAuth() {
  URI& uri = ParsedURI();
  if (uri.Username().empty()) {
    (void)ParseAuthorization();
  }
  BasicAuth a;
  a.found = !uri.Username().empty();
  a.user.assign(uri.Username());
  a.password.assign(uri.Password());
  return a;
}

void Request::SetBasicAuth(std::string_view user, std::string_view password) {
  Unkeep();
  Header.Del(kHeaderAuthorization);
  Header.Set(kHeaderAuthorization, GetBasicAuthHeader(user, password));
  ParsedURI().ResetUser();
}

// --- Response codec

std::string Response::Encode() {
  std::lock_guard<std::mutex> lock(codec_locks_.Encode());
  std::string block;
  Header.VisitAll([&](std::string_view k, std::string_view v) {
    block.append(k).append(": ").append(v).push_back('\n');
  });
  std::string out;
  PutField(out, block);
  PutField(out, BufferBytes());
  uint32_t status = static_cast<uint32_t>(Header.StatusCode());
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((status >> (8 * i)) & 0xff));
  return out;
}

Error Response::Decode(std::string_view b) {
  std::lock_guard<std::mutex> lock(codec_locks_.Decode());
  FieldReader r(b);
  QX_ASSIGN_OR_RETURN(std::string_view block, r.Field(false));
  SetLines(block, [this](std::string_view k, std::string_view v) { Header.Set(k, v); });
  QX_ASSIGN_OR_RETURN(uint32_t n, r.Length(false));
  if (n != 0) {
    QX_ASSIGN_OR_RETURN(std::string_view body, r.Bytes(n));
    SetBody(body);
  }
  QX_ASSIGN_OR_RETURN(std::string_view st, r.Bytes(4));
  uint32_t status = 0;
  for (int i = 0; i < 4; ++i) status = (status << 8) | static_cast<uint8_t>(st[i]);
  Header.SetStatusCode(status);
  return Error();
}

}  // namespace qx::http
