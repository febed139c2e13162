#include "framework/core/util/zstd/zstd.h"

#include <zstd.h>

#include <mutex>

#include "framework/core/errors/errors.h"

namespace qx::util::zstd {

namespace {

struct Shared {
  std::mutex enc_mu;
  ZSTD_CCtx* enc = ZSTD_createCCtx();
  std::mutex dec_mu;
  ZSTD_DCtx* dec = ZSTD_createDCtx();
};

Shared& TheShared() {
  static Shared* s = new Shared();  // lives for the whole process
  return *s;
}

Error ZstdError(size_t code) {
  return errors::New(std::string("zstd: ") + ZSTD_getErrorName(code));
}

}  // namespace

Result<std::string> Compress(std::string_view data) {
  Shared& s = TheShared();
  std::string out(ZSTD_compressBound(data.size()), '\0');
  std::lock_guard lock(s.enc_mu);
  size_t n = ZSTD_compress2(s.enc, out.data(), out.size(), data.data(), data.size());
  if (ZSTD_isError(n)) return ZstdError(n);
  out.resize(n);
  return out;
}

Result<std::string> Decompress(std::string_view frame, size_t max_size) {
  Shared& s = TheShared();
  std::lock_guard lock(s.dec_mu);
  ZSTD_DCtx_reset(s.dec, ZSTD_reset_session_only);
  std::string out;
  char buf[65536];
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  size_t last = 1;
  while (in.pos < in.size) {
    ZSTD_outBuffer o{buf, sizeof(buf), 0};
    last = ZSTD_decompressStream(s.dec, &o, &in);
    if (ZSTD_isError(last)) return ZstdError(last);
    if (out.size() + o.pos > max_size) return errors::New("zstd: content exceeds the size limit");
    out.append(buf, o.pos);
    if (o.pos == 0 && last != 0 && in.pos == in.size) break;
  }
  // Flush what the decoder still holds for the last frame.
  while (last != 0) {
    ZSTD_outBuffer o{buf, sizeof(buf), 0};
    last = ZSTD_decompressStream(s.dec, &o, &in);
    if (ZSTD_isError(last)) return ZstdError(last);
    if (o.pos == 0) {
      if (last != 0) return errors::New("zstd: truncated frame");
      break;
    }
    if (out.size() + o.pos > max_size) return errors::New("zstd: content exceeds the size limit");
    out.append(buf, o.pos);
  }
  return out;
}

}  // namespace qx::util::zstd
