// KeptText: a short text field of a header block that keeps its bytes when it is emptied.
//
// It reads as empty after clear(), but the bytes it held stay: assigning the same text again
// copies nothing. Answers from one server repeat their status text, Server value and length
// text from one exchange to the next, and the header is emptied between exchanges.
#pragma once

#include <string>
#include <string_view>

namespace qx::http::detail {

class KeptText {
 public:
  std::string_view view() const { return set_ ? std::string_view(text_) : std::string_view(); }
  // Reads as the text it holds, where a view is asked for.
  operator std::string_view() const { return view(); }
  bool empty() const { return !set_ || text_.empty(); }

  void clear() { set_ = false; }
  void assign(std::string_view v) {
    if (std::string_view(text_) != v) text_.assign(v);
    set_ = true;
  }
  // The storage, for a caller that writes the text in place; it reads as set from now on.
  std::string& Edit() {
    set_ = true;
    return text_;
  }

 private:
  std::string text_;
  bool set_ = false;
};

}  // namespace qx::http::detail
