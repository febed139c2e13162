#include "framework/lib/conftree/yaml/node.h"

#include <utility>

#include "framework/lib/conftree/yaml/parser.h"

namespace qx::conftree::yaml {

std::string Node::KeyText() const {
  if (kind != NodeKind::kScalar) return {};
  return ScalarKeyText(style, value);
}

namespace {

class Composer {
 public:
  Composer(std::string_view input, Document& doc, Problem& problem)
      : parser_(input), doc_(doc), problem_(problem) {}

  bool Run() {
    if (!Next()) return false;  // the stream start
    if (!Next()) return false;
    if (event_.type != EventType::kDocumentStart) return true;  // no document
    Node* document = doc_.NewNode(NodeKind::kDocument);
    document->line = event_.start_mark.line;
    document->column = event_.start_mark.column;
    if (!Next()) return false;
    Node* root = BuildNode();
    if (root == nullptr) return false;
    document->children.push_back(root);
    doc_.set_root(document);
    // `event_` is the document end; read the next document's start or the stream end.
    return Next();
  }

 private:
  bool Next() {
    if (stream_ended_) {
      problem_ = Problem();
      problem_.kind = ErrorKind::kParser;
      problem_.problem = "yaml: attempted to go past the end of stream; corrupted value?";
      return false;
    }
    if (!parser_.Next(event_)) {
      problem_ = parser_.problem();
      return false;
    }
    stream_ended_ = event_.type == EventType::kStreamEnd;
    return true;
  }

  Node* NewNode(NodeKind kind) {
    Node* n = doc_.NewNode(kind);
    n->line = event_.start_mark.line;
    n->column = event_.start_mark.column;
    if (kind != NodeKind::kAlias) {
      n->tag = std::move(event_.tag);
      if (!event_.anchor.empty()) doc_.SetAnchor(std::move(event_.anchor), n);
    }
    return n;
  }

  // Builds the node that starts at `event_`; on return `event_` is the event after it.
  // Collections are built with an explicit stack, so depth costs no native stack.
  Node* BuildNode() {
    std::vector<Node*> open;
    for (;;) {
      Node* done = nullptr;
      switch (event_.type) {
        case EventType::kAlias:
          done = NewNode(NodeKind::kAlias);
          done->value = std::move(event_.anchor);
          break;
        case EventType::kScalar:
          done = NewNode(NodeKind::kScalar);
          done->value = std::move(event_.value);
          done->style = event_.scalar_style;
          done->implicit = event_.implicit;
          break;
        case EventType::kSequenceStart:
          open.push_back(NewNode(NodeKind::kSequence));
          break;
        case EventType::kMappingStart:
          open.push_back(NewNode(NodeKind::kMapping));
          break;
        case EventType::kSequenceEnd:
        case EventType::kMappingEnd:
          if (open.empty()) return Unexpected();
          done = open.back();
          open.pop_back();
          break;
        default:
          return Unexpected();
      }
      if (!Next()) return nullptr;
      if (done == nullptr) continue;
      if (open.empty()) return done;
      open.back()->children.push_back(done);
    }
  }

  Node* Unexpected() {
    // The parser's grammar makes this unreachable; refuse rather than misbuild.
    problem_.kind = ErrorKind::kParser;
    problem_.problem = "unexpected event in a document";
    problem_.problem_mark = event_.start_mark;
    return nullptr;
  }

  Parser parser_;
  Document& doc_;
  Problem& problem_;
  Event event_;
  bool stream_ended_ = false;
};

}  // namespace

bool ComposeFirstDocument(std::string_view input, Document& doc, Problem& problem) {
  // An empty input reads as a single line break.
  if (input.empty()) input = "\n";
  Composer composer(input, doc, problem);
  return composer.Run();
}

}  // namespace qx::conftree::yaml
