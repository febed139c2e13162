// The YAML 1.1 event parser: a pushdown state machine over the scanner's tokens.
//
//   Parser parser(text);
//   Event event;
//   while (parser.Next(event) && event.type != EventType::kStreamEnd) { ... }
//   if (parser.problem().failed()) return parser.problem().Message();
//
// It checks the document grammar (directives, `---` and `...`, implicit documents), the
// grammar of block and flow collections and of node properties, resolves tag handles against
// the document's %TAG directives and the two defaults ("!" and "!!"), and fills in empty
// scalars where a node is missing. Only `%YAML 1.1` is accepted. Nesting deeper than
// kMaxDepth collections fails.
#pragma once

#include <string_view>
#include <vector>

#include "framework/lib/conftree/yaml/event.h"
#include "framework/lib/conftree/yaml/scanner.h"

namespace qx::conftree::yaml {

class Parser {
 public:
  // `input` must outlive the parser.
  explicit Parser(std::string_view input) : scanner_(input) {}
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Produces the next event into `event` (cleared first). After the stream end it produces
  // events of type kNone. False on failure; every later call fails too.
  bool Next(Event& event);

  // The failure of this parser, its scanner or its reader.
  const Problem& problem() const { return problem_.failed() ? problem_ : scanner_.problem(); }

 private:
  enum class State : uint8_t {
    kStreamStart = 0,
    kImplicitDocumentStart = 1,
    kDocumentStart = 2,
    kDocumentContent = 3,
    kDocumentEnd = 4,
    kBlockNode = 5,
    kBlockSequenceFirstEntry = 8,
    kBlockSequenceEntry = 9,
    kIndentlessSequenceEntry = 10,
    kBlockMappingFirstKey = 11,
    kBlockMappingKey = 12,
    kBlockMappingValue = 13,
    kFlowSequenceFirstEntry = 14,
    kFlowSequenceEntry = 15,
    kFlowSequenceEntryMappingKey = 16,
    kFlowSequenceEntryMappingValue = 17,
    kFlowSequenceEntryMappingEnd = 18,
    kFlowMappingFirstKey = 19,
    kFlowMappingKey = 20,
    kFlowMappingValue = 21,
    kFlowMappingEmptyValue = 22,
    kEnd = 23,
  };

  bool StateMachine(Event& e);
  // The head token; nullptr (with a failure recorded) when there is none.
  Token* PeekToken() {
    Token* t = scanner_.Peek();
    return t != nullptr ? t : NoToken();
  }
  Token* NoToken();
  bool ParseStreamStart(Event& e);
  bool ParseDocumentStart(Event& e, bool implicit);
  bool ParseDocumentContent(Event& e);
  bool ParseDocumentEnd(Event& e);
  bool ParseNode(Event& e, bool block, bool indentless_sequence);
  bool ParseBlockSequenceEntry(Event& e, bool first);
  bool ParseIndentlessSequenceEntry(Event& e);
  bool ParseBlockMappingKey(Event& e, bool first);
  bool ParseBlockMappingValue(Event& e);
  bool ParseFlowSequenceEntry(Event& e, bool first);
  bool ParseFlowSequenceEntryMappingKey(Event& e);
  bool ParseFlowSequenceEntryMappingValue(Event& e);
  bool ParseFlowSequenceEntryMappingEnd(Event& e);
  bool ParseFlowMappingKey(Event& e, bool first);
  bool ParseFlowMappingValue(Event& e, bool empty);
  bool ProcessDirectives(Event* e);
  bool AppendTagDirective(std::string_view handle, std::string_view prefix, bool allow_duplicates,
                          const Mark& mark);
  void EmptyScalar(Event& e, const Mark& mark);

  // Consumes `t` and peeks the next token into it; false when there is none.
  bool Advance(Token*& t);
  // On a collection's first state: remembers its start mark and steps over its start token.
  bool Enter(Token*& t, bool first);
  // With `node`, parses the node at the current token and continues at `next` after it; else
  // produces an empty scalar at `empty_at` and continues at `next`.
  bool NodeOrEmpty(Event& e, bool node, State next, bool block, bool indentless_sequence,
                   const Mark& empty_at);
  // Between flow entries (not before the first): steps over the "," or fails with `problem`.
  bool FlowEntry(Token*& t, bool first, const char* context, const char* problem);
  bool BlockMappingPart(Event& e, Token*& t, State next);
  // A collection start event at token `at`, one level deeper (failing past kMaxDepth).
  bool CollectionStart(Event& e, EventType type, const Token& at, bool implicit,
                       CollectionStyle style, State next);
  void CollectionEnd(Event& e, EventType type, const Mark& start, const Mark& end);
  // The end event of a collection at its end token `at`, which is consumed.
  bool CollectionClose(Event& e, EventType type, const Token& at);
  State Pop();

  bool Error(std::string_view problem, const Mark& problem_mark);
  bool Error(const char* context, const Mark& context_mark, const char* problem,
             const Mark& problem_mark);

  Scanner scanner_;
  Problem problem_;
  State state_ = State::kStreamStart;
  std::vector<State> states_;
  std::vector<Mark> marks_;
  std::vector<TagDirective> tag_directives_;
  int64_t depth_ = 0;
};

}  // namespace qx::conftree::yaml
