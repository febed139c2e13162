// The body of a Request or Response: none, a ByteBuffer, or a stream read once.
//
// A message keeps its body buffer across ResetBody and Reset (the buffer is emptied, its
// room stays), so a message reused for one exchange after another allocates nothing once its
// buffer has grown. With BodyBufferEnabled the buffer comes from the tagged byte-buffer pool
// of Tag (or the type's default body pool when Tag is empty) and goes back there on
// ReleaseBody and on release of the message to its pool.
//
// The body length is cached: the first GetBodyLength after ResetBody measures the body, later
// calls return the same figure until the next ResetBody (an empty body is measured anew).
//
// One task uses a message at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/lib/bufferpool/byte_buffer.h"
#include "platform/base/error.h"
#include "platform/io/io.h"

namespace qx::bufferpool {
class Pool;
}  // namespace qx::bufferpool

namespace qx::http {

// A body source that can be closed. Streams that are not ReadClosers are simply dropped.
class ReadCloser : public io::Reader {
 public:
  virtual Error Close() = 0;
};

// Passes on at most N more bytes of another reader (the source is not owned).
class LimitedReader final : public ReadCloser {
 public:
  LimitedReader(io::Reader* source, int64_t n) : source_(source), n_(n) {}
  // Takes ownership of the source, which is closed with this reader.
  LimitedReader(std::unique_ptr<io::Reader> source, int64_t n)
      : source_(source.get()), owned_(std::move(source)), n_(n) {}
  Result<size_t> Read(std::span<char> buf) override;
  Error Close() override;
  // The bytes this reader may still pass on.
  int64_t N() const { return n_; }

 private:
  io::Reader* source_;
  std::unique_ptr<io::Reader> owned_;
  int64_t n_;
};

// Closes a stream when it can be closed; the error of closing.
Error CloseStream(io::Reader* stream);

// The limits above which Reset gives a body buffer up (ReleaseBody); -1 (the default) keeps
// every buffer. Process-wide.
void SetRequestBodyKeepLimit(int64_t limit);
void SetResponseBodyKeepLimit(int64_t limit);
int64_t RequestBodyKeepLimit();
int64_t ResponseBodyKeepLimit();

inline constexpr std::string_view kDefaultRequestBodyTag = "default_request_body";
inline constexpr std::string_view kDefaultResponseBodyTag = "default_response_body";

namespace detail {

// The body state shared by Request and Response.
class MessageBody {
 public:
  // The tag of the byte-buffer pool the body buffer comes from (see above).
  std::string Tag;
  // Take body buffers from the tagged pools and give them back.
  bool BodyBufferEnabled = false;

  MessageBody() = default;
  ~MessageBody();
  MessageBody(const MessageBody&) = delete;
  MessageBody& operator=(const MessageBody&) = delete;

  // Whether a body stream is set.
  bool IsBodyStream() const { return stream_ != nullptr; }
  // The stream, or null.
  io::Reader* BodyStream() const { return stream_.get(); }

  // Gives up a buffer whose room exceeds limit (the stream is closed with it).
  void ReleaseBody(int64_t limit);

 protected:
  // `response` selects the default pool of the type.
  explicit MessageBody(bool response) : response_(response) {}

  // The body buffer, made on first need.
  bufferpool::ByteBuffer& Buffer();
  bufferpool::ByteBuffer* BufferOrNull() const { return body_; }
  std::string_view BufferBytes() const { return body_ ? body_->Bytes() : std::string_view(); }

  // Reads the stream whole into the emptied buffer and closes it; on a read error the buffer
  // holds the error's text.
  void DrainStream();
  // Closes and drops the stream (closing errors are returned).
  Error CloseBodyStream();
  void SetStream(std::unique_ptr<io::Reader> s);
  std::unique_ptr<io::Reader> TakeStream() { return std::move(stream_); }
  // bodyLength -1, stream closed, buffer emptied (kept).
  void ResetBodyState();
  // Gives the buffer back to its pool (when pooled) and detaches it.
  void DetachBuffer();
  int64_t CachedLength(std::string_view bytes);

  int64_t body_length_ = -1;

 private:
  bufferpool::ByteBuffer* body_ = nullptr;
  bufferpool::Pool* pool_ = nullptr;  // the pool body_ came from, or null when it is our own
  std::unique_ptr<io::Reader> stream_;
  bool response_ = false;
};

}  // namespace detail
}  // namespace qx::http
