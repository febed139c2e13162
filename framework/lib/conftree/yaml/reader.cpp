#include "framework/lib/conftree/yaml/reader.h"

#include <algorithm>
#include <cstring>

namespace qx::conftree::yaml {

void Reader::SkipLine() {
  const char* p = Cur();
  if (chars::IsCrLf(p)) {
    pos_ += 2;
    mark_.index += 2;
    unread_ -= 2;
  } else if (chars::IsBreak(p)) {
    pos_ += chars::Width(static_cast<uint8_t>(*p));
    ++mark_.index;
    --unread_;
  } else {
    return;
  }
  mark_.column = 0;
  ++mark_.line;
}

void Reader::ReadLine(std::string& out) {
  const char* p = Cur();
  if (chars::IsCrLf(p)) {
    out.push_back('\n');
    pos_ += 2;
    mark_.index += 2;
    unread_ -= 2;
  } else if (*p == '\r' || *p == '\n') {
    out.push_back('\n');
    ++pos_;
    ++mark_.index;
    --unread_;
  } else if (static_cast<uint8_t>(*p) == 0xC2 && static_cast<uint8_t>(p[1]) == 0x85) {
    out.push_back('\n');
    pos_ += 2;
    ++mark_.index;
    --unread_;
  } else if (chars::IsBreak(p)) {  // LS, PS
    out.append(p, 3);
    pos_ += 3;
    ++mark_.index;
    --unread_;
  } else {
    return;
  }
  mark_.column = 0;
  ++mark_.line;
}

void Reader::DetermineEncoding() {
  started_ = true;
  const auto b = [&](size_t i) { return static_cast<uint8_t>(input_[i]); };
  if (input_.size() >= 2 && b(0) == 0xFF && b(1) == 0xFE) {
    encoding_ = Encoding::kUtf16Le;
    in_pos_ = 2;
  } else if (input_.size() >= 2 && b(0) == 0xFE && b(1) == 0xFF) {
    encoding_ = Encoding::kUtf16Be;
    in_pos_ = 2;
  } else if (input_.size() >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) {
    encoding_ = Encoding::kUtf8;
    in_pos_ = 3;
  } else {
    encoding_ = Encoding::kUtf8;
  }
}

bool Reader::Fail(const char* problem, size_t offset, int64_t value) {
  pending_.kind = ErrorKind::kReader;
  pending_.problem = problem;
  pending_.offset = static_cast<int64_t>(offset);
  pending_.value = value;
  has_pending_ = true;
  return false;
}

namespace {

// The ASCII characters of the printable set, by byte: each stands for itself in UTF-8.
struct AsciiTable {
  bool printable[256] = {};
  constexpr AsciiTable() {
    for (int c = 0x20; c < 0x7F; ++c) printable[c] = true;
    printable[static_cast<int>('\t')] = true;
    printable[static_cast<int>('\n')] = true;
    printable[static_cast<int>('\r')] = true;
  }
};
constexpr AsciiTable kAscii;

bool IsPrintableAscii(char c) { return kAscii.printable[static_cast<uint8_t>(c)]; }

}  // namespace

static bool Printable(uint32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E) || c == 0x85 ||
         (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

void Reader::Put(uint32_t c) {
  char* out = buf_.data() + end_;
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    end_ += 1;
  } else if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    end_ += 2;
  } else if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    end_ += 3;
  } else {
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    end_ += 4;
  }
  ++unread_;
}

