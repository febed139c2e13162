#include "framework/lib/conftree/yaml/stream_decode.h"

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "framework/lib/conftree/yaml/limits.h"
#include "framework/lib/conftree/yaml/node.h"
#include "framework/lib/conftree/yaml/parser.h"
#include "framework/lib/conftree/yaml/resolve.h"

namespace qx::conftree::yaml {

using parse::Any;
using parse::AnyList;
using parse::AnyMap;

namespace {

// A list of at least this many items that holds every waiting item may take their vector
// (End).
constexpr size_t kHandOverItems = 256;

// Builds the value as the events arrive. A value is complete when its last event is read, and
// goes into the collection open around it at once, so the document is never held twice: only
// the open collections and the value built so far are alive. Whatever the node tree would
// decode differently (an alias re-decodes its anchored node, a merge key reaches back into
// other nodes, a tag changes resolution, an error must wait for the rest of the parse) makes
// the decoding give up instead.
class StreamDecoder {
 public:
  explicit StreamDecoder(std::string_view input) : parser_(input) {}

  bool Run(Any* out) {
    if (!Next()) return false;  // the stream start
    if (!Next()) return false;
    if (event_.type != EventType::kDocumentStart) {
      *out = Any();  // no document
      return true;
    }
    if (!Next()) return false;
    if (!BuildRoot()) return false;
    // `event_` is the document end; read the next document's start or the stream end, which
    // must parse as well.
    if (!Next()) return false;
    *out = std::move(root_);
    return true;
  }

 private:
  // One collection being filled. Its items (a list's values, a mapping's pairs) wait on
  // items_ or pairs_, from `from` on, until its end, so that it is stored in a block of its
  // exact size.
  struct Open {
    bool mapping = false;
    bool has_key = false;
    std::string key;
    size_t from = 0;
  };

  bool Next() {
    if (stream_ended_) return false;
    if (!parser_.Next(event_)) return false;
    stream_ended_ = event_.type == EventType::kStreamEnd;
    return true;
  }

  // Decodes the node that starts at `event_` into root_; on return `event_` is the event after
  // it.
  bool BuildRoot() {
    for (;;) {
      switch (event_.type) {
        case EventType::kScalar:
          if (!event_.anchor.empty() || !event_.tag.empty()) return false;
          if (!Scalar()) return false;
          break;
        case EventType::kSequenceStart:
        case EventType::kMappingStart:
          if (!event_.anchor.empty() || !Start(event_.type == EventType::kMappingStart)) {
            return false;
          }
          break;
        case EventType::kSequenceEnd:
        case EventType::kMappingEnd:
          if (depth_ == 0) return false;
          End();
          break;
        default:
          return false;  // an alias, or an event the grammar does not put in a node
      }
      if (!Next()) return false;
      if (done_) return true;
    }
  }

  bool Scalar() {
    if (depth_ > 0 && open_[depth_ - 1].mapping && !open_[depth_ - 1].has_key) {
      return Key(open_[depth_ - 1]);
    }
    if (!event_.implicit) {
      // Quoted and block scalars without a tag are text.
      Put(Any(std::move(event_.value)));
    } else {
      Put(std::move(ResolveTaking({}, event_.value).value));
    }
    return true;
  }

  // A mapping key keeps the text it was written with (ScalarKeyText). An untagged scalar key
  // always decodes, so it need not be resolved.
  bool Key(Open& map) {
    if (event_.scalar_style != ScalarStyle::kDoubleQuoted &&
        event_.scalar_style != ScalarStyle::kSingleQuoted && event_.implicit &&
        event_.value == "<<") {
      return false;  // a merge key
    }
    map.key = ScalarKeyText(event_.scalar_style, std::move(event_.value));
    map.has_key = true;
    return true;
  }

  bool Start(bool mapping) {
    // A collection used as a key is refused by the decoding.
    if (depth_ > 0 && open_[depth_ - 1].mapping && !open_[depth_ - 1].has_key) return false;
    if (depth_ + 1 > kMaxDepth) return false;
    if (depth_ == open_.size()) open_.emplace_back();
    Open& o = open_[depth_++];
    o.mapping = mapping;
    o.has_key = false;
    o.from = mapping ? pairs_.size() : items_.size();
    return true;
  }

  void End() {
    Open& o = open_[--depth_];
    if (o.mapping) {
      const auto from = pairs_.begin() + static_cast<std::ptrdiff_t>(o.from);
      AnyMap map;
      map.Reserve(static_cast<size_t>(pairs_.end() - from));
      // A later duplicate key replaces the earlier one's value in its place.
      for (auto it = from; it != pairs_.end(); ++it) map.Set(std::move(*it));
      pairs_.erase(from, pairs_.end());
      Put(Any(std::move(map)));
      return;
    }
    if (o.from == 0 && items_.size() >= kHandOverItems && items_.capacity() <= 2 * items_.size()) {
      // A long list whose items are all that wait takes their vector as it is, unless it has
      // more spare room than items: the items are neither moved again nor stored twice.
      // Waiting starts again from an empty vector, which a long list amortises.
      AnyList list(std::exchange(items_, {}));
      Put(Any(std::move(list)));
      return;
    }
    const auto from = items_.begin() + static_cast<std::ptrdiff_t>(o.from);
    AnyList list(
        std::vector<Any>(std::make_move_iterator(from), std::make_move_iterator(items_.end())));
    items_.erase(from, items_.end());
    Put(Any(std::move(list)));
  }

  // Hands a complete value to the collection open around it.
  void Put(Any&& value) {
    if (depth_ == 0) {
      root_ = std::move(value);
      done_ = true;
      return;
    }
    Open& o = open_[depth_ - 1];
    if (!o.mapping) {
      items_.push_back(std::move(value));
      return;
    }
    pairs_.emplace_back(std::move(o.key), std::move(value));
    o.has_key = false;
  }

  Parser parser_;
  Event event_;
  bool stream_ended_ = false;
  std::vector<Open> open_;  // open_[0, depth_) are open; the rest keep their storage
  size_t depth_ = 0;
  std::vector<Any> items_;
  std::vector<AnyMap::Entry> pairs_;
  Any root_;
  bool done_ = false;
};

}  // namespace

bool DecodeStreamed(std::string_view input, Any* out) {
  // An empty input reads as a single line break.
  if (input.empty()) input = "\n";
  StreamDecoder decoder(input);
  return decoder.Run(out);
}

}  // namespace qx::conftree::yaml
