#include "framework/lib/bufferpool/byte_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "framework/lib/bufferpool/pool.h"

namespace qx::bufferpool {

ByteBuffer::~ByteBuffer() { std::free(data_); }

void ByteBuffer::MoveTo(size_t room) {
  if (room == room_) return;
  if (room == 0) {
    std::free(data_);
    data_ = nullptr;
    room_ = len_ = 0;
    return;
  }
  char* p = static_cast<char*>(std::realloc(data_, room));
  if (p == nullptr) throw std::bad_alloc();
  data_ = p;
  room_ = room;
  if (len_ > room_) len_ = room_;
}

void ByteBuffer::Reserve(size_t need) {
  if (need <= room_) return;
  MoveTo(std::max(need, room_ * 2));
}

void ByteBuffer::Append(std::string_view s) {
  if (s.empty()) return;
  Reserve(len_ + s.size());
  std::memcpy(data_ + len_, s.data(), s.size());
  len_ += s.size();
}

Result<size_t> ByteBuffer::Write(std::span<const char> data) {
  Append(std::string_view(data.data(), data.size()));
  return data.size();
}

void ByteBuffer::WriteByte(char c) {
  Reserve(len_ + 1);
  data_[len_++] = c;
}

size_t ByteBuffer::WriteBytesArray(std::initializer_list<std::string_view> pieces) {
  size_t n = 0;
  for (std::string_view p : pieces) {
    Append(p);
    n += p.size();
  }
  return n;
}

void ByteBuffer::Set(std::string_view s) {
  len_ = 0;
  Append(s);
}

void ByteBuffer::Reset() {
  len_ = 0;
  ++used_;
  last_access_ = Now();
}

void ByteBuffer::GrowTo(size_t n) {
  if (room_ - len_ < n) MoveTo(len_ + n);
}

void ByteBuffer::Release() { MoveTo(0); }

Result<int64_t> ByteBuffer::ReadFrom(io::Reader& r) {
  if (room_ == 0) MoveTo(64);
  int64_t total = 0;
  for (;;) {
    if (len_ == room_) MoveTo(room_ * 2);
    Result<size_t> n = r.Read(Unused());
    if (!n) {
      if (n.error() == io::kEOF) return total;
      return n.error();
    }
    len_ += *n;
    total += static_cast<int64_t>(*n);
  }
}

Result<size_t> ByteBuffer::WriteTo(io::Writer& w) const { return w.Write(Bytes()); }

}  // namespace qx::bufferpool
