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
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/lib/bufferpool/byte_buffer.h"
#include "platform/base/error.h"
#include "platform/bufio/writer.h"
#include "platform/io/io.h"

namespace qx::bufferpool {
class Pool;
}  // namespace qx::bufferpool

namespace qx::http {

// Writes a body into the buffered writer it is given (see SetBodyStreamWriter).
using StreamWriter = std::function<void(bufio::Writer&)>;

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
// The bytes a LimitedReader may still pass on; -1 for any other reader.
int64_t LimitedReaderSize(io::Reader* r);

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

  // The body buffer, made on first need; the caller may write into it.
  bufferpool::ByteBuffer& BodyBuffer() { return Buffer(); }
  // The body becomes b (a stream is read into the buffer first); the previous body is
  // returned.
  std::string SwapBody(std::string_view b);
  // Writes the body: a stream is copied and closed, else the buffer is written.
  Error BodyWriteTo(io::Writer& w);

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
  // dst's buffer gets a copy of the body bytes; it is emptied when there is no buffer here.
  void CopyBufferTo(MessageBody& dst) const;
  int64_t CachedLength(std::string_view bytes);
  // body decoded by the content encoding ce ("gzip" or "deflate", with limit as DecodeBody)
  // into the scratch text Raw(), or the decoder's error text there; body itself for any other
  // encoding. With `too_large` given, a body that decodes past the limit sets it instead and
  // gives nothing (Raw()'s room given back).
  std::string_view DecodedOrRaw(std::string_view ce, std::string_view body, int64_t limit,
                                bool* too_large = nullptr);

  // The scratch text of decoded or marshalled bytes handed out by the message.
  std::string& Raw() { return MakeRare().raw; }
  // The body writer's place (empty until the writer is first asked for).
  std::unique_ptr<io::Writer>& WriterSlot() { return MakeRare().writer; }

  int64_t body_length_ = -1;

 private:
  // What few messages use, made at its first use and kept from then on: a message without
  // it keeps one pointer.
  struct Rare {
    std::string raw;
    std::unique_ptr<io::Writer> writer;
  };
  Rare& MakeRare() {
    if (!rare_) rare_ = std::make_unique<Rare>();
    return *rare_;
  }

  bufferpool::ByteBuffer* body_ = nullptr;
  bufferpool::Pool* pool_ = nullptr;  // the pool body_ came from, or null when it is our own
  std::unique_ptr<io::Reader> stream_;
  std::unique_ptr<Rare> rare_;
  bool response_ = false;
};

// What Request and Response (M) share on top of the body state: the body writer, the
// string forms of the setters, body streams, and the switches that go to M::Header. M
// provides AppendBody, SetBody, ResetBody and Header; the members that are not defined here
// are compiled for the two in message_body.cpp.
template <class M>
class MessageBase : public MessageBody {
 public:
  // A writer whose writes append to the body (M::AppendBody).
  io::Writer& BodyWriter() {
    std::unique_ptr<io::Writer>& w = WriterSlot();
    if (!w) w = std::make_unique<Appender>(this);
    return *w;
  }
  void AppendBodyString(std::string_view b) { Self().AppendBody(b); }
  void SetBodyString(std::string_view b) { Self().SetBody(b); }
  // The body is reset, then the reader becomes the body stream; size -1 means unknown (sent
  // chunked).
  void SetBodyStream(std::unique_ptr<io::Reader> stream, int64_t size);
  // What fn writes becomes the body stream (NewStreamReader), of unknown size.
  void SetBodyStreamWriter(StreamWriter fn);

  bool ConnectionClose() const { return Self().Header.ConnectionClose(); }
  void SetConnectionClose() { Self().Header.SetConnectionClose(); }
  // Keep message contents out of error texts (the header's switch as well).
  void SetSecureErrorLogMessage(bool v) {
    secure_error_log_message_ = v;
    Self().Header.SetSecureErrorLogMessage(v);
  }

 protected:
  explicit MessageBase(bool response) : MessageBody(response) {}

  bool secure_error_log_message_ = false;

 private:
  class Appender final : public io::Writer {
   public:
    explicit Appender(MessageBase* m) : m_(m) {}
    using io::Writer::Write;
    Result<size_t> Write(std::span<const char> p) override {
      m_->Self().AppendBody(std::string_view(p.data(), p.size()));
      return p.size();
    }

   private:
    MessageBase* m_;
  };

  M& Self() { return static_cast<M&>(*this); }
  const M& Self() const { return static_cast<const M&>(*this); }
};

}  // namespace detail
}  // namespace qx::http
