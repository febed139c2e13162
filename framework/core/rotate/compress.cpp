#include "framework/core/rotate/compress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <string>

#include "framework/core/errors/errors.h"
#include "framework/core/util/file/file.h"
#include "platform/base/unique_fd.h"
#include "platform/format/format.h"

namespace qx::rotate {

namespace {

namespace file = util::file;

constexpr size_t kChunk = 64 * 1024;

// Streams `in` through a gzip deflater into `out`.
Error CopyGzip(int in, int out, std::string_view src, std::string_view dst) {
  z_stream zs{};
  // 15 window bits plus 16: a gzip header and trailer around the deflate data.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return errors::New("gzip: cannot initialise the compressor");
  }
  std::string in_buf(kChunk, '\0');
  std::string out_buf(kChunk, '\0');
  Error err;
  for (bool done = false; !done && !err;) {
    ssize_t n = ::read(in, in_buf.data(), in_buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = file::PathError("read", src, errno);
      break;
    }
    int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = reinterpret_cast<Bytef*>(in_buf.data());
    zs.avail_in = static_cast<uInt>(n);
    do {
      zs.next_out = reinterpret_cast<Bytef*>(out_buf.data());
      zs.avail_out = static_cast<uInt>(out_buf.size());
      int rc = deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR) {
        err = errors::New("gzip: compressor failed");
        break;
      }
      size_t have = out_buf.size() - zs.avail_out;
      if (have > 0) {
        err = file::WriteAll(out, std::string_view(out_buf.data(), have), dst);
        if (err) break;
      }
      if (rc == Z_STREAM_END) done = true;
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  return err;
}

}  // namespace

Error CompressLogFile(std::string_view src, std::string_view dst) {
  const std::string src_path(src);
  const std::string tmp_path = std::string(dst) + std::string(kCompressTempSuffix);
  UniqueFd in(::open(src_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.Valid()) {
    return errors::Errorf("failed to open log file: %v", file::PathError("open", src, errno));
  }
  struct stat st {};
  if (::fstat(in.Get(), &st) != 0) {
    return errors::Errorf("failed to stat log file: %v", file::PathError("stat", src, errno));
  }
  // The data goes to a temporary name and takes the final one only when complete: a process
  // that ends part way leaves no cut ".gz" beside the backup, and the next pass starts over.
  UniqueFd out(
      ::open(tmp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777));
  if (!out.Valid()) {
    return errors::Errorf("failed to open compressed log file: %v",
                          file::PathError("open", tmp_path, errno));
  }
  auto fail = [&](const Error& cause) {
    out.Reset();
    ::unlink(tmp_path.c_str());
    return errors::Errorf("failed to compress log file: %v", cause);
  };
  // The compressed file belongs to whoever owned the backup; only a differing owner needs
  // the call (and the right to make it).
  if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
      ::fchown(out.Get(), st.st_uid, st.st_gid) != 0) {
    Error cause = file::PathError("chown", tmp_path, errno);
    out.Reset();
    ::unlink(tmp_path.c_str());
    return errors::Errorf("failed to chown compressed log file: %v", cause);
  }
  // The mode is given again: the process's mask may have narrowed it at creation.
  if (::fchmod(out.Get(), st.st_mode & 07777) != 0) {
    return fail(file::PathError("chmod", tmp_path, errno));
  }
  if (Error err = CopyGzip(in.Get(), out.Get(), src, tmp_path)) return fail(err);
  if (::fsync(out.Get()) != 0) return fail(file::PathError("sync", tmp_path, errno));
  if (out.Close() != 0) return fail(file::PathError("close", tmp_path, errno));
  if (Error err = file::SafeFileRotate(dst, tmp_path)) {
    // Not renamed: the temporary file is removed; a failed directory sync leaves the
    // complete ".gz" in place.
    if (::access(tmp_path.c_str(), F_OK) == 0) return fail(err);
  }
  in.Reset();
  if (::unlink(src_path.c_str()) != 0) {
    // Both files exist now; the compressed one is complete, so it stays.
    return errors::Errorf("failed to compress log file: %v", file::PathError("remove", src, errno));
  }
  return Error();
}

}  // namespace qx::rotate
