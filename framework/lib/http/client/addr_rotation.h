// The addresses of one host ("a" or "a,b,c") taken in turn by the dials. Internal to the
// client. Safe from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qx::http::detail {

class AddrRotation {
 public:
  explicit AddrRotation(std::string addr) : addr_(std::move(addr)) {}

  // The next address in turn (the only one when there is one).
  std::string Next();
  // How many addresses there are; 1 until the first Next split them.
  size_t Count();

 private:
  std::mutex mu_;
  const std::string addr_;
  std::vector<std::string> addrs_;
  bool split_ = false;
  uint32_t idx_ = 0;
};

}  // namespace qx::http::detail
