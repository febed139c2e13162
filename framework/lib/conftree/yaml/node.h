// The node tree of one YAML document, built from the event parser's events.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/lib/conftree/yaml/mark.h"
#include "framework/lib/conftree/yaml/token.h"

namespace qx::conftree::yaml {

enum class NodeKind : uint8_t {
  kDocument = 1,
  kMapping = 2,
  kSequence = 4,
  kScalar = 8,
  kAlias = 16,
};

struct Node {
  NodeKind kind = NodeKind::kScalar;
  int64_t line = 0;  // of the node's first event, from 0
  int64_t column = 0;
  std::string tag;    // resolved tag, empty when none
  std::string value;  // scalar text; for an alias the anchor name
  ScalarStyle style = ScalarStyle::kAny;
  // The scalar may be resolved from its text: plain and untagged, or tagged "!".
  bool implicit = false;
  // Document: the root; sequence: the items; mapping: keys and values alternating.
  std::vector<Node*> children;

  // The text a mapping key keeps in the tree (ScalarKeyText); other nodes than scalars give
  // nothing.
  std::string KeyText() const;
};

// The text a scalar mapping key keeps in the tree: a quoted scalar's text (after escapes and
// folding) with its quote characters around it, any other its text.
inline std::string ScalarKeyText(ScalarStyle style, std::string text) {
  if (style == ScalarStyle::kDoubleQuoted) return '"' + std::move(text) + '"';
  if (style == ScalarStyle::kSingleQuoted) return '\'' + std::move(text) + '\'';
  return text;
}

// One document: its nodes (owned here) and its anchors. An anchor defined twice names the
// later node.
class Document {
 public:
  Document() = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  Node* NewNode(NodeKind kind) {
    Node& n = nodes_.emplace_back();
    n.kind = kind;
    return &n;
  }
  void SetAnchor(std::string name, Node* node) { anchors_[std::move(name)] = node; }
  // Whether any node carries an anchor (without one, every node is reached once).
  bool HasAnchors() const { return !anchors_.empty(); }
  // The node carrying `name`, or nullptr.
  const Node* Anchor(const std::string& name) const {
    auto it = anchors_.find(name);
    return it == anchors_.end() ? nullptr : it->second;
  }

  // The document node (kind kDocument), or nullptr when the stream holds no document.
  const Node* root() const { return root_; }
  void set_root(Node* root) { root_ = root; }

 private:
  std::deque<Node> nodes_;
  std::unordered_map<std::string, Node*> anchors_;
  Node* root_ = nullptr;
};

// Builds the first document of `input`. Of the rest only the next document's start (its
// directives and `---`) or the stream end is read, so a failure there still fails. Failures
// are parse problems; `problem` receives them.
bool ComposeFirstDocument(std::string_view input, Document& doc, Problem& problem);

}  // namespace qx::conftree::yaml
