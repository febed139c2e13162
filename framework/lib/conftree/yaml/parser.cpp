#include "framework/lib/conftree/yaml/parser.h"

#include <string>

#include "framework/lib/conftree/yaml/limits.h"
#include "platform/base/error.h"

namespace qx::conftree::yaml {

void Event::Clear() {
  type = EventType::kNone;
  start_mark = Mark();
  end_mark = Mark();
  encoding = Encoding::kAny;
  version_directive.reset();
  tag_directives.clear();
  anchor.clear();
  tag.clear();
  value.clear();
  implicit = false;
  quoted_implicit = false;
  scalar_style = ScalarStyle::kAny;
  collection_style = CollectionStyle::kAny;
}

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

Token* Parser::PeekToken() {
  Token* t = scanner_.Peek();
  if (t == nullptr && !scanner_.problem().failed()) {
    // The stream end was consumed already; no state asks for more after it.
    Error("did not find expected <stream-end>", Mark());
  }
  return t;
}

Parser::State Parser::Pop() {
  if (states_.empty()) return State::kEnd;
  const State s = states_.back();
  states_.pop_back();
  return s;
}

bool Parser::StateMachine(Event& e) {
  switch (state_) {
    case State::kStreamStart: return ParseStreamStart(e);
    case State::kImplicitDocumentStart: return ParseDocumentStart(e, true);
    case State::kDocumentStart: return ParseDocumentStart(e, false);
    case State::kDocumentContent: return ParseDocumentContent(e);
    case State::kDocumentEnd: return ParseDocumentEnd(e);
    case State::kBlockNode: return ParseNode(e, true, false);
    case State::kBlockSequenceFirstEntry: return ParseBlockSequenceEntry(e, true);
    case State::kBlockSequenceEntry: return ParseBlockSequenceEntry(e, false);
    case State::kIndentlessSequenceEntry: return ParseIndentlessSequenceEntry(e);
    case State::kBlockMappingFirstKey: return ParseBlockMappingKey(e, true);
    case State::kBlockMappingKey: return ParseBlockMappingKey(e, false);
    case State::kBlockMappingValue: return ParseBlockMappingValue(e);
    case State::kFlowSequenceFirstEntry: return ParseFlowSequenceEntry(e, true);
    case State::kFlowSequenceEntry: return ParseFlowSequenceEntry(e, false);
    case State::kFlowSequenceEntryMappingKey: return ParseFlowSequenceEntryMappingKey(e);
    case State::kFlowSequenceEntryMappingValue: return ParseFlowSequenceEntryMappingValue(e);
    case State::kFlowSequenceEntryMappingEnd: return ParseFlowSequenceEntryMappingEnd(e);
    case State::kFlowMappingFirstKey: return ParseFlowMappingKey(e, true);
    case State::kFlowMappingKey: return ParseFlowMappingKey(e, false);
    case State::kFlowMappingValue: return ParseFlowMappingValue(e, false);
    case State::kFlowMappingEmptyValue: return ParseFlowMappingValue(e, true);
    case State::kEnd: return true;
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
      scanner_.Consume();
      if ((t = PeekToken()) == nullptr) return false;
    }
  }
  if (implicit && t->type != TokenType::kVersionDirective &&
      t->type != TokenType::kTagDirective && t->type != TokenType::kDocumentStart &&
      t->type != TokenType::kStreamEnd) {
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
    scanner_.Consume();
    if ((t = PeekToken()) == nullptr) return false;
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

bool Parser::CollectionStart(Event& e, EventType type, const Token& at) {
  if (depth_ >= kMaxDepth) {
    return Error("exceeded maximum nesting depth of " + std::to_string(kMaxDepth),
                 at.start_mark);
  }
  ++depth_;
  e.type = type;
  return true;
}

void Parser::CollectionEnd(Event& e, EventType type, const Mark& start, const Mark& end) {
  --depth_;
  e.type = type;
  e.start_mark = start;
  e.end_mark = end;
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

  Mark start = t->start_mark;
  Mark end = t->start_mark;
  Mark tag_mark;
  bool has_anchor = false;
  bool has_tag = false;
  std::string tag_handle;
  std::string tag_suffix;
  if (t->type == TokenType::kAnchor) {
    has_anchor = true;
    e.anchor = std::move(t->value);
    start = t->start_mark;
    end = t->end_mark;
    scanner_.Consume();
    if ((t = PeekToken()) == nullptr) return false;
    if (t->type == TokenType::kTag) {
      has_tag = true;
      tag_handle = std::move(t->value);
      tag_suffix = std::move(t->suffix);
      tag_mark = t->start_mark;
      end = t->end_mark;
      scanner_.Consume();
      if ((t = PeekToken()) == nullptr) return false;
    }
  } else if (t->type == TokenType::kTag) {
    has_tag = true;
    tag_handle = std::move(t->value);
    tag_suffix = std::move(t->suffix);
    start = tag_mark = t->start_mark;
    end = t->end_mark;
    scanner_.Consume();
    if ((t = PeekToken()) == nullptr) return false;
    if (t->type == TokenType::kAnchor) {
      has_anchor = true;
      e.anchor = std::move(t->value);
      end = t->end_mark;
      scanner_.Consume();
      if ((t = PeekToken()) == nullptr) return false;
    }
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
    if (!CollectionStart(e, EventType::kSequenceStart, *t)) return false;
    e.end_mark = t->end_mark;
    e.implicit = implicit;
    e.collection_style = CollectionStyle::kBlock;
    state_ = State::kIndentlessSequenceEntry;
    return true;
  }
  switch (t->type) {
    case TokenType::kScalar: {
      e.type = EventType::kScalar;
      e.end_mark = t->end_mark;
      e.value = std::move(t->value);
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
      if (!CollectionStart(e, EventType::kSequenceStart, *t)) return false;
      e.end_mark = t->end_mark;
      e.implicit = implicit;
      e.collection_style = CollectionStyle::kFlow;
      state_ = State::kFlowSequenceFirstEntry;
      return true;
    case TokenType::kFlowMappingStart:
      if (!CollectionStart(e, EventType::kMappingStart, *t)) return false;
      e.end_mark = t->end_mark;
      e.implicit = implicit;
      e.collection_style = CollectionStyle::kFlow;
      state_ = State::kFlowMappingFirstKey;
      return true;
    case TokenType::kBlockSequenceStart:
      if (!block) break;
      if (!CollectionStart(e, EventType::kSequenceStart, *t)) return false;
      e.end_mark = t->end_mark;
      e.implicit = implicit;
      e.collection_style = CollectionStyle::kBlock;
      state_ = State::kBlockSequenceFirstEntry;
      return true;
    case TokenType::kBlockMappingStart:
      if (!block) break;
      if (!CollectionStart(e, EventType::kMappingStart, *t)) return false;
      e.end_mark = t->end_mark;
      e.implicit = implicit;
      e.collection_style = CollectionStyle::kBlock;
      state_ = State::kBlockMappingFirstKey;
      return true;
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
  if (t == nullptr) return false;
  if (first) {
    marks_.push_back(t->start_mark);
    scanner_.Consume();
    if ((t = PeekToken()) == nullptr) return false;
  }
  if (t->type == TokenType::kBlockEntry) {
    const Mark mark = t->end_mark;
    scanner_.Consume();
    if ((t = PeekToken()) == nullptr) return false;
    if (t->type != TokenType::kBlockEntry && t->type != TokenType::kBlockEnd) {
      states_.push_back(State::kBlockSequenceEntry);
      return ParseNode(e, true, false);
    }
    state_ = State::kBlockSequenceEntry;
    EmptyScalar(e, mark);
    return true;
  }
  if (t->type == TokenType::kBlockEnd) {
    state_ = Pop();
    marks_.pop_back();
    CollectionEnd(e, EventType::kSequenceEnd, t->start_mark, t->end_mark);
    scanner_.Consume();
    return true;
  }
  return Error("while parsing a block collection", marks_.back(),
               "did not find expected '-' indicator", t->start_mark);
}

bool Parser::ParseIndentlessSequenceEntry(Event& e) {
  Token* t = PeekToken();
  if (t == nullptr) return false;
  if (t->type == TokenType::kBlockEntry) {
    const Mark mark = t->end_mark;
    scanner_.Consume();
    if ((t = PeekToken()) == nullptr) return false;
    if (t->type != TokenType::kBlockEntry && t->type != TokenType::kKey &&
        t->type != TokenType::kValue && t->type != TokenType::kBlockEnd) {
      states_.push_back(State::kIndentlessSequenceEntry);
      return ParseNode(e, true, false);
    }
    state_ = State::kIndentlessSequenceEntry;
    EmptyScalar(e, mark);
    return true;
  }
  state_ = Pop();
  CollectionEnd(e, EventType::kSequenceEnd, t->start_mark, t->start_mark);
  return true;
}

bool Parser::ParseBlockMappingKey(Event& e, bool first) {
  Token* t = PeekToken();
  if (t == nullptr) return false;
  if (first) {
    marks_.push_back(t->start_mark);
    scanner_.Consume();
    if ((t = PeekToken()) == nullptr) return false;
  }
  if (t->type == TokenType::kKey) {
    const Mark mark = t->end_mark;
    scanner_.Consume();
    if ((t = PeekToken()) == nullptr) return false;
    if (t->type != TokenType::kKey && t->type != TokenType::kValue &&
        t->type != TokenType::kBlockEnd) {
      states_.push_back(State::kBlockMappingValue);
      return ParseNode(e, true, true);
    }
    state_ = State::kBlockMappingValue;
    EmptyScalar(e, mark);
    return true;
  }
  if (t->type == TokenType::kBlockEnd) {
    state_ = Pop();
    marks_.pop_back();
    CollectionEnd(e, EventType::kMappingEnd, t->start_mark, t->end_mark);
    scanner_.Consume();
    return true;
  }
  return Error("while parsing a block mapping", marks_.back(), "did not find expected key",
               t->start_mark);
}

bool Parser::ParseBlockMappingValue(Event& e) {
  Token* t = PeekToken();
  if (t == nullptr) return false;
  if (t->type == TokenType::kValue) {
    const Mark mark = t->end_mark;
    scanner_.Consume();
    if ((t = PeekToken()) == nullptr) return false;
    if (t->type != TokenType::kKey && t->type != TokenType::kValue &&
        t->type != TokenType::kBlockEnd) {
      states_.push_back(State::kBlockMappingKey);
      return ParseNode(e, true, true);
    }
    state_ = State::kBlockMappingKey;
    EmptyScalar(e, mark);
    return true;
  }
  state_ = State::kBlockMappingKey;
  EmptyScalar(e, t->start_mark);
  return true;
}

bool Parser::ParseFlowSequenceEntry(Event& e, bool first) {
  Token* t = PeekToken();
  if (t == nullptr) return false;
  if (first) {
    marks_.push_back(t->start_mark);
    scanner_.Consume();
    if ((t = PeekToken()) == nullptr) return false;
  }
  if (t->type != TokenType::kFlowSequenceEnd) {
    if (!first) {
      if (t->type != TokenType::kFlowEntry) {
        return Error("while parsing a flow sequence", marks_.back(),
                     "did not find expected ',' or ']'", t->start_mark);
      }
      scanner_.Consume();
      if ((t = PeekToken()) == nullptr) return false;
    }
    if (t->type == TokenType::kKey) {
      // A single pair inside a flow sequence: an implicit one-pair mapping.
      if (!CollectionStart(e, EventType::kMappingStart, *t)) return false;
      e.start_mark = t->start_mark;
      e.end_mark = t->end_mark;
      e.implicit = true;
      e.collection_style = CollectionStyle::kFlow;
      state_ = State::kFlowSequenceEntryMappingKey;
      scanner_.Consume();
      return true;
    }
    if (t->type != TokenType::kFlowSequenceEnd) {
      states_.push_back(State::kFlowSequenceEntry);
      return ParseNode(e, false, false);
    }
  }
  state_ = Pop();
  marks_.pop_back();
  CollectionEnd(e, EventType::kSequenceEnd, t->start_mark, t->end_mark);
  scanner_.Consume();
  return true;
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
  state_ = State::kFlowSequenceEntryMappingValue;
  EmptyScalar(e, mark);
  return true;
}

bool Parser::ParseFlowSequenceEntryMappingValue(Event& e) {
  Token* t = PeekToken();
  if (t == nullptr) return false;
  if (t->type == TokenType::kValue) {
    const Mark mark = t->start_mark;
    scanner_.Consume();
    if ((t = PeekToken()) == nullptr) return false;
    if (t->type != TokenType::kFlowEntry && t->type != TokenType::kFlowSequenceEnd) {
      states_.push_back(State::kFlowSequenceEntryMappingEnd);
      return ParseNode(e, false, false);
    }
    state_ = State::kFlowSequenceEntryMappingEnd;
    EmptyScalar(e, mark);
    return true;
  }
  state_ = State::kFlowSequenceEntryMappingEnd;
  EmptyScalar(e, t->start_mark);
  return true;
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
  if (t == nullptr) return false;
  if (first) {
    marks_.push_back(t->start_mark);
    scanner_.Consume();
    if ((t = PeekToken()) == nullptr) return false;
  }
  if (t->type != TokenType::kFlowMappingEnd) {
    if (!first) {
      if (t->type != TokenType::kFlowEntry) {
        return Error("while parsing a flow mapping", marks_.back(),
                     "did not find expected ',' or '}'", t->start_mark);
      }
      scanner_.Consume();
      if ((t = PeekToken()) == nullptr) return false;
    }
    if (t->type == TokenType::kKey) {
      scanner_.Consume();
      if ((t = PeekToken()) == nullptr) return false;
      if (t->type != TokenType::kValue && t->type != TokenType::kFlowEntry &&
          t->type != TokenType::kFlowMappingEnd) {
        states_.push_back(State::kFlowMappingValue);
        return ParseNode(e, false, false);
      }
      state_ = State::kFlowMappingValue;
      EmptyScalar(e, t->start_mark);
      return true;
    }
    if (t->type != TokenType::kFlowMappingEnd) {
      states_.push_back(State::kFlowMappingEmptyValue);
      return ParseNode(e, false, false);
    }
  }
  state_ = Pop();
  marks_.pop_back();
  CollectionEnd(e, EventType::kMappingEnd, t->start_mark, t->end_mark);
  scanner_.Consume();
  return true;
}

bool Parser::ParseFlowMappingValue(Event& e, bool empty) {
  Token* t = PeekToken();
  if (t == nullptr) return false;
  if (empty) {
    state_ = State::kFlowMappingKey;
    EmptyScalar(e, t->start_mark);
    return true;
  }
  if (t->type == TokenType::kValue) {
    scanner_.Consume();
    if ((t = PeekToken()) == nullptr) return false;
    if (t->type != TokenType::kFlowEntry && t->type != TokenType::kFlowMappingEnd) {
      states_.push_back(State::kFlowMappingKey);
      return ParseNode(e, false, false);
    }
  }
  state_ = State::kFlowMappingKey;
  EmptyScalar(e, t->start_mark);
  return true;
}

}  // namespace qx::conftree::yaml
