// The YAML 1.1 scanner: cuts the decoded text into tokens.
//
// Block structure (indentation) becomes explicit block start and end tokens, and a simple key
// (a key followed by ':' without the '?' indicator) gets a key token inserted before it once
// its ':' is seen. The event parser pulls tokens one at a time: Peek() looks at the head token,
// fetching as many tokens as needed to know that no key token must still be inserted before
// it; Consume() drops it. After a failure every call fails and `problem()` tells why.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "framework/lib/conftree/yaml/mark.h"
#include "framework/lib/conftree/yaml/reader.h"
#include "framework/lib/conftree/yaml/token.h"

namespace qx::conftree::yaml {

class Scanner {
 public:
  // `input` must outlive the scanner.
  explicit Scanner(std::string_view input) : reader_(input, problem_) {}
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // The head token, or nullptr after a failure or once the stream end was consumed.
  Token* Peek() {
    // A token is available only after a fetch that succeeded and before its consumption.
    return token_available_ ? &tokens_[order_[head_]] : PeekFetching();
  }
  // Consumes the head token (which Peek returned).
  void Consume() {
    if (head_ >= tail_) return;
    token_available_ = false;
    ++tokens_parsed_;
    if (tokens_[order_[head_]].type == TokenType::kStreamEnd) stream_end_produced_ = true;
    ++head_;
  }

  const Problem& problem() const { return problem_; }

 private:
  struct SimpleKey {
    bool possible = false;
    bool required = false;
    size_t token_number = 0;
    Mark mark;
  };

  Token* PeekFetching();
  bool FetchMoreTokens();
  bool FetchNextToken();
  bool StaleSimpleKeys();
  bool SaveSimpleKey();
  bool RemoveSimpleKey();
  void IncreaseFlowLevel();
  void DecreaseFlowLevel();
  void RollIndent(int64_t column, int64_t number, TokenType type, const Mark& mark);
  void UnrollIndent(int64_t column);
  bool ScanToNextToken();
  // At a "#": skips the comment up to the line break or the end of the input.
  bool SkipComment();

  void FetchStreamStart();
  bool FetchStreamEnd();
  bool FetchDirective();
  bool FetchDocumentIndicator(TokenType type);
  bool FetchFlowCollectionStart(TokenType type);
  bool FetchFlowCollectionEnd(TokenType type);
  bool FetchFlowEntry();
  bool FetchBlockEntry();
  bool FetchKey();
  bool FetchValue();
  bool FetchAnchor(TokenType type);
  bool FetchTag();
  bool FetchBlockScalar(bool literal);
  bool FetchFlowScalar(bool single);
  bool FetchPlainScalar();

  // Token scanners (scanner_scalars.cpp); each fills `token` or records a failure.
  bool ScanDirective(Token& token);
  bool ScanDirectiveName(const Mark& start, std::string& name);
  // The rest of a directive's or block scalar header's line: blanks, an optional comment and
  // the line break (or the end of the input), else fails in `context`.
  bool ScanLineEnd(const char* context, const Mark& start);
  bool ScanVersionNumber(const Mark& start, int8_t& number);
  bool ScanTagHandle(bool directive, const Mark& start, std::string& handle);
  bool ScanTagUri(bool directive, std::string_view head, const Mark& start, std::string& uri);
  bool ScanUriEscapes(bool directive, const Mark& start, std::string& out);
  bool ScanAnchor(Token& token, TokenType type);
  bool ScanTag(Token& token);
  bool ScanBlockScalar(Token& token, bool literal);
  bool ScanBlockScalarBreaks(int64_t& indent, std::string& breaks, const Mark& start, Mark& end);
  bool ScanFlowScalar(Token& token, bool single);
  // The blanks and line breaks between two runs of a quoted or plain scalar's text. Until the
  // first break, blanks gather in scratch_[2] (they count only if no break follows); the
  // first break goes to scratch_[0], later ones to scratch_[1], and blanks after a break are
  // dropped. `leading_blanks` says whether a break was seen and is set by the first one. A tab
  // after a break in a column below `tab_indent` fails (0: tabs are never wrong there).
  bool ScanScalarSeparation(bool& leading_blanks, int64_t tab_indent, const Mark& start);
  // Empties the three separation buffers before a scalar.
  void ClearSeparation();
  // Appends what a separation stands for to `text` and empties its buffers: the breaks
  // folded (a single break becomes a space) when there were breaks, else the blanks.
  void AppendSeparation(std::string& text, bool leading_blanks);
  bool ScanPlainScalar(Token& token);

  bool ScannerError(const char* context, const Mark& context_mark, const char* problem);
  // A fresh token at the queue's end.
  Token& Append(TokenType type, const Mark& start, const Mark& end);
  // At least 64 consumed slots: once they are half the queue's slots or more, moves them
  // behind the queue.
  void Compact();
  // One more spare slot behind the queue.
  void Grow();
  // A fresh token put where the token numbered `number` (counted over the whole stream) is
  // queued, before it and everything after it.
  void Insert(size_t number, TokenType type, const Mark& mark);
  size_t Queued() const { return tail_ - head_; }
  const char* Cur() const { return reader_.Cur(); }
  const Mark& mark() const { return reader_.mark(); }

  Problem problem_;
  Reader reader_;
  bool stream_start_produced_ = false;
  bool stream_end_produced_ = false;
  bool stream_end_queued_ = false;
  int64_t flow_level_ = 0;
  // Token slots, each keeping its texts' storage, and their order: the queue is the slots
  // order_[head_, tail_), the other slots are spare. Inserting a token or dropping consumed
  // ones moves slot numbers, never tokens.
  std::vector<Token> tokens_;
  std::vector<size_t> order_;
  size_t head_ = 0;
  size_t tail_ = 0;
  size_t tokens_parsed_ = 0;
  bool token_available_ = false;
  int64_t indent_ = -1;
  std::vector<int64_t> indents_;
  bool simple_key_allowed_ = false;
  std::vector<SimpleKey> simple_keys_;
  std::string scratch_[4];  // reused text buffers of the scalar scanners
};

}  // namespace qx::conftree::yaml
