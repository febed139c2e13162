#include "framework/lib/http/multipart.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/lib/http/compress.h"
#include "platform/io/io.h"
#include "tests/testing/matchers.h"

namespace qx::http {
namespace {

using ::qx::testing::IsOk;

Result<MultipartForm> RoundTrip(const MultipartForm& form, std::string* wire) {
  ByteSliceWriter sink(wire);
  Error err = WriteMultipartForm(sink, form, "b");
  if (err) return err;
  io::StringReader src(*wire);
  return ReadMultipartForm(src, "b", static_cast<int64_t>(wire->size()), 1 << 20);
}

// A field or file name is written inside the part's header: quotes and backslashes are
// escaped, and line ends are percent-encoded, so no name can add lines, delimiters or parts.
TEST(Multipart, NamesCannotBreakThePartHeader) {
  MultipartForm form;
  form.AddValue("a\r\n--b\r\nContent-Disposition: form-data\r\n\r\nforged", "v");
  form.AddValue("q\"uote\\d", "w");
  form.AddFile("f\n", FormFile{.filename = "x\r\ny.txt", .content = "data"});
  std::string wire;
  Result<MultipartForm> back = RoundTrip(form, &wire);
  ASSERT_THAT(back, IsOk()) << wire;
  ASSERT_EQ(back->value.size(), 2u) << wire;
  EXPECT_EQ(back->value[0].first,
            "a%0D%0A--b%0D%0AContent-Disposition: form-data%0D%0A%0D%0Aforged");
  EXPECT_EQ(back->value[0].second, std::vector<std::string>{"v"});
  EXPECT_EQ(back->value[1].first, "q\"uote\\d");
  ASSERT_EQ(back->file.size(), 1u);
  EXPECT_EQ(back->file[0].first, "f%0A");
  ASSERT_EQ(back->file[0].second.size(), 1u);
  EXPECT_EQ(back->file[0].second[0].filename, "x%0D%0Ay.txt");
  EXPECT_EQ(back->file[0].second[0].content, "data");
  back->RemoveAll();
}

}  // namespace
}  // namespace qx::http
