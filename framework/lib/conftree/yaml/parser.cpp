#include "framework/lib/conftree/yaml/parser.h"

#include <string>

#include "framework/lib/conftree/yaml/limits.h"
#include "platform/base/error.h"

namespace qx::conftree::yaml {

bool Parser::Next(Event& event) {
  event.Clear();
  if (problem().failed()) return false;
  if (state_ == State::kEnd) return true;
  return StateMachine(event);
}

bool Parser::Error(std::string_view problem, const Mark& problem_mark) {
  problem_.kind = ErrorKind::kParser;
  problem_.problem = problem;
  problem_.problem_mark = problem_mark;
  return false;
}

bool Parser::Error(const char* context, const Mark& context_mark, const char* problem,
                   const Mark& problem_mark) {
  problem_.kind = ErrorKind::kParser;
  problem_.context = context;
  problem_.context_mark = context_mark;
  problem_.problem = problem;
  problem_.problem_mark = problem_mark;
  return false;
}

Token* Parser::NoToken() {
  if (!scanner_.problem().failed()) {
    // The stream end was consumed already; no state asks for more after it.
    Error("did not find expected <stream-end>", Mark());
  }
  return nullptr;
}

Parser::State Parser::Pop() {
  if (states_.empty()) return State::kEnd;
  const State s = states_.back();
  states_.pop_back();
  return s;
}

bool Parser::StateMachine(Event& e) {
  switch (state_) {
    case State::kStreamStart:
      return ParseStreamStart(e);
    case State::kImplicitDocumentStart:
      return ParseDocumentStart(e, true);
    case State::kDocumentStart:
      return ParseDocumentStart(e, false);
    case State::kDocumentContent:
      return ParseDocumentContent(e);
    case State::kDocumentEnd:
      return ParseDocumentEnd(e);
    case State::kBlockNode:
      return ParseNode(e, true, false);
    case State::kBlockSequenceFirstEntry:
      return ParseBlockSequenceEntry(e, true);
    case State::kBlockSequenceEntry:
      return ParseBlockSequenceEntry(e, false);
    case State::kIndentlessSequenceEntry:
      return ParseIndentlessSequenceEntry(e);
    case State::kBlockMappingFirstKey:
      return ParseBlockMappingKey(e, true);
    case State::kBlockMappingKey:
      return ParseBlockMappingKey(e, false);
    case State::kBlockMappingValue:
      return ParseBlockMappingValue(e);
    case State::kFlowSequenceFirstEntry:
      return ParseFlowSequenceEntry(e, true);
    case State::kFlowSequenceEntry:
      return ParseFlowSequenceEntry(e, false);
    case State::kFlowSequenceEntryMappingKey:
      return ParseFlowSequenceEntryMappingKey(e);
    case State::kFlowSequenceEntryMappingValue:
      return ParseFlowSequenceEntryMappingValue(e);
    case State::kFlowSequenceEntryMappingEnd:
      return ParseFlowSequenceEntryMappingEnd(e);
    case State::kFlowMappingFirstKey:
      return ParseFlowMappingKey(e, true);
    case State::kFlowMappingKey:
      return ParseFlowMappingKey(e, false);
    case State::kFlowMappingValue:
      return ParseFlowMappingValue(e, false);
    case State::kFlowMappingEmptyValue:
      return ParseFlowMappingValue(e, true);
    case State::kEnd:
      return true;
  }
  throw qx::Panic("invalid parser state");
}

bool Parser::ParseStreamStart(Event& e) {
  Token* t = PeekToken();
  if (t == nullptr) return false;
  if (t->type != TokenType::kStreamStart) {
    return Error("did not find expected <stream-start>", t->start_mark);
  }
  state_ = State::kImplicitDocumentStart;
  e.type = EventType::kStreamStart;
  e.start_mark = t->start_mark;
  e.end_mark = t->end_mark;
  e.encoding = t->encoding;
  scanner_.Consume();
  return true;
}

bool Parser::ParseDocumentStart(Event& e, bool implicit) {
  Token* t = PeekToken();
  if (t == nullptr) return false;
  if (!implicit) {
    // Stray `...` markers between documents.
    while (t->type == TokenType::kDocumentEnd) {
      if (!Advance(t)) return false;
    }
  }
  if (implicit && t->type != TokenType::kVersionDirective && t->type != TokenType::kTagDirective &&
      t->type != TokenType::kDocumentStart && t->type != TokenType::kStreamEnd) {
    if (!ProcessDirectives(nullptr)) return false;
    states_.push_back(State::kDocumentEnd);
    state_ = State::kBlockNode;
    e.type = EventType::kDocumentStart;
    e.implicit = true;
    e.start_mark = t->start_mark;
    e.end_mark = t->start_mark;
    return true;
  }
  if (t->type != TokenType::kStreamEnd) {
    const Mark start = t->start_mark;
    if (!ProcessDirectives(&e)) return false;
    if ((t = PeekToken()) == nullptr) return false;
    if (t->type != TokenType::kDocumentStart) {
      return Error("did not find expected <document start>", t->start_mark);
    }
    states_.push_back(State::kDocumentEnd);
    state_ = State::kDocumentContent;
    e.type = EventType::kDocumentStart;
    e.implicit = false;
    e.start_mark = start;
    e.end_mark = t->end_mark;
    scanner_.Consume();
    return true;
  }
  state_ = State::kEnd;
  e.type = EventType::kStreamEnd;
  e.start_mark = t->start_mark;
  e.end_mark = t->end_mark;
  scanner_.Consume();
  return true;
}

bool Parser::ParseDocumentContent(Event& e) {
  Token* t = PeekToken();
  if (t == nullptr) return false;
  switch (t->type) {
    case TokenType::kVersionDirective:
    case TokenType::kTagDirective:
    case TokenType::kDocumentStart:
    case TokenType::kDocumentEnd:
    case TokenType::kStreamEnd:
      state_ = Pop();
      EmptyScalar(e, t->start_mark);
      return true;
    default:
      return ParseNode(e, true, false);
  }
}

bool Parser::ParseDocumentEnd(Event& e) {
  Token* t = PeekToken();
  if (t == nullptr) return false;
  e.type = EventType::kDocumentEnd;
  e.start_mark = t->start_mark;
  e.end_mark = t->start_mark;
  e.implicit = true;
  if (t->type == TokenType::kDocumentEnd) {
    e.end_mark = t->end_mark;
    e.implicit = false;
    scanner_.Consume();
  }
  tag_directives_.clear();
  state_ = State::kDocumentStart;
  return true;
}

bool Parser::ProcessDirectives(Event* e) {
  bool has_version = false;
  Token* t = PeekToken();
  if (t == nullptr) return false;
  while (t->type == TokenType::kVersionDirective || t->type == TokenType::kTagDirective) {
    if (t->type == TokenType::kVersionDirective) {
      if (has_version) return Error("found duplicate %YAML directive", t->start_mark);
      if (t->major != 1 || t->minor != 1) {
        return Error("found incompatible YAML document", t->start_mark);
      }
      has_version = true;
      if (e != nullptr) e->version_directive = VersionDirective{t->major, t->minor};
    } else {
      if (!AppendTagDirective(t->value, t->prefix, false, t->start_mark)) return false;
      if (e != nullptr) e->tag_directives.push_back(TagDirective{t->value, t->prefix});
    }
    if (!Advance(t)) return false;
  }
  AppendTagDirective("!", "!", true, t->start_mark);
  AppendTagDirective("!!", "tag:yaml.org,2002:", true, t->start_mark);
  return true;
}

bool Parser::AppendTagDirective(std::string_view handle, std::string_view prefix,
                                bool allow_duplicates, const Mark& mark) {
  for (const TagDirective& d : tag_directives_) {
    if (d.handle == handle) {
      if (allow_duplicates) return true;
      return Error("found duplicate %TAG directive", mark);
    }
  }
  tag_directives_.push_back(TagDirective{std::string(handle), std::string(prefix)});
  return true;
}

void Parser::EmptyScalar(Event& e, const Mark& mark) {
  e.type = EventType::kScalar;
  e.start_mark = mark;
  e.end_mark = mark;
  e.implicit = true;
  e.scalar_style = ScalarStyle::kPlain;
}

inline bool Parser::Advance(Token*& t) {
  scanner_.Consume();
  t = PeekToken();
  return t != nullptr;
}

inline bool Parser::Enter(Token*& t, bool first) {
  if (!first) return true;
  marks_.push_back(t->start_mark);
  return Advance(t);
}

inline bool Parser::NodeOrEmpty(Event& e, bool node, State next, bool block,
                                bool indentless_sequence, const Mark& empty_at) {
  if (node) {
    states_.push_back(next);
    return ParseNode(e, block, indentless_sequence);
  }
  state_ = next;
  EmptyScalar(e, empty_at);
  return true;
}

inline bool Parser::FlowEntry(Token*& t, bool first, const char* context, const char* problem) {
  if (first) return true;
  if (t->type != TokenType::kFlowEntry) {
    return Error(context, marks_.back(), problem, t->start_mark);
  }
  return Advance(t);
}

inline bool Parser::CollectionStart(Event& e, EventType type, const Token& at, bool implicit,
                                    CollectionStyle style, State next) {
  if (depth_ >= kMaxDepth) {
    return Error("exceeded maximum nesting depth of " + std::to_string(kMaxDepth), at.start_mark);
  }
  ++depth_;
  e.type = type;
  e.end_mark = at.end_mark;
  e.implicit = implicit;
  e.collection_style = style;
  state_ = next;
  return true;
}

inline void Parser::CollectionEnd(Event& e, EventType type, const Mark& start, const Mark& end) {
  --depth_;
  e.type = type;
  e.start_mark = start;
  e.end_mark = end;
}

inline bool Parser::CollectionClose(Event& e, EventType type, const Token& at) {
  state_ = Pop();
  marks_.pop_back();
  CollectionEnd(e, type, at.start_mark, at.end_mark);
  scanner_.Consume();
  return true;
}

bool Parser::ParseNode(Event& e, bool block, bool indentless_sequence) {
  Token* t = PeekToken();
  if (t == nullptr) return false;
  if (t->type == TokenType::kAlias) {
    state_ = Pop();
    e.type = EventType::kAlias;
    e.start_mark = t->start_mark;
    e.end_mark = t->end_mark;
    e.anchor = std::move(t->value);
    scanner_.Consume();
    return true;
  }

  // Node properties: an anchor and a tag, each at most once, in either order.
  const Mark start = t->start_mark;
  Mark end = t->start_mark;
  Mark tag_mark;
  bool has_anchor = false;
  bool has_tag = false;
  std::string tag_handle;
  std::string tag_suffix;
  for (;;) {
    if (t->type == TokenType::kAnchor && !has_anchor) {
      has_anchor = true;
      e.anchor = std::move(t->value);
    } else if (t->type == TokenType::kTag && !has_tag) {
      has_tag = true;
      tag_handle = std::move(t->value);
      tag_suffix = std::move(t->suffix);
      tag_mark = t->start_mark;
    } else {
      break;
    }
    end = t->end_mark;
    if (!Advance(t)) return false;
  }

  if (has_tag) {
    if (tag_handle.empty()) {
      e.tag = std::move(tag_suffix);
    } else {
      const TagDirective* found = nullptr;
      for (const TagDirective& d : tag_directives_) {
        if (d.handle == tag_handle) {
          found = &d;
          break;
        }
      }
      if (found == nullptr) {
        return Error("while parsing a node", start, "found undefined tag handle", tag_mark);
      }
      e.tag.reserve(found->prefix.size() + tag_suffix.size());
      e.tag = found->prefix;
      e.tag += tag_suffix;
    }
  }
  const bool implicit = e.tag.empty();
  e.start_mark = start;

  if (indentless_sequence && t->type == TokenType::kBlockEntry) {
    return CollectionStart(e, EventType::kSequenceStart, *t, implicit, CollectionStyle::kBlock,
                           State::kIndentlessSequenceEntry);
  }
  switch (t->type) {
    case TokenType::kScalar: {
      e.type = EventType::kScalar;
      e.end_mark = t->end_mark;
      // A copy leaves the token its storage for the next scalar scanned into its slot.
      e.value.assign(t->value);
      e.scalar_style = t->style;
      if ((t->style == ScalarStyle::kPlain && e.tag.empty()) || e.tag == "!") {
        e.implicit = true;
      } else if (e.tag.empty()) {
        e.quoted_implicit = true;
      }
      state_ = Pop();
      scanner_.Consume();
      return true;
    }
    case TokenType::kFlowSequenceStart:
      return CollectionStart(e, EventType::kSequenceStart, *t, implicit, CollectionStyle::kFlow,
                             State::kFlowSequenceFirstEntry);
    case TokenType::kFlowMappingStart:
      return CollectionStart(e, EventType::kMappingStart, *t, implicit, CollectionStyle::kFlow,
                             State::kFlowMappingFirstKey);
    case TokenType::kBlockSequenceStart:
      if (!block) break;
      return CollectionStart(e, EventType::kSequenceStart, *t, implicit, CollectionStyle::kBlock,
                             State::kBlockSequenceFirstEntry);
    case TokenType::kBlockMappingStart:
      if (!block) break;
      return CollectionStart(e, EventType::kMappingStart, *t, implicit, CollectionStyle::kBlock,
                             State::kBlockMappingFirstKey);
    default:
      break;
  }
  if (has_anchor || has_tag) {
    // Properties without content: an empty scalar carries them.
    e.type = EventType::kScalar;
    e.end_mark = end;
    e.implicit = implicit;
    e.scalar_style = ScalarStyle::kPlain;
    state_ = Pop();
    return true;
  }
  return Error(block ? "while parsing a block node" : "while parsing a flow node", start,
               "did not find expected node content", t->start_mark);
}

bool Parser::ParseBlockSequenceEntry(Event& e, bool first) {
  Token* t = PeekToken();
  if (t == nullptr || !Enter(t, first)) return false;
  if (t->type == TokenType::kBlockEntry) {
    const Mark mark = t->end_mark;
    if (!Advance(t)) return false;
    const bool node = t->type != TokenType::kBlockEntry && t->type != TokenType::kBlockEnd;
    return NodeOrEmpty(e, node, State::kBlockSequenceEntry, true, false, mark);
  }
  if (t->type == TokenType::kBlockEnd) return CollectionClose(e, EventType::kSequenceEnd, *t);
  return Error("while parsing a block collection", marks_.back(),
               "did not find expected '-' indicator", t->start_mark);
}

bool Parser::ParseIndentlessSequenceEntry(Event& e) {
  Token* t = PeekToken();
  if (t == nullptr) return false;
  if (t->type == TokenType::kBlockEntry) {
    const Mark mark = t->end_mark;
    if (!Advance(t)) return false;
    const bool node = t->type != TokenType::kBlockEntry && t->type != TokenType::kKey &&
                      t->type != TokenType::kValue && t->type != TokenType::kBlockEnd;
    return NodeOrEmpty(e, node, State::kIndentlessSequenceEntry, true, false, mark);
  }
  state_ = Pop();
  CollectionEnd(e, EventType::kSequenceEnd, t->start_mark, t->start_mark);
  return true;
}

// A block mapping's key or value: the node after the indicator, or an empty scalar where
// the next token begins another entry or ends the mapping.
inline bool Parser::BlockMappingPart(Event& e, Token*& t, State next) {
  const Mark mark = t->end_mark;
  if (!Advance(t)) return false;
  const bool node =
      t->type != TokenType::kKey && t->type != TokenType::kValue && t->type != TokenType::kBlockEnd;
  return NodeOrEmpty(e, node, next, true, true, mark);
}

bool Parser::ParseBlockMappingKey(Event& e, bool first) {
  Token* t = PeekToken();
  if (t == nullptr || !Enter(t, first)) return false;
  if (t->type == TokenType::kKey) return BlockMappingPart(e, t, State::kBlockMappingValue);
  if (t->type == TokenType::kBlockEnd) return CollectionClose(e, EventType::kMappingEnd, *t);
  return Error("while parsing a block mapping", marks_.back(), "did not find expected key",
               t->start_mark);
}

bool Parser::ParseBlockMappingValue(Event& e) {
  Token* t = PeekToken();
  if (t == nullptr) return false;
  if (t->type == TokenType::kValue) return BlockMappingPart(e, t, State::kBlockMappingKey);
  return NodeOrEmpty(e, false, State::kBlockMappingKey, true, true, t->start_mark);
}

bool Parser::ParseFlowSequenceEntry(Event& e, bool first) {
  Token* t = PeekToken();
  if (t == nullptr || !Enter(t, first)) return false;
  if (t->type != TokenType::kFlowSequenceEnd) {
    if (!FlowEntry(t, first, "while parsing a flow sequence", "did not find expected ',' or ']'")) {
      return false;
    }
    if (t->type == TokenType::kKey) {
      // A single pair inside a flow sequence: an implicit one-pair mapping.
      if (!CollectionStart(e, EventType::kMappingStart, *t, true, CollectionStyle::kFlow,
                           State::kFlowSequenceEntryMappingKey)) {
        return false;
      }
      e.start_mark = t->start_mark;
      scanner_.Consume();
      return true;
    }
    if (t->type != TokenType::kFlowSequenceEnd) {
      states_.push_back(State::kFlowSequenceEntry);
      return ParseNode(e, false, false);
    }
  }
  return CollectionClose(e, EventType::kSequenceEnd, *t);
}

bool Parser::ParseFlowSequenceEntryMappingKey(Event& e) {
  Token* t = PeekToken();
  if (t == nullptr) return false;
  if (t->type != TokenType::kValue && t->type != TokenType::kFlowEntry &&
      t->type != TokenType::kFlowSequenceEnd) {
    states_.push_back(State::kFlowSequenceEntryMappingValue);
    return ParseNode(e, false, false);
  }
  const Mark mark = t->end_mark;
  scanner_.Consume();
  return NodeOrEmpty(e, false, State::kFlowSequenceEntryMappingValue, false, false, mark);
}

bool Parser::ParseFlowSequenceEntryMappingValue(Event& e) {
  Token* t = PeekToken();
  if (t == nullptr) return false;
  Mark mark = t->start_mark;
  bool node = false;
  if (t->type == TokenType::kValue) {
    if (!Advance(t)) return false;
    node = t->type != TokenType::kFlowEntry && t->type != TokenType::kFlowSequenceEnd;
  }
  return NodeOrEmpty(e, node, State::kFlowSequenceEntryMappingEnd, false, false, mark);
}

bool Parser::ParseFlowSequenceEntryMappingEnd(Event& e) {
  Token* t = PeekToken();
  if (t == nullptr) return false;
  state_ = State::kFlowSequenceEntry;
  CollectionEnd(e, EventType::kMappingEnd, t->start_mark, t->start_mark);
  return true;
}

bool Parser::ParseFlowMappingKey(Event& e, bool first) {
  Token* t = PeekToken();
  if (t == nullptr || !Enter(t, first)) return false;
  if (t->type != TokenType::kFlowMappingEnd) {
    if (!FlowEntry(t, first, "while parsing a flow mapping", "did not find expected ',' or '}'")) {
      return false;
    }
    if (t->type == TokenType::kKey) {
      if (!Advance(t)) return false;
      const bool node = t->type != TokenType::kValue && t->type != TokenType::kFlowEntry &&
                        t->type != TokenType::kFlowMappingEnd;
      return NodeOrEmpty(e, node, State::kFlowMappingValue, false, false, t->start_mark);
    }
    if (t->type != TokenType::kFlowMappingEnd) {
      states_.push_back(State::kFlowMappingEmptyValue);
      return ParseNode(e, false, false);
    }
  }
  return CollectionClose(e, EventType::kMappingEnd, *t);
}

bool Parser::ParseFlowMappingValue(Event& e, bool empty) {
  Token* t = PeekToken();
  if (t == nullptr) return false;
  bool node = false;
  if (!empty && t->type == TokenType::kValue) {
    if (!Advance(t)) return false;
    node = t->type != TokenType::kFlowEntry && t->type != TokenType::kFlowMappingEnd;
  }
  return NodeOrEmpty(e, node, State::kFlowMappingKey, false, false, t->start_mark);
}

}  // namespace qx::conftree::yaml
