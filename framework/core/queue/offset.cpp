#include "framework/core/queue/offset.h"

#include <charconv>
#include <chrono>
#include <vector>

#include "framework/core/errors/errors.h"
#include "framework/core/queue/value_read.h"
#include "framework/core/util/time.h"
#include "platform/format/format.h"

namespace qx::queue {

namespace {

bool ReadInt(std::string_view s, int64_t* out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);  // an explicit sign reads too
  if (s.empty()) return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && ptr == s.data() + s.size();
}

}  // namespace

std::string Offset::String() const { return format::Sprintf("%v,%v", Segment, Position); }

std::string Offset::EncodeToString() const {
  return format::Sprintf("%v,%v,%v", Segment, Position, Version);
}

value::Value Offset::ToValue() const {
  return value::Map{{"segment", Segment}, {"position", Position}, {"version", Version}};
}

Offset Offset::FromValue(const value::Value& v) {
  return Offset{detail::IntField(v, "segment"), detail::IntField(v, "position"),
                detail::IntField(v, "version")};
}

Result<Offset> ExtendConvertOffset(std::string_view text) {
  if (text.empty()) return errors::New("offset can't be empty");
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 2 && parts.size() != 3) return errors::Errorf("invalid offset: %v", text);
  int64_t n[3] = {0, 0, 0};
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!ReadInt(parts[i], &n[i])) return errors::Errorf("invalid offset: %v", text);
  }
  return Offset{n[0], n[1], n[2]};
}

Result<std::pair<int64_t, int64_t>> ConvertOffset(std::string_view text) {
  QX_ASSIGN_OR_RETURN(Offset o, ExtendConvertOffset(text));
  return std::make_pair(o.Segment, o.Position);
}

std::string Context::String() const {
  return format::Sprintf("{%v %v %v}->{%v %v %v}", NextOffset.Segment, NextOffset.Position,
                         NextOffset.Version, InitOffset.Segment, InitOffset.Position,
                         InitOffset.Version);
}

value::Value Context::ToValue() const {
  return value::Map{{"message_count", MessageCount},
                    {"next_offset", NextOffset.ToValue()},
                    {"init_offset", InitOffset.ToValue()}};
}

std::string Message::String() const {
  util::Time t{std::chrono::nanoseconds(Timestamp)};
  return format::Sprintf("timestamp:%v, offset:%v, next_offset:%v, size:%v, data:%v", t.String(),
                         Offset_.String(), NextOffset.String(), Size, Data);
}

}  // namespace qx::queue
