// The shared part of the request and response headers: setting, the shared special fields,
// visiting, writing and resetting. Parsing and the read loops are in header_read.cpp.

#include "framework/lib/http/header_base.h"

#include "framework/lib/http/conv.h"
#include "framework/lib/http/cookie.h"
#include "framework/lib/http/header_names.h"
#include "framework/lib/http/header_util.h"
#include "framework/lib/http/request_header.h"
#include "framework/lib/http/response_header.h"

namespace qx::http::detail {

template <class H>
bool HeaderBase<H>::Set(std::string_view key, std::string_view value) {
  if (!IsValidHeaderName(key)) return false;
  AssignWithoutNewlines(buf_kv_.value, value);
  NormalizeInto(buf_kv_.key, key);
  if (!Self().SetSpecial(buf_kv_.key, buf_kv_.value)) h_.Set(buf_kv_.key, buf_kv_.value);
  return true;
}

template <class H>
bool HeaderBase<H>::SetCanonical(std::string_view key, std::string_view value) {
  if (!IsValidHeaderName(key)) return false;
  AssignWithoutNewlines(buf_kv_.value, value);
  buf_kv_.key.assign(key);
  if (!Self().SetSpecial(buf_kv_.key, buf_kv_.value)) h_.Set(buf_kv_.key, buf_kv_.value);
  return true;
}

template <class H>
bool HeaderBase<H>::Add(std::string_view key, std::string_view value) {
  if (!IsValidHeaderName(key)) return false;
  AssignWithoutNewlines(buf_kv_.value, value);
  buf_kv_.key.assign(key);
  if (Self().SetSpecial(buf_kv_.key, buf_kv_.value)) return true;
  if (!disable_normalizing_) NormalizeHeaderKey(buf_kv_.key);
  h_.Append(buf_kv_.key, buf_kv_.value);
  return true;
}

template <class H>
bool HeaderBase<H>::SetSharedField(std::string_view key, std::string_view value) {
  switch (key[0] | 0x20) {
    case 'c':
      if (EqualFoldToken(key, kHeaderContentType)) {
        content_type_.assign(value);
        return true;
      }
      if (EqualFoldToken(key, kHeaderContentLength)) {
        if (Result<int64_t> n = ParseContentLength(value)) {
          content_length_ = *n;
          content_length_bytes_.assign(value);
        }
        return true;
      }
      if (EqualFoldToken(key, kHeaderConnection)) {
        // A value set by the caller is the close token only as written, byte for byte; a
        // parsed header line takes the token in any case (header_read.cpp).
        if (value == kValueClose) {
          connection_close_ = true;
        } else {
          ResetConnectionClose();
          h_.Set(key, value);
        }
        return true;
      }
      return false;
    case 't':
      if (EqualFoldToken(key, kHeaderTransferEncoding)) return true;  // set by length
      if (EqualFoldToken(key, kHeaderTrailer)) {
        (void)SetTrailerNames(MakeRare().trailer, value, true, !disable_normalizing_);
        return true;
      }
      return false;
    default:
      return false;
  }
}

template <class H>
bool HeaderBase<H>::PeekSharedField(std::string_view k, std::string_view* out) {
  if (k == "Connection") {
    *out = connection_close_ ? kValueClose : h_.Peek(k).value_or(std::string_view());
  } else if (k == "Content-Length") {
    *out = content_length_bytes_;
  } else if (k == "Trailer") {
    buf_kv_.value.clear();
    AppendKeys(buf_kv_.value, trailer_list(), ", ");
    *out = buf_kv_.value;
  } else {
    return false;
  }
  return true;
}

template <class H>
void HeaderBase<H>::DelSharedField(std::string_view k) {
  if (k == "Content-Type" || k == "content-type") {
    content_type_.clear();
  } else if (k == "Connection") {
    connection_close_ = false;
  } else if (k == "Content-Length") {
    content_length_ = 0;
    content_length_bytes_.clear();
  } else if (k == "Trailer") {
    if (rare_) rare_->trailer.Reset();
  }
}

template <class H>
bool HeaderBase<H>::StoreContentLength(int64_t n) {
  content_length_ = n;
  content_length_bytes_.clear();
  if (n < 0) return false;
  std::string& digits = content_length_bytes_.Edit();
  digits.clear();
  AppendUint(digits, n);
  h_.DelAll(kHeaderTransferEncoding);
  return true;
}

template <class H>
void HeaderBase<H>::ResetConnectionClose() {
  if (connection_close_) {
    connection_close_ = false;
    h_.DelAll(kHeaderConnection);
  }
}

template <class H>
Error HeaderBase<H>::AddTrailer(std::string_view names) {
  return SetTrailerNames(MakeRare().trailer, names, false, !disable_normalizing_);
}

template <class H>
Error HeaderBase<H>::SetTrailer(std::string_view names) {
  return SetTrailerNames(MakeRare().trailer, names, true, !disable_normalizing_);
}

template <class H>
void HeaderBase<H>::VisitAllTrailer(FunctionRef<void(std::string_view)> fn) const {
  for (const ArgsKV& kv : trailer_list()) fn(kv.key);
}

template <class H>
void HeaderBase<H>::VisitTrailerLine(HeaderVisitor fn) {
  if (trailer_list().empty()) return;
  buf_kv_.value.clear();
  AppendKeys(buf_kv_.value, trailer_list(), ", ");
  fn(kHeaderTrailer, buf_kv_.value);
}

template <class H>
void HeaderBase<H>::VisitOrdinaryAndClose(HeaderVisitor fn) const {
  for (const ArgsKV& kv : h_) fn(kv.key, kv.value);
  if (connection_close_) fn(kHeaderConnection, kValueClose);
}

template <class H>
size_t HeaderBase<H>::Len() {
  size_t n = 0;
  Self().VisitAll([&](std::string_view, std::string_view) { ++n; });
  return n;
}

template <class H>
void HeaderBase<H>::AppendOrdinaryAndTrailer(std::string& dst, bool skip_date) const {
  for (const ArgsKV& kv : h_) {
    // Headers named as trailers go out in the trailer block.
    if (!trailer_list().empty() && trailer_list().Has(kv.key)) continue;
    if (skip_date && kv.key == kHeaderDate) continue;
    AppendHeaderLine(dst, kv.key, kv.value);
  }
  if (!trailer_list().empty()) {
    dst.append(kHeaderTrailer);
    dst.append(": ");
    AppendKeys(dst, trailer_list(), ", ");
    dst.append("\r\n");
  }
}

template <class H>
void HeaderBase<H>::AppendCloseAndEnd(std::string& dst) const {
  if (connection_close_) AppendHeaderLine(dst, kHeaderConnection, kValueClose);
  dst.append("\r\n");
}

template <class H>
std::string_view HeaderBase<H>::Header() {
  const size_t had = block_.capacity();
  block_.clear();
  Self().AppendBytes(block_);
  // A growing string doubles: the block that made it grow keeps only its own size, so that
  // the block every connection's request holds is not up to twice as large as it is. Blocks
  // no larger than the largest so far reuse the storage as it is.
  if (block_.capacity() != had) block_.shrink_to_fit();
  return block_;
}

template <class H>
Error HeaderBase<H>::Write(bufio::Writer& w) {
  Result<size_t> r = w.Write(Header());
  return r ? Error() : r.error();
}

template <class H>
Result<size_t> HeaderBase<H>::WriteTo(io::Writer& w) {
  return w.Write(Header());
}

template <class H>
std::string_view HeaderBase<H>::TrailerHeader() {
  block_.clear();
  for (const ArgsKV& kv : trailer_list()) AppendHeaderLine(block_, kv.key, Self().Peek(kv.key));
  block_.append("\r\n");
  return block_;
}

template <class H>
Error HeaderBase<H>::WriteTrailer(bufio::Writer& w) {
  Result<size_t> r = w.Write(TrailerHeader());
  return r ? Error() : r.error();
}

template <class H>
void HeaderBase<H>::ResetShared() {
  no_http11_ = false;
  connection_close_ = false;
  content_length_ = 0;
  content_length_bytes_.clear();
  content_type_.clear();
  h_.Reset();
  if (rare_) {
    rare_->trailer.Reset();
    rare_->cookies.Reset();
  }
}

template <class H>
void HeaderBase<H>::CopySharedTo(HeaderBase& dst) const {
  dst.disable_normalizing_ = disable_normalizing_;
  dst.no_http11_ = no_http11_;
  dst.connection_close_ = connection_close_;
  dst.content_length_ = content_length_;
  dst.content_length_bytes_ = content_length_bytes_;
  dst.content_type_ = content_type_;
  dst.h_.CopyFrom(h_);
  if (rare_) {
    Rare& r = dst.MakeRare();
    r.trailer.CopyFrom(rare_->trailer);
    r.cookies.CopyFrom(rare_->cookies);
  } else if (dst.rare_) {
    dst.rare_->trailer.Reset();
    dst.rare_->cookies.Reset();
  }
}

template class HeaderBase<RequestHeader>;
template class HeaderBase<ResponseHeader>;

}  // namespace qx::http::detail
