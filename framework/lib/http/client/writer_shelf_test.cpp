#include "framework/lib/http/client/writer_shelf.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/lib/http/compress.h"
#include "platform/runtime/runtime.h"
#include "tests/testing/in_runtime.h"
#include "tests/testing/matchers.h"

namespace qx::http::detail {
namespace {

using ::qx::testing::IsOk;

// A writer comes back for the next exchange of its processor, laid over the new connection
// and without what a failed write left in it; threads off the runtime do not get it.
TEST(WriterShelfTest, LendsTheProcessorsIdleWriterEmptied) {
  WriterShelf shelf(512);
  std::string first, second;
  ByteSliceWriter to_first(&first), to_second(&second);
  testing::InRuntime(
      [&] {
        const int proc = runtime::ProcessorIndex();
        std::unique_ptr<bufio::Writer> w = shelf.Take(proc, &to_first);
        bufio::Writer* lent = w.get();
        ASSERT_TRUE(w->Write(std::string_view("left over")));
        shelf.Give(proc, std::move(w));

        // The shared shelf of other threads is empty: a writer of its own.
        std::unique_ptr<bufio::Writer> other = shelf.Take(-1, &to_second);
        EXPECT_NE(other.get(), lent);

        std::unique_ptr<bufio::Writer> again = shelf.Take(proc, &to_second);
        EXPECT_EQ(again.get(), lent);
        EXPECT_EQ(again->Buffered(), 0u);
        ASSERT_TRUE(again->Write(std::string_view("GET / HTTP/1.1\r\n\r\n")));
        EXPECT_THAT(again->Flush(), IsOk());
        shelf.Give(proc, std::move(again));
        shelf.Give(-1, std::move(other));
      },
      1);
  EXPECT_EQ(first, "");
  EXPECT_EQ(second, "GET / HTTP/1.1\r\n\r\n");
}

}  // namespace
}  // namespace qx::http::detail
