// Positions in a queue, and the records that carry them through fetches and produces.
//
//   Offset o = DecodeFromString("3,100,2").value();   // segment 3, position 100, version 2
//   o.String() == "3,100";  o.EncodeToString() == "3,100,2";
//
// Offset texts are "segment,position" or "segment,position,version", each part a decimal
// signed 64-bit integer. A part that does not read is refused ("invalid offset: <text>"),
// never counted as 0: a consumer reset to segment 0 by a typo would re-read a whole queue.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/result.h"
#include "platform/value/value.h"

namespace qx::queue {

// JSON keys: segment, position, version.
struct Offset {
  int64_t Segment = 0;
  int64_t Position = 0;
  int64_t Version = 0;

  // Same segment, and equal positions or both positions 0 or below; the version is ignored.
  bool Equals(const Offset& o) const {
    return Segment == o.Segment && (Position == o.Position || (Position <= 0 && o.Position <= 0));
  }
  // A higher version; with equal versions a higher segment, or the same segment and a higher
  // position.
  bool LatestThan(const Offset& o) const {
    if (Version != o.Version) return Version > o.Version;
    return Segment > o.Segment || (Segment == o.Segment && Position > o.Position);
  }
  friend bool operator==(const Offset&, const Offset&) = default;
  // "segment,position".
  std::string String() const;
  // "segment,position,version".
  std::string EncodeToString() const;
  value::Value ToValue() const;
  static Offset FromValue(const value::Value& v);
};

inline Offset NewOffsetWithVersion(int64_t segment, int64_t position, int64_t version) {
  return Offset{segment, position, version};
}
// The whole offset of a text. "offset can't be empty" for "", "invalid offset: <text>" for a
// text of another number of parts or with a part that is no decimal integer.
Result<Offset> ExtendConvertOffset(std::string_view text);
inline Result<Offset> DecodeFromString(std::string_view text) { return ExtendConvertOffset(text); }
// Segment and position only.
Result<std::pair<int64_t, int64_t>> ConvertOffset(std::string_view text);

// One fetch. JSON keys: message_count, next_offset, init_offset.
struct Context {
  int64_t MessageCount = 0;
  Offset NextOffset;
  Offset InitOffset;

  void UpdateInitOffset(int64_t segment, int64_t position, int64_t version) {
    InitOffset = Offset{segment, position, version};
  }
  // Keeps the version of NextOffset.
  void UpdateNextOffset(int64_t segment, int64_t position) {
    NextOffset.Segment = segment;
    NextOffset.Position = position;
  }
  bool Valid() const { return MessageCount > 0; }
  // "{s p v}->{s p v}": the next offset, then the initial one.
  std::string String() const;
  value::Value ToValue() const;
};

// JSON keys: timestamp (nanoseconds since 1970), offset, next_offset, size, data.
struct Message {
  int64_t Timestamp = 0;
  Offset Offset_;
  Offset NextOffset;
  int64_t Size = 0;
  std::string Data;

  // "timestamp:<time>, offset:<s,p>, next_offset:<s,p>, size:<n>, data:<text>".
  std::string String() const;
};

struct ProduceRequest {
  std::string Topic;
  std::string Key;
  std::string Data;
};

struct ProduceResponse {
  std::string Topic;
  int64_t Partition = 0;
  Offset Offset_;
  int64_t Timestamp = 0;
};

}  // namespace qx::queue
