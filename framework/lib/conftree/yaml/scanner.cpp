#include "framework/lib/conftree/yaml/scanner.h"

#include <algorithm>
#include <utility>

namespace qx::conftree::yaml {

using chars::IsBlank;
using chars::IsBlankZ;
using chars::IsBom;
using chars::IsBreak;
using chars::IsBreakZ;

namespace {
// A simple key may not span more characters than this.
constexpr int64_t kMaxSimpleKeyLength = 1024;
}  // namespace

Token* Scanner::PeekFetching() {
  if (stream_end_produced_ || problem_.failed()) return nullptr;
  if (!FetchMoreTokens()) return nullptr;
  return &tokens_[order_[head_]];
}

bool Scanner::ScannerError(const char* context, const Mark& context_mark, const char* problem) {
  problem_.kind = ErrorKind::kScanner;
  problem_.context = context;
  problem_.context_mark = context_mark;
  problem_.problem = problem;
  problem_.problem_mark = mark();
  return false;
}

namespace {

// Makes `t` a fresh token; its texts keep their storage.
void Renew(Token& t, TokenType type, const Mark& start, const Mark& end) {
  t.type = type;
  t.start_mark = start;
  t.end_mark = end;
  t.encoding = Encoding::kAny;
  t.style = ScalarStyle::kAny;
  t.major = 0;
  t.minor = 0;
  t.value.clear();
  t.suffix.clear();
  t.prefix.clear();
}

}  // namespace

void Scanner::Compact() {
  if (head_ * 2 < tail_) return;
  // The consumed slots go behind the queue, among the spare ones.
  std::rotate(order_.begin(), order_.begin() + static_cast<ptrdiff_t>(head_),
              order_.begin() + static_cast<ptrdiff_t>(tail_));
  tail_ -= head_;
  head_ = 0;
}

void Scanner::Grow() {
  order_.push_back(tokens_.size());
  tokens_.emplace_back();
}

// Inline for its callers in this file: the steps taken for most tokens are a few
// instructions, the rare ones (Compact, Grow) calls.
inline Token& Scanner::Append(TokenType type, const Mark& start, const Mark& end) {
  if (head_ == tail_) {
    head_ = 0;
    tail_ = 0;
  } else if (head_ >= 64) {
    Compact();
  }
  // Spare slots are reused, so that their texts keep their storage.
  if (tail_ == order_.size()) Grow();
  Token& t = tokens_[order_[tail_++]];
  Renew(t, type, start, end);
  return t;
}

void Scanner::Insert(size_t number, TokenType type, const Mark& mark) {
  Append(type, mark, mark);
  // The fresh slot takes the place of the token numbered `number`, which moves up one with
  // those after it.
  const size_t at = head_ + (number - tokens_parsed_);
  const size_t slot = order_[tail_ - 1];
  for (size_t i = tail_ - 1; i > at; --i) order_[i] = order_[i - 1];
  order_[at] = slot;
}

// Inline: it runs twice for every token fetched.
inline bool Scanner::StaleSimpleKeys() {
  for (SimpleKey& key : simple_keys_) {
    if (key.possible &&
        (key.mark.line < mark().line || key.mark.index + kMaxSimpleKeyLength < mark().index)) {
      if (key.required) {
        return ScannerError("while scanning a simple key", key.mark, "could not find expected ':'");
      }
      key.possible = false;
    }
  }
  return true;
}

bool Scanner::FetchMoreTokens() {
  for (;;) {
    bool need_more = false;
    if (head_ == tail_) {
      need_more = true;
    } else {
      if (!StaleSimpleKeys()) return false;
      for (const SimpleKey& key : simple_keys_) {
        if (key.possible && key.token_number == tokens_parsed_) {
          need_more = true;
          break;
        }
      }
    }
    // Nothing follows the stream end; a candidate still open then can never become a key.
    if (!need_more || stream_end_queued_) break;
    if (!FetchNextToken()) return false;
  }
  token_available_ = true;
  return true;
}

bool Scanner::FetchNextToken() {
  if (!reader_.Ensure(1)) return false;
  if (!stream_start_produced_) {
    FetchStreamStart();
    return true;
  }
  if (!ScanToNextToken()) return false;
  if (!StaleSimpleKeys()) return false;
  UnrollIndent(mark().column);
  if (!reader_.Ensure(4)) return false;

  const char* p = Cur();
  const char c = *p;
  if (c == '\0') return FetchStreamEnd();
  if (mark().column == 0) {
    if (c == '%') return FetchDirective();
    if (c == '-' && p[1] == '-' && p[2] == '-' && IsBlankZ(p + 3)) {
      return FetchDocumentIndicator(TokenType::kDocumentStart);
    }
    if (c == '.' && p[1] == '.' && p[2] == '.' && IsBlankZ(p + 3)) {
      return FetchDocumentIndicator(TokenType::kDocumentEnd);
    }
  }
  switch (c) {
    case '[':
      return FetchFlowCollectionStart(TokenType::kFlowSequenceStart);
    case '{':
      return FetchFlowCollectionStart(TokenType::kFlowMappingStart);
    case ']':
      return FetchFlowCollectionEnd(TokenType::kFlowSequenceEnd);
    case '}':
      return FetchFlowCollectionEnd(TokenType::kFlowMappingEnd);
    case ',':
      return FetchFlowEntry();
    default:
      break;
  }
  if (c == '-' && IsBlankZ(p + 1)) return FetchBlockEntry();
  if (c == '?' && (flow_level_ > 0 || IsBlankZ(p + 1))) return FetchKey();
  if (c == ':' && (flow_level_ > 0 || IsBlankZ(p + 1))) return FetchValue();
  if (c == '*') return FetchAnchor(TokenType::kAlias);
  if (c == '&') return FetchAnchor(TokenType::kAnchor);
  if (c == '!') return FetchTag();
  if (c == '|' && flow_level_ == 0) return FetchBlockScalar(true);
  if (c == '>' && flow_level_ == 0) return FetchBlockScalar(false);
  if (c == '\'') return FetchFlowScalar(true);
  if (c == '"') return FetchFlowScalar(false);

  bool plain = false;
  switch (c) {
    case '-':
    case '?':
    case ':':
    case ',':
    case '[':
    case ']':
    case '{':
    case '}':
    case '#':
    case '&':
    case '*':
    case '!':
    case '|':
    case '>':
    case '\'':
    case '"':
    case '%':
    case '@':
    case '`':
      break;
    default:
      plain = !IsBlankZ(p);
  }
  if (!plain && c == '-' && !IsBlank(p + 1)) plain = true;
  if (!plain && flow_level_ == 0 && (c == '?' || c == ':') && !IsBlankZ(p + 1)) plain = true;
  if (plain) return FetchPlainScalar();
  return ScannerError("while scanning for the next token", mark(),
                      "found character that cannot start any token");
}

bool Scanner::SaveSimpleKey() {
  // A key at the block indentation must be one: a required candidate.
  const bool required = flow_level_ == 0 && indent_ == mark().column;
  if (simple_key_allowed_) {
    SimpleKey key;
    key.possible = true;
    key.required = required;
    key.token_number = tokens_parsed_ + Queued();
    key.mark = mark();
    if (!RemoveSimpleKey()) return false;
    simple_keys_.back() = key;
  }
  return true;
}

bool Scanner::RemoveSimpleKey() {
  SimpleKey& key = simple_keys_.back();
  if (key.possible && key.required) {
    return ScannerError("while scanning a simple key", key.mark, "could not find expected ':'");
  }
  key.possible = false;
  return true;
}

void Scanner::IncreaseFlowLevel() {
  simple_keys_.emplace_back();
  ++flow_level_;
}

void Scanner::DecreaseFlowLevel() {
  if (flow_level_ > 0) {
    --flow_level_;
    simple_keys_.pop_back();
  }
}

void Scanner::RollIndent(int64_t column, int64_t number, TokenType type, const Mark& mark) {
  if (flow_level_ > 0) return;
  if (indent_ < column) {
    indents_.push_back(indent_);
    indent_ = column;
    if (number == -1) {
      Append(type, mark, mark);
    } else {
      Insert(static_cast<size_t>(number), type, mark);
    }
  }
}

void Scanner::UnrollIndent(int64_t column) {
  if (flow_level_ > 0) return;
  while (indent_ > column) {
    Append(TokenType::kBlockEnd, mark(), mark());
    indent_ = indents_.back();
    indents_.pop_back();
  }
}

bool Scanner::SkipComment() {
  while (!IsBreakZ(Cur())) {
    reader_.Skip();
    if (!reader_.Ensure(1)) return false;
  }
  return true;
}

bool Scanner::ScanToNextToken() {
  for (;;) {
    if (!reader_.Ensure(1)) return false;
    if (mark().column == 0 && IsBom(Cur())) reader_.Skip();
    if (!reader_.Ensure(1)) return false;
    // Tabs are whitespace only where no block indentation can be meant by them.
    const bool tabs = flow_level_ > 0 || !simple_key_allowed_;
    for (;;) {
      const char* p = Cur();
      const size_t available = reader_.Available();
      size_t n = 0;
      while (n < available && (p[n] == ' ' || (tabs && p[n] == '\t'))) ++n;
      if (n == 0) break;
      reader_.SkipAscii(n);
      if (!reader_.Ensure(1)) return false;
    }
    if (*Cur() == '#' && !SkipComment()) return false;
    if (!IsBreak(Cur())) break;
    if (!reader_.Ensure(2)) return false;
    reader_.SkipLine();
    if (flow_level_ == 0) simple_key_allowed_ = true;
  }
  return true;
}

void Scanner::FetchStreamStart() {
  indent_ = -1;
  simple_keys_.emplace_back();
  simple_key_allowed_ = true;
  stream_start_produced_ = true;
  Token& t = Append(TokenType::kStreamStart, mark(), mark());
  t.encoding = reader_.encoding();
}

bool Scanner::FetchStreamEnd() {
  reader_.ForceNewLine();
  UnrollIndent(-1);
  if (!RemoveSimpleKey()) return false;
  simple_key_allowed_ = false;
  stream_end_queued_ = true;
  Append(TokenType::kStreamEnd, mark(), mark());
  return true;
}

bool Scanner::FetchDirective() {
  UnrollIndent(-1);
  if (!RemoveSimpleKey()) return false;
  simple_key_allowed_ = false;
  return ScanDirective(Append(TokenType::kNone, mark(), mark()));
}

bool Scanner::FetchDocumentIndicator(TokenType type) {
  UnrollIndent(-1);
  if (!RemoveSimpleKey()) return false;
  simple_key_allowed_ = false;
  const Mark start = mark();
  reader_.Skip();
  reader_.Skip();
  reader_.Skip();
  Append(type, start, mark());
  return true;
}

bool Scanner::FetchFlowCollectionStart(TokenType type) {
  if (!SaveSimpleKey()) return false;
  IncreaseFlowLevel();
  simple_key_allowed_ = true;
  const Mark start = mark();
  reader_.Skip();
  Append(type, start, mark());
  return true;
}

bool Scanner::FetchFlowCollectionEnd(TokenType type) {
  if (!RemoveSimpleKey()) return false;
  DecreaseFlowLevel();
  simple_key_allowed_ = false;
  const Mark start = mark();
  reader_.Skip();
  Append(type, start, mark());
  return true;
}

bool Scanner::FetchFlowEntry() {
  if (!RemoveSimpleKey()) return false;
  simple_key_allowed_ = true;
  const Mark start = mark();
  reader_.Skip();
  Append(TokenType::kFlowEntry, start, mark());
  return true;
}

bool Scanner::FetchBlockEntry() {
  if (flow_level_ == 0) {
    if (!simple_key_allowed_) {
      return ScannerError("", mark(), "block sequence entries are not allowed in this context");
    }
    RollIndent(mark().column, -1, TokenType::kBlockSequenceStart, mark());
  }
  if (!RemoveSimpleKey()) return false;
  simple_key_allowed_ = true;
  const Mark start = mark();
  reader_.Skip();
  Append(TokenType::kBlockEntry, start, mark());
  return true;
}

bool Scanner::FetchKey() {
  if (flow_level_ == 0) {
    if (!simple_key_allowed_) {
      return ScannerError("", mark(), "mapping keys are not allowed in this context");
    }
    RollIndent(mark().column, -1, TokenType::kBlockMappingStart, mark());
  }
  if (!RemoveSimpleKey()) return false;
  simple_key_allowed_ = flow_level_ == 0;
  const Mark start = mark();
  reader_.Skip();
  Append(TokenType::kKey, start, mark());
  return true;
}

bool Scanner::FetchValue() {
  SimpleKey& key = simple_keys_.back();
  if (key.possible) {
    Insert(key.token_number, TokenType::kKey, key.mark);
    RollIndent(key.mark.column, static_cast<int64_t>(key.token_number),
               TokenType::kBlockMappingStart, key.mark);
    simple_keys_.back().possible = false;
    simple_key_allowed_ = false;
  } else {
    if (flow_level_ == 0) {
      if (!simple_key_allowed_) {
        return ScannerError("", mark(), "mapping values are not allowed in this context");
      }
      RollIndent(mark().column, -1, TokenType::kBlockMappingStart, mark());
    }
    simple_key_allowed_ = flow_level_ == 0;
  }
  const Mark start = mark();
  reader_.Skip();
  Append(TokenType::kValue, start, mark());
  return true;
}

bool Scanner::FetchAnchor(TokenType type) {
  if (!SaveSimpleKey()) return false;
  simple_key_allowed_ = false;
  return ScanAnchor(Append(type, mark(), mark()), type);
}

bool Scanner::FetchTag() {
  if (!SaveSimpleKey()) return false;
  simple_key_allowed_ = false;
  return ScanTag(Append(TokenType::kTag, mark(), mark()));
}

bool Scanner::FetchBlockScalar(bool literal) {
  if (!RemoveSimpleKey()) return false;
  simple_key_allowed_ = true;
  return ScanBlockScalar(Append(TokenType::kScalar, mark(), mark()), literal);
}

bool Scanner::FetchFlowScalar(bool single) {
  if (!SaveSimpleKey()) return false;
  simple_key_allowed_ = false;
  return ScanFlowScalar(Append(TokenType::kScalar, mark(), mark()), single);
}

bool Scanner::FetchPlainScalar() {
  if (!SaveSimpleKey()) return false;
  simple_key_allowed_ = false;
  return ScanPlainScalar(Append(TokenType::kScalar, mark(), mark()));
}

}  // namespace qx::conftree::yaml
