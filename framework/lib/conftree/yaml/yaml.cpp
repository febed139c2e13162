#include "framework/lib/conftree/yaml/yaml.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "framework/core/util/file/file.h"
#include "framework/lib/conftree/path.h"
#include "framework/lib/conftree/yaml/decode.h"

namespace qx::conftree::yaml {

Result<ConfigPtr> NewConfig(std::string_view yaml, const OptionList& opts) {
  QX_ASSIGN_OR_RETURN(parse::Any value, Decode(yaml));
  // A text may pad lists in proportion to its size (path.h).
  const int64_t limit = std::max(detail::kMaxListPadding,
                                 detail::kListPaddingPerByte * static_cast<int64_t>(yaml.size()));
  OptionList all = opts;
  all.push_back([limit](Options& o) { o.list_padding_limit = limit; });
  return NewFrom(value, all);
}

namespace {

Result<std::string> ReadWholeFile(std::string_view path) {
  const std::string p(path);
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return util::file::PathError("open", path, errno);
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return util::file::PathError("read", path, err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

Result<ConfigPtr> NewConfigWithFile(std::string_view path, const OptionList& opts) {
  QX_ASSIGN_OR_RETURN(std::string text, ReadWholeFile(path));
  OptionList all;
  all.reserve(opts.size() + 1);
  all.push_back(MetaData(std::string(path)));
  all.insert(all.end(), opts.begin(), opts.end());
  return NewConfig(text, all);
}

}  // namespace qx::conftree::yaml
