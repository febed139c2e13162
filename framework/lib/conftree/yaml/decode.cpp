#include "framework/lib/conftree/yaml/decode.h"

#include <functional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "framework/lib/conftree/yaml/limits.h"
#include "framework/lib/conftree/yaml/node.h"
#include "framework/lib/conftree/yaml/resolve.h"
#include "framework/lib/conftree/yaml/stream_decode.h"
#include "platform/format/format.h"

namespace qx::conftree::yaml {

using parse::Any;
using parse::AnyList;
using parse::AnyMap;

namespace {

// A source-like rendering of a decoded key for the invalid-key message: [a, 1], {k: v}.
void Render(std::string& out, const Any& v) {
  switch (v.kind()) {
    case Any::Kind::kList: {
      out += '[';
      bool first = true;
      for (const Any& item : *v.AsList()) {
        if (!first) out += ", ";
        first = false;
        Render(out, item);
      }
      out += ']';
      break;
    }
    case Any::Kind::kMap: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : *v.AsMap()) {
        if (!first) out += ", ";
        first = false;
        format::Appendf(out, "%q: ", key);
        Render(out, item);
      }
      out += '}';
      break;
    }
    case Any::Kind::kString:
      format::Appendf(out, "%q", *v.AsString());
      break;
    case Any::Kind::kNull:
      out += "null";
      break;
    default:
      out += v.DebugString();
      break;
  }
}

class NodeDecoder {
 public:
  NodeDecoder(const Document& doc, size_t input_bytes)
      : doc_(doc), alias_budget_(AliasBudget(input_bytes)) {}

  Error error() const { return error_; }

  // Lets the decoding take the scalars' texts out of the document rather than copy them. Only
  // for a document that the decoding owns and that has no anchors, so that no node is read
  // twice (a key's text is still read as its key, so keys are never taken).
  void TakeTexts() { take_texts_ = true; }

  bool DecodeDocument(Any* out) {
    const Node* document = doc_.root();
    if (document == nullptr || document->children.size() != 1) return true;
    return DecodeNode(document->children[0], 0, out);
  }

  bool Fail(std::string message) {
    error_ = NewError("yaml: " + message);
    return false;
  }

  // Counts one produced node, holding `text_bytes` of scalar text, against the depth and
  // alias budgets.
  bool Enter(int64_t depth, size_t text_bytes = 0) {
    if (depth > kMaxDepth) {
      return Fail("exceeded maximum nesting depth of " + std::to_string(kMaxDepth));
    }
    if (!expanding_.empty()) {
      alias_bytes_ += kAliasNodeBytes + static_cast<int64_t>(text_bytes);
      if (alias_bytes_ > alias_budget_) {
        return Fail("aliases expand to more than " + std::to_string(alias_budget_ >> 20) +
                    " MiB of configuration (" + std::to_string(kAliasNodeBytes) +
                    " bytes per node plus its text)");
      }
    }
    return true;
  }

  bool DecodeNode(const Node* n, int64_t depth, Any* out) {
    switch (n->kind) {
      case NodeKind::kAlias:
        return DecodeAlias(n, depth, out);
      case NodeKind::kScalar:
        return Enter(depth, n->value.size()) && DecodeScalar(n, out);
      case NodeKind::kSequence:
        return DecodeSequence(n, depth, out);
      case NodeKind::kMapping:
        return DecodeMapping(n, depth, out);
      case NodeKind::kDocument:
        break;
    }
    return Fail("unexpected document node");
  }

  // The anchored node of an alias, or nullptr with the unknown-anchor error.
  const Node* Target(const Node* alias) {
    const Node* target = doc_.Anchor(alias->value);
    if (target == nullptr) Fail("unknown anchor '" + alias->value + "' referenced");
    return target;
  }

  // Calls fn with the node an alias names (the node itself when it is no alias), the alias
  // marked as being expanded meanwhile.
  template <class Fn>
  bool WithNode(const Node* n, Fn&& fn) {
    if (n->kind != NodeKind::kAlias) return fn(n);
    const Node* target = Target(n);
    if (target == nullptr) return false;
    if (expanding_.count(n->value) != 0) {
      return Fail("anchor '" + n->value + "' value contains itself");
    }
    expanding_.insert(n->value);
    const bool ok = fn(target);
    expanding_.erase(n->value);
    return ok;
  }

  bool DecodeAlias(const Node* n, int64_t depth, Any* out) {
    return WithNode(n, [&](const Node* target) { return DecodeNode(target, depth, out); });
  }

  bool DecodeScalar(const Node* n, Any* out, std::string* tag = nullptr) {
    // An untagged scalar's text is only read here: it may be taken (TakeTexts).
    const bool take = take_texts_ && n->tag.empty();
    if (n->tag.empty() && !n->implicit) {
      // Quoted and block scalars without a tag are text.
      if (tag != nullptr) *tag = kStrTag;
      *out = take ? Any(std::move(OwnedText(n))) : Any(n->value);
      return true;
    }
    Resolved r = take ? ResolveTaking(n->tag, OwnedText(n)) : Resolve(n->tag, n->value);
    if (tag != nullptr) *tag = r.tag;
    if (r.tag == kBinaryTag) {
      std::string bytes;
      if (!DecodeBase64(n->value, &bytes)) {
        return Fail("!!binary value contains invalid base64 data");
      }
      *out = Any(std::move(bytes));
      return true;
    }
    if (!n->tag.empty() && n->tag != kStrTag && n->tag != kBinaryTag && r.tag != n->tag) {
      return Fail("cannot decode " + ShortTag(r.tag) + " `" + n->value + "` as a " +
                  ShortTag(n->tag));
    }
    *out = std::move(r.value);
    return true;
  }

