#include "framework/lib/http/request.h"

#include "framework/lib/http/compress.h"
#include "framework/lib/http/header_names.h"
#include "framework/lib/http/message_io.h"
#include "framework/lib/http/stream.h"

namespace qx::http {

Request::~Request() { RemoveMultipartFormFiles(); }

// --- URI

URI& Request::ParsedURI() {
  if (parsed_uri_) return uri_;
  parsed_uri_ = true;
  const std::string_view host = Header.Host();
  const std::string_view request_uri = Header.RequestURI();
  if (memo_ready_ && memo_version_ == uri_.Version() && memo_is_tls_ == is_tls_ &&
      uri_.LastParseOf(host, request_uri)) {
    // As a new parse leaves it: the switch is the one setting Version does not follow.
    uri_.SetDisablePathNormalizing(false);
    return uri_;
  }
  // A parse failure leaves the URI as far as it got, and so does every later use of it.
  (void)ParseFromHeader();
  return uri_;
}

Error Request::ParseFromHeader() {
  parsed_uri_ = true;
  Error err = uri_.Parse(Header.Host(), Header.RequestURI(), is_tls_);
  memo_is_tls_ = is_tls_;
  memo_version_ = uri_.Version();
  memo_ready_ = true;
  return err;
}

void Request::SetHost(std::string_view host) {
  Unkeep();
  ParsedURI().SetHost(host);
}
std::string_view Request::Host() { return ParsedURI().Host(); }

void Request::SetRequestURI(std::string_view uri) {
  Unkeep();
  Header.SetRequestURI(uri);
  parsed_uri_ = false;
}

Error Request::SetRequestURIParsed(std::string_view uri) {
  SetRequestURI(uri);
  // Parsed whatever the memo holds: the memo keeps no error to give.
  return ParseFromHeader();
}

std::string_view Request::RequestURI() {
  if (parsed_uri_) {
    Header.SetRequestURIOf(uri_);
    parsed_uri_ = false;
  }
  return Header.RequestURI();
}

URI& Request::PhantomURI() { return ParsedURI(); }

std::unique_ptr<URI> Request::CloneURI() {
  std::unique_ptr<URI> u = AcquireURI();
  ParsedURI().CopyTo(*u);
  return u;
}

void Request::SetURI(const URI* u) {
  Unkeep();
  if (u != nullptr) {
    u->CopyTo(uri_);
    parsed_uri_ = true;
  } else {
    uri_.Reset();
    parsed_uri_ = false;
  }
}

bool Request::Validate() { return !ParsedURI().Host().empty(); }

// --- Body

bool Request::OnlyMultipartForm() const {
  return Form() != nullptr && (BufferOrNull() == nullptr || BufferOrNull()->Len() == 0);
}

std::string_view Request::BodyBytes() {
  DrainStream();
  return BufferBytes();
}

std::string_view Request::Body() {
  if (OnlyMultipartForm()) {
    bufferpool::ByteBuffer& b = Buffer();
    b.Reset();
    if (Error err = WriteMultipartForm(b, *rare_->form, rare_->form_boundary)) {
      b.Set(err.Message());
    }
    std::string_view out = b.Bytes();
    // The marshalled form is handed out; the form stays the body.
    std::string& raw = Raw();
    raw.assign(out);
    b.Reset();
    return raw;
  }
  return BodyBytes();
}

void Request::AppendBody(std::string_view b) {
  Unkeep();
  RemoveMultipartFormFiles();
  (void)CloseBodyStream();
  Buffer().Append(b);
}

void Request::SetBody(std::string_view b) {
  Unkeep();
  RemoveMultipartFormFiles();
  (void)CloseBodyStream();
  Buffer().Set(b);
}

void Request::SetRawBody(std::string_view b) {
  Header.Del("content-encoding");
  Header.Del("Content-Encoding");
  SetBody(b);
}

void Request::ResetBody() {
  Unkeep();
  RemoveMultipartFormFiles();
  ResetBodyState();
}

Error Request::BodyWriteTo(io::Writer& w) {
  if (!IsBodyStream() && OnlyMultipartForm()) {
    return WriteMultipartForm(w, *rare_->form, rare_->form_boundary);
  }
  return MessageBody::BodyWriteTo(w);
}

int64_t Request::GetBodyLength() { return CachedLength(BodyBytes()); }

std::string_view Request::GetRawBody() {
  if (GetBodyLength() <= 0) return {};
  std::string_view ce = PeekAny(Header, {"content-encoding", "Content-Encoding"});
  return DecodedOrRaw(ce, Body(), 0);
}

Result<std::string> Request::BodyGunzip() {
  return detail::DecodedBody(detail::Coding::kGzip, Body(), 0);
}
Result<std::string> Request::BodyInflate() {
  return detail::DecodedBody(detail::Coding::kDeflate, Body(), 0);
}
Result<std::string> Request::BodyUnbrotli() {
  return detail::DecodedBody(detail::Coding::kBrotli, Body(), 0);
}

Result<std::string> Request::BodyUncompressed() {
  return detail::UncompressedBody(
      Header.ContentEncoding(), [this] { return Body(); }, 0);
}

bool Request::IsGzipped() {
  return PeekAny(Header, {"content-encoding", "Content-Encoding"}) == kValueGzip;
}

bool Request::AcceptGzippedResponse() {
  return PeekAny(Header, {"Accept-Encoding", "accept-encoding"}) == kValueGzip;
}

Args& Request::PostArgs() {
  Args& args = MakeRare().post_args;
  if (!parsed_post_args_) {
    parsed_post_args_ = true;
    args.Reset();
    if (Header.ContentType().substr(0, kContentTypePostArgs.size()) == kContentTypePostArgs) {
      args.ParseBytes(BodyBytes());
    }
  }
  return args;
}

void Request::RemoveMultipartFormFiles() {
  if (!rare_) return;
  if (rare_->form) {
    rare_->form->RemoveAll();
    rare_->form.reset();
  }
  rare_->form_boundary.clear();
}

// --- Whole message

void Request::Reset() {
  const int64_t keep = RequestBodyKeepLimit();
  if (keep >= 0 && BufferOrNull() != nullptr) ReleaseBody(keep);
  Unkeep();
  Header.Reset();
  ResetBody();
  ResetParsed();
  timeout_ = runtime::Duration(0);
}

void Request::ResetParsed() {
  // uri_ keeps its parts: hidden until ParsedURI, which parses anew or finds them still valid.
  parsed_uri_ = false;
  if (rare_) rare_->post_args.Reset();
  parsed_post_args_ = false;
  is_tls_ = false;
}

void Request::CopyTo(Request& dst) {
  dst.Reset();
  Header.CopyTo(dst.Header);
  uri_.CopyTo(dst.uri_);
  dst.parsed_uri_ = parsed_uri_;
  if (rare_) rare_->post_args.CopyTo(dst.MakeRare().post_args);
  dst.parsed_post_args_ = parsed_post_args_;
  dst.is_tls_ = is_tls_;
  dst.UseHostHeader = UseHostHeader;
  CopyBufferTo(dst);
}

}  // namespace qx::http
