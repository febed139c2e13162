// The line structure of a request file.
//
// A line ends with a newline (which belongs to it) or with the end of the text; a carriage
// return is an ordinary character. By its first character a line is empty (a newline alone:
// skipped anywhere), an assertion line ("#": the rest of the line, newline included, is
// appended to the pending assertion text), or a request line (anything else). The lines right
// after a request line, up to the first empty line, "#" line or the end, are its body.
//
// `RequestFileReader` hands out the parts in the order they close: the header text (the
// assertion lines before the first request line, when there are any) and then each request
// with its assertion text. A request closes when the next request line has been read in full
// or at the end of the text, so a missing URL on a request line is reported before the
// request above it is handed out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "compiler/src/token/token.h"

namespace qx::compiler {

struct RequestPart {
  std::string_view method;
  std::string_view url;
  // The exact text of the body lines, newlines included; empty without body lines.
  std::string_view body;
  // The assertion lines after the body, each without its "#".
  std::string assertion_text;
};

class RequestFileReader {
 public:
  enum class Event : uint8_t {
    kHeader,      // header_text() is the closed, non-empty header text
    kRequest,     // request() is the request that just closed
    kMissingUrl,  // diagnostic() spans the empty URL, in the whole request file
    kEnd,         // nothing more; every further call gives kEnd again
  };

  // `text` must outlive the reader.
  explicit RequestFileReader(std::string_view text) : text_(text) {}

  Event Next();

  const std::string& header_text() const { return header_text_; }
  const RequestPart& request() const { return closed_; }
  const Diagnostic& diagnostic() const { return diagnostic_; }
  // How much of the text has been read: what the parts handed out so far came from, and at
  // most the next request line with its body.
  size_t position() const { return pos_; }

 private:
  // Reads the request line at pos_ and its body lines into next_; false on a missing URL.
  bool ReadRequest();
  // The end of the line starting at `pos` (one past its newline, or the text's end).
  size_t LineEnd(size_t pos) const;

  std::string_view text_;
  size_t pos_ = 0;
  std::string pending_text_;
  std::string header_text_;
  bool has_previous_ = false;
  bool header_done_ = false;
  bool at_end_ = false;
  RequestPart previous_;
  RequestPart closed_;
  Diagnostic diagnostic_;
};

}  // namespace qx::compiler
