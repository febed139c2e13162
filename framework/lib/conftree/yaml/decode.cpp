#include "framework/lib/conftree/yaml/decode.h"

#include <string>
#include <unordered_set>

#include "framework/lib/conftree/yaml/limits.h"
#include "framework/lib/conftree/yaml/node.h"
#include "framework/lib/conftree/yaml/resolve.h"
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

class Decoder {
 public:
  explicit Decoder(const Document& doc) : doc_(doc) {}

  Error error() const { return error_; }

  bool DecodeDocument(Any* out) {
    const Node* document = doc_.root();
    if (document == nullptr || document->children.size() != 1) return true;
    return DecodeNode(document->children[0], 0, out);
  }

 private:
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
      if (alias_bytes_ > kMaxAliasBytes) {
        return Fail("aliases expand to more than " + std::to_string(kMaxAliasBytes >> 20) +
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

  bool DecodeAlias(const Node* n, int64_t depth, Any* out) {
    const Node* target = Target(n);
    if (target == nullptr) return false;
    if (expanding_.count(n->value) != 0) {
      return Fail("anchor '" + n->value + "' value contains itself");
    }
    expanding_.insert(n->value);
    const bool ok = DecodeNode(target, depth, out);
    expanding_.erase(n->value);
    return ok;
  }

  bool DecodeScalar(const Node* n, Any* out) {
    if (n->tag.empty() && !n->implicit) {
      // Quoted and block scalars without a tag are text.
      *out = Any(n->value);
      return true;
    }
    Resolved r = Resolve(n->tag, n->value);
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

  // The pairs of mapping `n` into `map`, in the order written; `depth` is the map's own level,
  // so its keys and values are decoded inside `depth` collections.
  bool DecodePairs(const Node* n, int64_t depth, AnyMap* map) {
    const size_t count = n->children.size() & ~static_cast<size_t>(1);
    for (size_t i = 0; i < count; i += 2) {
      const Node* key = n->children[i];
      const Node* value = n->children[i + 1];
      if (IsMerge(key)) {
        if (!Merge(value, depth, map)) return false;
        continue;
      }
      Any decoded_key;
      if (!DecodeNode(key, depth, &decoded_key)) return false;
      if (decoded_key.kind() == Any::Kind::kMap || decoded_key.kind() == Any::Kind::kList) {
        std::string text;
        Render(text, decoded_key);
        return Fail("invalid map key: " + text);
      }
      Any decoded;
      if (!DecodeNode(value, depth, &decoded)) return false;
      map->Set(key->KeyText(), std::move(decoded));
    }
    return true;
  }

  bool MergeFail() { return Fail("map merge requires map or sequence of maps as the value"); }

  // Merges one mapping, or an alias of one, into `map`. A merged mapping counts as one more
  // level of nesting, so chains of merges are bounded like nested collections.
  bool MergeOne(const Node* n, int64_t depth, AnyMap* map) {
    if (n->kind == NodeKind::kMapping) return Enter(depth + 1) && DecodePairs(n, depth + 1, map);
    if (n->kind != NodeKind::kAlias) return MergeFail();
    const Node* target = Target(n);
    if (target == nullptr) return false;
    if (target->kind != NodeKind::kMapping) return MergeFail();
    if (expanding_.count(n->value) != 0) {
      return Fail("anchor '" + n->value + "' value contains itself");
    }
    expanding_.insert(n->value);
    const bool ok = Enter(depth + 1) && DecodePairs(target, depth + 1, map);
    expanding_.erase(n->value);
    return ok;
  }

  bool Merge(const Node* value, int64_t depth, AnyMap* map) {
    switch (value->kind) {
      case NodeKind::kMapping:
      case NodeKind::kAlias:
        return MergeOne(value, depth, map);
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
          if (!MergeOne(value->children[i], depth, map)) return false;
        }
        return true;
      default:
        return MergeFail();
    }
  }

  const Document& doc_;
  Error error_;
  std::unordered_set<std::string> expanding_;
  int64_t alias_bytes_ = 0;
};

}  // namespace

Result<Any> Decode(std::string_view input) {
  Document doc;
  Problem problem;
  if (!ComposeFirstDocument(input, doc, problem)) return NewError(problem.Message());
  Decoder decoder(doc);
  Any out;
  if (!decoder.DecodeDocument(&out)) return decoder.error();
  return out;
}

}  // namespace qx::conftree::yaml
