// The JSON reader, and the writer round trip: a document that reads writes a text that reads
// back to an equal value (in the exact-integer mode: to the same text), compact and indented.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "platform/json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx;
  std::string_view text = fuzz::AsText(data, size);
  for (bool exact : {false, true}) {
    const json::ReadOptions opts{.exact_integers = exact};
    Result<value::Value> v = json::Read(text, opts);
    if (!v.has_value()) continue;
    Result<std::string> compact = json::Write(*v);
    QX_FUZZ_CHECK(compact.has_value(), "a read document does not write");
    Result<value::Value> back = json::Read(*compact, opts);
    QX_FUZZ_CHECK(back.has_value(), "the written document does not read");
    // With exact integers a float with an integral value (0.0, 1e2) is written as an integer
    // and reads back as one: only the text must stay the same then.
    QX_FUZZ_CHECK(exact || *back == *v, "the document changed through writing");
    Result<std::string> again = json::Write(*back);
    QX_FUZZ_CHECK(again.has_value() && *again == *compact, "the written text is not stable");
    Result<std::string> indented = json::WriteIndent(*v, "", "  ");
    QX_FUZZ_CHECK(indented.has_value(), "a read document does not write indented");
    Result<value::Value> back_indented = json::Read(*indented, opts);
    QX_FUZZ_CHECK(back_indented.has_value() && *back_indented == *back,
                  "the indented text reads back different");
  }
  return 0;
}