  bool DecodeSequence(const Node* n, int64_t depth, Any* out) {
    if (!Enter(depth + 1)) return false;
    AnyList items;
    items.reserve(n->children.size());
    for (const Node* child : n->children) {
      Any item;
      if (!DecodeNode(child, depth + 1, &item)) return false;
      items.push_back(std::move(item));
    }
    *out = Any(std::move(items));
    return true;
  }

  bool DecodeMapping(const Node* n, int64_t depth, Any* out) {
    if (!Enter(depth + 1)) return false;
    AnyMap map;
    if (!DecodePairs(n, depth + 1, &map)) return false;
    *out = Any(std::move(map));
    return true;
  }

  static bool IsMerge(const Node* key) {
    return key->kind == NodeKind::kScalar && key->value == "<<" &&
           (key->implicit || key->tag == kMergeTag);
  }

  // Calls fn(key, value, depth) for the pairs of mapping `n` in the order written, merge keys
  // applied in their place; `depth` is the map's own level, so its keys and values are decoded
  // inside `depth` collections.
  template <class Fn>
  bool WalkPairs(const Node* n, int64_t depth, Fn& fn) {
    const size_t count = n->children.size() & ~static_cast<size_t>(1);
    for (size_t i = 0; i < count; i += 2) {
      const Node* key = n->children[i];
      const Node* value = n->children[i + 1];
      if (IsMerge(key)) {
        if (!Merge(value, depth, fn)) return false;
        continue;
      }
      if (!fn(key, value, depth)) return false;
    }
    return true;
  }

  // The pairs of mapping `n` into `map`, keyed by the key texts.
  bool DecodePairs(const Node* n, int64_t depth, AnyMap* map) {
    auto put = [&](const Node* key, const Node* value, int64_t at) {
      Any decoded_key;
      // The key's text is read again as the key: it is not taken.
      const bool take = std::exchange(take_texts_, false);
      const bool key_ok = DecodeNode(key, at, &decoded_key);
      take_texts_ = take;
      if (!key_ok) return false;
      if (decoded_key.kind() == Any::Kind::kMap || decoded_key.kind() == Any::Kind::kList) {
        return InvalidKey(decoded_key);
      }
      Any decoded;
      if (!DecodeNode(value, at, &decoded)) return false;
      map->Set(key->KeyText(), std::move(decoded));
      return true;
    };
    return WalkPairs(n, depth, put);
  }

  bool InvalidKey(const Any& key) {
    std::string text;
    Render(text, key);
    return Fail("invalid map key: " + text);
  }

  bool MergeFail() { return Fail("map merge requires map or sequence of maps as the value"); }

  // Walks the pairs of one merged mapping, or of an alias of one. A merged mapping counts as one
  // more level of nesting, so chains of merges are bounded like nested collections.
  template <class Fn>
  bool MergeOne(const Node* n, int64_t depth, Fn& fn) {
    if (n->kind == NodeKind::kMapping) return Enter(depth + 1) && WalkPairs(n, depth + 1, fn);
    if (n->kind != NodeKind::kAlias) return MergeFail();
    const Node* target = Target(n);
    if (target == nullptr) return false;
    if (target->kind != NodeKind::kMapping) return MergeFail();
    if (expanding_.count(n->value) != 0) {
      return Fail("anchor '" + n->value + "' value contains itself");
    }
    expanding_.insert(n->value);
    const bool ok = Enter(depth + 1) && WalkPairs(target, depth + 1, fn);
    expanding_.erase(n->value);
    return ok;
  }

  template <class Fn>
  bool Merge(const Node* value, int64_t depth, Fn& fn) {
    switch (value->kind) {
      case NodeKind::kMapping:
      case NodeKind::kAlias:
        return MergeOne(value, depth, fn);
      case NodeKind::kSequence:
        // Every item is checked before any is merged.
        for (const Node* item : value->children) {
          if (item->kind == NodeKind::kAlias) {
            const Node* target = Target(item);
            if (target == nullptr) return false;
            if (target->kind != NodeKind::kMapping) return MergeFail();
          } else if (item->kind != NodeKind::kMapping) {
            return MergeFail();
          }
        }
        // From the last to the first, so the earliest item wins.
        for (size_t i = value->children.size(); i-- > 0;) {
          if (!MergeOne(value->children[i], depth, fn)) return false;
        }
        return true;
      default:
        return MergeFail();
    }
  }

  std::vector<std::string>& type_errors() { return type_errors_; }

