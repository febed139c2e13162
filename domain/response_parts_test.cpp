#include "domain/response_parts.h"

#include <gtest/gtest.h>

namespace qx::domain {
namespace {

constexpr ResponseParts kNone = ResponseParts::None();
constexpr ResponseParts kAll = ResponseParts::All();
constexpr ResponseParts kHeader{true, false, false};
constexpr ResponseParts kBody{false, true, false};
constexpr ResponseParts kJSON{false, false, true};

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
           Case{"_ctx.response.body_length", kNone},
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
}

}  // namespace
}  // namespace qx::domain
