// gmock matchers for qx::Error and qx::Result<T>.
//
//   EXPECT_THAT(conn.Close(), IsOk());
//   EXPECT_THAT(Dial(addr), ErrorIs(net::kErrTimeout));     // the sentinel, or wrapping it
//   EXPECT_THAT(Parse("x"), HasErrorText("bad input \"x\""));
//
// Each accepts an Error (no error means success) or a Result<T> (a value means success).
// - IsOk(): no error.
// - ErrorIs(target): the error is `target` or has it in its cause chain, by identity (qx::Is).
// - HasErrorText(text): an error whose whole message is exactly `text`.
// A mismatch explains itself with the actual error's message.
#pragma once

#include <gmock/gmock.h>

#include <ostream>
#include <string>
#include <utility>

#include "platform/base/error.h"
#include "platform/base/result.h"

namespace qx::testing {
namespace detail {

inline Error ErrorOf(const Error& err) { return err; }
template <class T>
Error ErrorOf(const Result<T>& result) {
  return result.error();
}

inline void Explain(const Error& err, ::testing::MatchResultListener* listener) {
  if (err) {
    *listener << "which is the error \"" << err.Message() << "\"";
  } else {
    *listener << "which is no error";
  }
}

class IsOkMatcher {
 public:
  template <class T>
  bool MatchAndExplain(const T& actual, ::testing::MatchResultListener* listener) const {
    Error err = ErrorOf(actual);
    Explain(err, listener);
    return !err;
  }
  void DescribeTo(std::ostream* os) const { *os << "is no error"; }
  void DescribeNegationTo(std::ostream* os) const { *os << "is an error"; }
};

class ErrorIsMatcher {
 public:
  explicit ErrorIsMatcher(Error target) : target_(std::move(target)) {}
  template <class T>
  bool MatchAndExplain(const T& actual, ::testing::MatchResultListener* listener) const {
    Error err = ErrorOf(actual);
    Explain(err, listener);
    return Is(err, target_);
  }
  void DescribeTo(std::ostream* os) const {
    *os << "is or wraps the error \"" << target_.Message() << "\"";
  }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "neither is nor wraps the error \"" << target_.Message() << "\"";
  }

 private:
  Error target_;
};

class HasErrorTextMatcher {
 public:
  explicit HasErrorTextMatcher(std::string text) : text_(std::move(text)) {}
  template <class T>
  bool MatchAndExplain(const T& actual, ::testing::MatchResultListener* listener) const {
    Error err = ErrorOf(actual);
    Explain(err, listener);
    return err && err.Message() == text_;
  }
  void DescribeTo(std::ostream* os) const { *os << "is the error text \"" << text_ << "\""; }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "is not the error text \"" << text_ << "\"";
  }

 private:
  std::string text_;
};

}  // namespace detail

inline ::testing::PolymorphicMatcher<detail::IsOkMatcher> IsOk() {
  return ::testing::MakePolymorphicMatcher(detail::IsOkMatcher());
}

inline ::testing::PolymorphicMatcher<detail::ErrorIsMatcher> ErrorIs(Error target) {
  return ::testing::MakePolymorphicMatcher(detail::ErrorIsMatcher(std::move(target)));
}

inline ::testing::PolymorphicMatcher<detail::HasErrorTextMatcher> HasErrorText(std::string text) {
  return ::testing::MakePolymorphicMatcher(detail::HasErrorTextMatcher(std::move(text)));
}

}  // namespace qx::testing
