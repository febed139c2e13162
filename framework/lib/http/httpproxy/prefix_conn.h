// A connection that first hands out bytes read ahead from it (by a buffered reader that
// read a proxy's answer), then reads the connection itself.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/net/conn.h"

namespace qx::http::httpproxy::detail {

class PrefixConn final : public net::Conn {
 public:
  PrefixConn(std::unique_ptr<net::Conn> c, std::string_view prefix)
      : c_(std::move(c)), prefix_(prefix) {}
  Result<size_t> Read(std::span<char> buf) override;
  using net::Conn::Write;
  Result<size_t> Write(std::span<const char> data) override { return c_->Write(data); }
  Error Close() override { return c_->Close(); }
  Error SetReadDeadline(runtime::Time t) override { return c_->SetReadDeadline(t); }
  Error SetWriteDeadline(runtime::Time t) override { return c_->SetWriteDeadline(t); }
  net::Addr LocalAddr() const override { return c_->LocalAddr(); }
  net::Addr RemoteAddr() const override { return c_->RemoteAddr(); }
  bool IsTLS() const override { return c_->IsTLS(); }
  bool InputPending() override { return off_ < prefix_.size() || c_->InputPending(); }

 private:
  std::unique_ptr<net::Conn> c_;
  std::string prefix_;
  size_t off_ = 0;
};

// c itself when nothing was read ahead, else a PrefixConn.
std::unique_ptr<net::Conn> WithPrefix(std::unique_ptr<net::Conn> c, std::string_view prefix);

}  // namespace qx::http::httpproxy::detail
