#include "domain/response_parts.h"

#include <gtest/gtest.h>

namespace qx::domain {
namespace {

constexpr ResponseParts kNone = ResponseParts::None();
constexpr ResponseParts kAll = ResponseParts::All();
constexpr ResponseParts kHeader{
    .header = true, .body = false, .body_json = false, .body_length = false};
constexpr ResponseParts kBody{
    .header = false, .body = true, .body_json = false, .body_length = false};
constexpr ResponseParts kJSON{
    .header = false, .body = false, .body_json = true, .body_length = false};
constexpr ResponseParts kLength{
    .header = false, .body = false, .body_json = false, .body_length = true};

TEST(ResponsePartsTest, WhatAPathReads) {
  struct Case {
    std::string_view path;
    ResponseParts want;
  };
  for (const Case& c : {
           Case{"user_id", kNone},  // the worker's context only
           Case{"_ctxs.response.body", kNone},
           Case{"_ctx.elapsed", kNone},
           Case{"_ctx.response.status", kNone},
           Case{"_ctx.response.body_length", kLength},  // the decoded length: the body is kept
           Case{"_ctx.response.header.Content-Type", kHeader},
           Case{"_ctx.response.header", kHeader},
           Case{"_ctx.response.body", kBody},
           Case{"_ctx.response.body.x", kBody},  // the error names the text: the body is read
           Case{"_ctx.response.body_json.hits.total", kJSON},
           Case{"_ctx.response.body_json", kJSON},
           // Whole parts, and shapes nobody fills, read everything.
           Case{"_ctx", kAll},
           Case{"_ctx.response", kAll},
           Case{"_ctx.", kAll},
           Case{"_ctx.response.gte", kAll},
           Case{"_ctx.other", kAll},
       }) {
    EXPECT_TRUE(PartsReadBy(c.path) == c.want) << c.path;
  }
  // Which parts need the body kept, not only counted.
  EXPECT_FALSE(kNone.ReadsBody());
  EXPECT_FALSE(kHeader.ReadsBody());
  EXPECT_TRUE(kBody.ReadsBody());
  EXPECT_TRUE(kJSON.ReadsBody());
  EXPECT_TRUE(kLength.ReadsBody());
}

}  // namespace
}  // namespace qx::domain
