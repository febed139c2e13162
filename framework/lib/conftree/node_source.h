// The document node that typed decoding reads, and the errors and values of that decoding.
//
// Typed decoding (node_decode.h) fills typed storage straight from a document's nodes: the
// YAML reader offers its nodes through NodeSource, and the storage's type decides what each
// node becomes. This header holds only what the field tables (unpack.h) need to name.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/lib/conftree/parse/any.h"
#include "platform/base/error.h"
#include "platform/base/result.h"

namespace qx::conftree {

// One pair of an ordered mapping: the decoded key and value. A list of them is a decoding
// target that keeps the pairs in the order written.
struct MapItem {
  parse::Any Key;
  parse::Any Value;
};

// The type errors of one decoding: every node that did not fit its storage, one text each
// ("line 3: cannot unmarshal !!str `abc` into int64"). Its message is "yaml: unmarshal
// errors:\n  " followed by the texts joined by "\n  ". Found again with qx::As<TypeError>.
class TypeError : public ErrorInfo {
 public:
  explicit TypeError(std::vector<std::string> errors);
  const std::vector<std::string>& Errors() const { return errors_; }

 private:
  std::vector<std::string> errors_;
};
Error NewTypeError(std::vector<std::string> errors);

// One node of a document as typed decoding reads it. Aliases are already followed: a source
// stands for the node an alias names. Every failure other than a type error (an unknown
// anchor, a value that contains itself, a scalar that cannot be resolved as tagged, the
// nesting bounds) is an Error, which ends the decoding.
class NodeSource {
 public:
  enum class Shape { kScalar, kSequence, kMapping };

  virtual ~NodeSource() = default;

  virtual Shape shape() const = 0;
  // A scalar tagged null, or untagged, implicit and "null" or empty.
  virtual bool IsNull() const = 0;
  // A scalar's resolved value (null, bool, int64, uint64, double or text; a binary scalar's
  // decoded bytes as text) and the tag it resolved to.
  virtual Result<parse::Any> Scalar(std::string* tag) = 0;
  // A scalar's text as written (after escapes and folding).
  virtual const std::string& Text() const = 0;
  // A sequence's items, in order.
  virtual Error Items(const std::function<Error(NodeSource& item)>& fn) = 0;
  // A mapping's pairs in the order written, merge keys applied in their place.
  virtual Error Pairs(const std::function<Error(const std::string& key_text, NodeSource& key,
                                                NodeSource& value)>& fn) = 0;
  // The node decoded into a value of any kind (maps keyed by their key texts).
  virtual Error Plain(parse::Any* out) = 0;
  // The error for a mapping key that decoded to a map or a list: "yaml: invalid map key: ...".
  virtual Error InvalidMapKey(const parse::Any& key) = 0;

  // Records that the node does not fit a value of `type_name`; `tag` is the node's resolved
  // tag for a scalar, "tag:yaml.org,2002:seq" or "tag:yaml.org,2002:map" for a collection
  // (the node's own tag, when it has one, is named instead).
  virtual void AddTypeError(std::string_view tag, std::string_view type_name) = 0;
  // The type errors recorded so far in this decoding; taking back those after the first `from`
  // of them; adding texts made elsewhere (a Decoder hook's TypeError).
  virtual size_t TypeErrorCount() const = 0;
  virtual std::vector<std::string> TakeTypeErrors(size_t from) = 0;
  virtual void PutTypeErrors(const std::vector<std::string>& texts) = 0;
};

// Decodes the node into `out` (node_decode.h); `good` turns false when the node itself did
// not fit (its type error recorded), so a list leaves such an item out.
template <class T>
Error DecodeNode(T& out, NodeSource& src, bool& good);

// The decoding layout of a record type (node_decode.h).
struct RecordLayout;

}  // namespace qx::conftree
