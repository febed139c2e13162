// Multipart forms (multipart/form-data): the parsed form, writing one and reading one.
//
// Parts larger than the in-memory limit are kept in temporary files, which RemoveAll deletes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/io/io.h"

namespace qx::http {

struct FormFile {
  std::string filename;
  // The part's own header lines (name, value), in order.
  std::vector<std::pair<std::string, std::string>> header;
  int64_t size = 0;
  // The content when held in memory, else empty and `tmpfile` names the file holding it.
  std::string content;
  std::string tmpfile;
};

struct MultipartForm {
  // Field values by key, keys in arrival order.
  std::vector<std::pair<std::string, std::vector<std::string>>> value;
  std::vector<std::pair<std::string, std::vector<FormFile>>> file;

  void AddValue(std::string_view key, std::string_view v);
  void AddFile(std::string_view key, FormFile f);
  // Deletes the temporary files.
  void RemoveAll();
};

// Writes the form with the boundary (an empty boundary raises Panic).
Error WriteMultipartForm(io::Writer& w, const MultipartForm& form, std::string_view boundary);
// Reads a form from at most `size` bytes of r (what follows the closing delimiter within them
// is read and dropped). The form is parsed as it arrives, a piece at a time: file parts are
// held in memory while they fit max_in_memory bytes in all, and a part that does not fit goes
// to a temporary file whole. Field values stay in memory. A failure deletes the temporary
// files made so far.
Result<MultipartForm> ReadMultipartForm(io::Reader& r, std::string_view boundary, int64_t size,
                                        int64_t max_in_memory);

}  // namespace qx::http