bool Reader::DecodeUtf8() {
  const size_t p = in_pos_;
  const auto lead = static_cast<uint8_t>(input_[p]);
  const int w = chars::Width(lead);
  if (w == 0) return Fail("invalid leading UTF-8 octet", p, lead);
  if (input_.size() - p < static_cast<size_t>(w)) {
    return Fail("incomplete UTF-8 octet sequence", p, -1);
  }
  uint32_t value = w == 1 ? lead : w == 2 ? lead & 0x1F : w == 3 ? lead & 0x0F : lead & 0x07;
  for (int k = 1; k < w; ++k) {
    const auto o = static_cast<uint8_t>(input_[p + k]);
    if ((o & 0xC0) != 0x80) return Fail("invalid trailing UTF-8 octet", p + k, o);
    value = (value << 6) | (o & 0x3F);
  }
  if (!(w == 1 || (w == 2 && value >= 0x80) || (w == 3 && value >= 0x800) ||
        (w == 4 && value >= 0x10000))) {
    return Fail("invalid length of a UTF-8 sequence", p, -1);
  }
  if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
    return Fail("invalid Unicode character", p, value);
  }
  if (!Printable(value)) return Fail("control characters are not allowed", p, value);
  std::copy(input_.data() + p, input_.data() + p + w, buf_.data() + end_);
  end_ += w;
  ++unread_;
  in_pos_ += w;
  return true;
}

bool Reader::DecodeUtf16() {
  const size_t p = in_pos_;
  const bool le = encoding_ == Encoding::kUtf16Le;
  const auto unit = [&](size_t at) -> uint32_t {
    const auto a = static_cast<uint8_t>(input_[at]);
    const auto b = static_cast<uint8_t>(input_[at + 1]);
    return le ? (a | (b << 8)) : ((a << 8) | b);
  };
  if (input_.size() - p < 2) return Fail("incomplete UTF-16 character", p, -1);
  uint32_t value = unit(p);
  size_t w = 2;
  if ((value & 0xFC00) == 0xDC00) return Fail("unexpected low surrogate area", p, value);
  if ((value & 0xFC00) == 0xD800) {
    if (input_.size() - p < 4) return Fail("incomplete UTF-16 surrogate pair", p, -1);
    const uint32_t low = unit(p + 2);
    if ((low & 0xFC00) != 0xDC00) return Fail("expected low surrogate area", p + 2, low);
    value = 0x10000 + ((value & 0x3FF) << 10) + (low & 0x3FF);
    w = 4;
  }
  if (!Printable(value)) return Fail("control characters are not allowed", p, value);
  Put(value);
  in_pos_ += w;
  return true;
}

bool Reader::Fill(size_t n) {
  if (failed_) return false;
  if (!started_) DetermineEncoding();
  if (ended_) return true;  // every position past the end marker reads NUL
  if (has_pending_) {
    problem_ = pending_;
    failed_ = true;
    return false;
  }
  // Drop what the scanner has consumed once it is a large part of the buffer.
  if (pos_ >= 64 * 1024 && pos_ * 2 >= end_) {
    std::copy(buf_.begin() + pos_, buf_.begin() + end_ + kPad, buf_.begin());
    std::fill(buf_.begin() + (end_ - pos_) + kPad, buf_.end(), '\0');
    end_ -= pos_;
    pos_ = 0;
  }
  const size_t target = n + kReadAhead;
  const size_t need = end_ + (target - std::min(target, unread_)) * 4 + kPad;
  if (buf_.size() < need) buf_.resize(std::max(need, buf_.size() * 2), '\0');

  if (encoding_ == Encoding::kUtf8) {
    while (unread_ < target && in_pos_ < input_.size()) {
      // A run of printable ASCII is checked byte by byte but copied in one go.
      const char* from = input_.data() + in_pos_;
      const char* limit = from + std::min(target - unread_, input_.size() - in_pos_);
      const char* q = from;
      while (q < limit && IsPrintableAscii(*q)) ++q;
      const auto run = static_cast<size_t>(q - from);
      if (run > 0) {
        std::memcpy(buf_.data() + end_, from, run);
        end_ += run;
        in_pos_ += run;
        unread_ += run;
      } else if (!DecodeUtf8()) {
        break;
      }
    }
  } else {
    while (unread_ < target && in_pos_ < input_.size()) {
      if (!DecodeUtf16()) break;
    }
  }
  if (has_pending_) {
    if (unread_ >= n) return true;
    problem_ = pending_;
    failed_ = true;
    return false;
  }
  if (in_pos_ >= input_.size()) {
    buf_[end_++] = '\0';
    ++unread_;
    ended_ = true;
  }
  return true;
}

}  // namespace qx::conftree::yaml
