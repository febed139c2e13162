#include "compiler/src/lexer/request_file.h"

#include <utility>

namespace qx::compiler {

size_t RequestFileReader::LineEnd(size_t pos) const {
  const size_t nl = text_.find('\n', pos);
  return nl == std::string_view::npos ? text_.size() : nl + 1;
}

bool RequestFileReader::ReadRequest() {
  const size_t line_end = LineEnd(pos_);
  size_t p = pos_ + 1;  // the first character always belongs to the method
  while (p < line_end && text_[p] != ' ' && text_[p] != '\t' && text_[p] != '\n') ++p;
  const std::string_view method = text_.substr(pos_, p - pos_);
  while (p < line_end && (text_[p] == ' ' || text_[p] == '\t')) ++p;
  size_t url_end = line_end;
  if (url_end > p && text_[url_end - 1] == '\n') --url_end;
  if (url_end == p) {
    diagnostic_ = {"missing URL", {static_cast<uint32_t>(p), static_cast<uint32_t>(line_end)}};
    return false;
  }
  RequestPart next;
  next.method = method;
  next.url = text_.substr(p, url_end - p);
  const size_t body_start = line_end;
  size_t q = body_start;
  while (q < text_.size() && text_[q] != '\n' && text_[q] != '#') q = LineEnd(q);
  next.body = text_.substr(body_start, q - body_start);
  pos_ = q;
  previous_ = std::move(next);
  return true;
}

RequestFileReader::Event RequestFileReader::Next() {
  while (!at_end_) {
    // Close what came before the request line (or the end) found by the previous call.
    if (pos_ >= text_.size()) {
      at_end_ = true;
    } else {
      const char c = text_[pos_];
      if (c == '\n') {
        ++pos_;
        continue;
      }
      if (c == '#') {
        const size_t end = LineEnd(pos_);
        pending_text_.append(text_.data() + pos_ + 1, end - pos_ - 1);
        pos_ = end;
        continue;
      }
    }
    // A request line or the end: the pending text belongs to what came before.
    RequestPart before;
    const bool had_previous = has_previous_;
    if (had_previous) before = std::move(previous_);
    if (!at_end_) {
      if (!ReadRequest()) {
        at_end_ = true;
        has_previous_ = false;
        return Event::kMissingUrl;
      }
      has_previous_ = true;
    } else {
      has_previous_ = false;
    }
    if (had_previous) {
      closed_ = std::move(before);
      closed_.assertion_text = std::move(pending_text_);
      pending_text_.clear();
      return Event::kRequest;
    }
    if (!header_done_) {
      header_done_ = true;
      if (!pending_text_.empty()) {
        header_text_ = std::move(pending_text_);
        pending_text_.clear();
        return Event::kHeader;
      }
    }
  }
  return Event::kEnd;
}

}  // namespace qx::compiler
