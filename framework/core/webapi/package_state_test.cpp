#include <gtest/gtest.h>

#include <string>

#include "framework/core/webapi/gzip_pools.h"
#include "framework/core/webapi/interceptor.h"
#include "framework/core/webapi/router.h"
#include "framework/core/webapi/settings.h"
#include "framework/core/webapi/websocket_hub.h"
#include "framework/lib/http/compress.h"
#include "platform/base/error.h"
#include "tests/testing/matchers.h"

namespace qx::webapi {
namespace {

using ::qx::testing::IsOk;

TEST(Router, NewTurnsEverySwitchOnOverTheMultiplexer) {
  auto mux = std::make_shared<ServeMux>();
  int served = 0;
  mux->Handle("/x", [&](ResponseWriter&, Request&) { ++served; });
  std::shared_ptr<Router> r = New(mux);
  EXPECT_TRUE(r->RedirectTrailingSlash);
  EXPECT_TRUE(r->ResolveConflict);
  EXPECT_TRUE(r->RedirectFixedPath);
  EXPECT_TRUE(r->HandleMethodNotAllowed);
  EXPECT_TRUE(r->HandleOPTIONS);
  EXPECT_TRUE(r->hashRoute.empty());
  EXPECT_TRUE(r->trees.empty());
  EXPECT_FALSE(r->NotFound);
  EXPECT_FALSE(r->PanicHandler);
  ASSERT_EQ(r->mux, mux);
  const RequestHandler* h = r->mux->Find("/x");
  ASSERT_NE(h, nullptr);
  ResponseRecorder rec;
  auto req = Request::New("GET", "/x");
  (*h)(rec, *req);
  EXPECT_EQ(served, 1);
  EXPECT_EQ(r->mux->Find("/x/"), nullptr);
}

TEST(PackageState, MadeAtStartUpAndEmpty) {
  RegisterPackageRoutes();
  Router& r = DefaultRouter();
  EXPECT_EQ(&r, &DefaultRouter());
  EXPECT_TRUE(r.HandleOPTIONS);
  ASSERT_NE(r.mux, nullptr);
  EXPECT_TRUE(Interceptors().Interceptors.empty());
  EXPECT_EQ(&Interceptors(), &Interceptors());

  Hub& hub = WebsocketHub();
  EXPECT_EQ(&hub, &WebsocketHub());
  EXPECT_EQ(hub.broadcast.Cap(), 5u);
  EXPECT_EQ(hub.registering.Cap(), 0u);
  EXPECT_EQ(hub.unregistering.Cap(), 0u);
  EXPECT_TRUE(hub.connections.empty() && hub.sessions.empty() && hub.handlers.empty() &&
              hub.usage.empty());
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(hub.broadcast.TrySend("m"));
  EXPECT_FALSE(hub.broadcast.TrySend("sixth"));
  EXPECT_FALSE(hub.registering.TrySend(nullptr));  // no room: only a waiting receiver takes it
  while (hub.broadcast.TryRecv()) {
  }
}

TEST(GzipPools, TenPoolsByLevel) {
  for (int level = 1; level <= 9; ++level) {
    EXPECT_EQ(GzipPoolIndex(level), level - 1);
    EXPECT_EQ(GzipPoolLevel(level - 1), level);
  }
  EXPECT_EQ(GzipPoolIndex(-1), 9);
  EXPECT_EQ(GzipPoolLevel(9), -1);
  for (int level : {0, -2, 10}) EXPECT_EQ(GzipPoolIndex(level), -1) << level;
  EXPECT_THROW(AcquireGzipWriter(10), Panic);
  EXPECT_THROW(AcquireGzipWriter(-1), Panic);

  const std::string text(20000, 'a');
  for (int index : {0, 9}) {
    SCOPED_TRACE(index);
    std::unique_ptr<http::stackless::Writer> w = AcquireGzipWriter(index);
    ASSERT_NE(w, nullptr);
    std::string out;
    http::ByteSliceWriter sink(&out);
    w->Reset(&sink);
    ASSERT_TRUE(w->Write(text));
    ASSERT_THAT(w->Close(), IsOk());
    std::string back;
    ASSERT_THAT(http::AppendGunzipBytes(back, out), IsOk());
    EXPECT_EQ(back, text);
    // Given back, the same writer serves the next taker of that pool, writing nowhere until
    // it is given a target.
    http::stackless::Writer* raw = w.get();
    ReleaseGzipWriter(index, std::move(w));
    std::unique_ptr<http::stackless::Writer> again = AcquireGzipWriter(index);
    EXPECT_EQ(again.get(), raw);
    ASSERT_TRUE(again->Write("x"));
    EXPECT_THAT(again->Close(), IsOk());
    ReleaseGzipWriter(index, std::move(again));
  }
}

}  // namespace
}  // namespace qx::webapi
