// ByteBuffer: the growable byte buffer of the framework.
//
// A ByteBuffer holds bytes in room of its own; Reset keeps the room, so a reused buffer stops
// allocating once it has grown to the sizes it carries. It is a writer (io::Writer), can read a
// whole reader (ReadFrom) and write itself to a writer (WriteTo). A buffer made by a Pool also
// carries its number within the pool, a use count and the time of its last reset, which the
// pool's idle cleanup reads.
//
// One task uses a buffer at a time; the buffer has no lock. The only field read by other
// tasks is the size recorded when the buffer is given back to its pool (for calibration).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/io/io.h"

namespace qx::bufferpool {

class Pool;

class ByteBuffer final : public io::Writer {
 public:
  ByteBuffer() = default;
  ~ByteBuffer() override;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // Number of bytes held.
  size_t Len() const { return len_; }
  // The room already reserved.
  size_t Cap() const { return room_; }
  // The bytes held, not a copy; valid until the next change.
  std::string_view Bytes() const { return {data_, len_}; }
  char* data() { return data_; }
  // A copy of the bytes held.
  std::string String() const { return std::string(data_, len_); }

  // Appends; never fails. Returns data.size().
  using io::Writer::Write;
  Result<size_t> Write(std::span<const char> data) override;
  size_t WriteString(std::string_view s) {
    Append(s);
    return s.size();
  }
  void WriteByte(char c);
  // Appends every piece in order; returns the sum of their lengths.
  size_t WriteBytesArray(std::initializer_list<std::string_view> pieces);
  void Append(std::string_view s);

  // Replaces the content by a copy of s, keeping the room.
  void Set(std::string_view s);
  void SetString(std::string_view s) { Set(s); }

  // Length 0 (room kept), one more use, last access now.
  void Reset();

  // Ensures room for n more bytes: when the free room is smaller, the content moves into room
  // of exactly Len() + n.
  void GrowTo(size_t n);
  // The free room after the content, for callers that read straight into the buffer; Extend
  // then counts n of those bytes as content.
  std::span<char> Unused() { return {data_ + len_, room_ - len_}; }
  void Extend(size_t n) { len_ += n; }
  // Cuts the content to n bytes (n <= Len()).
  void Truncate(size_t n) { len_ = n < len_ ? n : len_; }

  // Appends everything the reader gives until its end (no error) or an error (returned; the
  // bytes read before it stay). Returns the number of bytes appended by this call.
  Result<int64_t> ReadFrom(io::Reader& r);
  // Writes all bytes held in one write; the content stays.
  Result<size_t> WriteTo(io::Writer& w) const;

  // Gives the room back: length and room 0.
  void Release();

  // Pool bookkeeping.
  int64_t LastAccess() const { return last_access_; }
  void SetLastAccess(int64_t t) { last_access_ = t; }
  uint32_t Used() const { return used_; }
  uint32_t ID() const { return id_; }

 private:
  friend class Pool;
  void Reserve(size_t need);  // room for at least `need` bytes, growing geometrically
  void MoveTo(size_t room);   // exactly `room` bytes of room

  char* data_ = nullptr;
  size_t len_ = 0;
  size_t room_ = 0;
  int64_t last_access_ = 0;
  uint32_t used_ = 0;
  uint32_t id_ = 0;
  Pool* owner_ = nullptr;
  // The size the pool's calibration reads: the length at the last Put, or the room when the
  // buffer was empty. Written by the task that gives the buffer back, read by the cleanup.
  std::atomic<uint32_t> calibration_size_{0};
};

}  // namespace qx::bufferpool