 private:
  const Document& doc_;
  const int64_t alias_budget_;
  Error error_;
  std::vector<std::string> type_errors_;
  std::unordered_set<std::string> expanding_;
  int64_t alias_bytes_ = 0;
  bool take_texts_ = false;

  // The text of a node of a document this decoding owns (TakeTexts).
  static std::string& OwnedText(const Node* n) { return const_cast<Node*>(n)->value; }
};

// One node of the document as typed decoding reads it (node_source.h); `n` is no alias.
class Cursor final : public NodeSource {
 public:
  Cursor(NodeDecoder& d, const Node* n, int64_t depth) : d_(d), n_(n), depth_(depth) {}

  Shape shape() const override {
    switch (n_->kind) {
      case NodeKind::kSequence:
        return Shape::kSequence;
      case NodeKind::kMapping:
        return Shape::kMapping;
      default:
        return Shape::kScalar;
    }
  }

  bool IsNull() const override {
    return n_->kind == NodeKind::kScalar &&
           (n_->tag == kNullTag ||
            (n_->tag.empty() && n_->implicit && (n_->value.empty() || n_->value == "null")));
  }

  Result<Any> Scalar(std::string* tag) override {
    Any out;
    if (!d_.Enter(depth_, n_->value.size()) || !d_.DecodeScalar(n_, &out, tag)) return d_.error();
    return out;
  }

  const std::string& Text() const override { return n_->value; }

  Error Items(const std::function<Error(NodeSource&)>& fn) override {
    if (!d_.Enter(depth_ + 1)) return d_.error();
    Error err;
    for (const Node* child : n_->children) {
      const bool ok = d_.WithNode(child, [&](const Node* item) {
        Cursor c(d_, item, depth_ + 1);
        err = fn(c);
        return !err;
      });
      if (!ok) return err ? err : d_.error();
    }
    return Error();
  }

  Error Pairs(
      const std::function<Error(const std::string&, NodeSource&, NodeSource&)>& fn) override {
    if (!d_.Enter(depth_ + 1)) return d_.error();
    Error err;
    auto pair = [&](const Node* key, const Node* value, int64_t at) {
      return d_.WithNode(key, [&](const Node* k) {
        return d_.WithNode(value, [&](const Node* v) {
          Cursor kc(d_, k, at);
          Cursor vc(d_, v, at);
          err = fn(key->KeyText(), kc, vc);
          return !err;
        });
      });
    };
    if (!d_.WalkPairs(n_, depth_ + 1, pair)) return err ? err : d_.error();
    return Error();
  }

  Error Plain(Any* out) override {
    if (!d_.DecodeNode(n_, depth_, out)) return d_.error();
    return Error();
  }

  Error InvalidMapKey(const Any& key) override {
    d_.InvalidKey(key);
    return d_.error();
  }

  void AddTypeError(std::string_view tag, std::string_view type_name) override {
    std::string_view shown = n_->tag.empty() ? tag : std::string_view(n_->tag);
    std::string value;
    if (shown != kSeqTag && shown != kMapTag) {
      value =
          n_->value.size() > 10 ? " `" + n_->value.substr(0, 7) + "...`" : " `" + n_->value + "`";
    }
    d_.type_errors().push_back(format::Sprintf("line %d: cannot unmarshal %s%s into %s",
                                               n_->line + 1, ShortTag(shown), value, type_name));
  }

  size_t TypeErrorCount() const override { return d_.type_errors().size(); }

  std::vector<std::string> TakeTypeErrors(size_t from) override {
    std::vector<std::string>& all = d_.type_errors();
    std::vector<std::string> taken(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    all.resize(from);
    return taken;
  }

  void PutTypeErrors(const std::vector<std::string>& texts) override {
    d_.type_errors().insert(d_.type_errors().end(), texts.begin(), texts.end());
  }

 private:
  NodeDecoder& d_;
  const Node* n_;
  int64_t depth_;
};

}  // namespace

Result<Any> Decode(std::string_view input) {
  {
    // Most documents need no node tree; the rest are read again into one.
    Any out;
    if (DecodeStreamed(input, &out)) return out;
  }
  Document doc;
  Problem problem;
  if (!ComposeFirstDocument(input, doc, problem)) return NewError(problem.Message());
  NodeDecoder decoder(doc, input.size());
  if (!doc.HasAnchors()) decoder.TakeTexts();
  Any out;
  if (!decoder.DecodeDocument(&out)) return decoder.error();
  return out;
}

Error DecodeTyped(std::string_view input, const std::function<Error(NodeSource&)>& fn) {
  Document doc;
  Problem problem;
  if (!ComposeFirstDocument(input, doc, problem)) return NewError(problem.Message());
  const Node* document = doc.root();
  if (document == nullptr || document->children.size() != 1) return Error();
  NodeDecoder decoder(doc, input.size());
  Error err;
  const bool ok = decoder.WithNode(document->children[0], [&](const Node* root) {
    Cursor c(decoder, root, 0);
    err = fn(c);
    return !err;
  });
  if (!ok) return err ? err : decoder.error();
  if (!decoder.type_errors().empty()) return NewTypeError(std::move(decoder.type_errors()));
  return Error();
}

}  // namespace qx::conftree::yaml
