#include "framework/lib/statsd/packer.h"

#include "framework/lib/statsd/host.h"

namespace qx::statsd {

Packer::Packer(std::string_view prefix, std::string_view terminator)
    : prefix_(prefix), terminator_(terminator), host_(HostName()) {}

void Packer::Add(std::string_view line) {
  line_.assign(prefix_);
  AppendReplacingHost(line_, line, host_);
  const size_t n = line_.size();
  if (running_ + n + 1 > kPacketLimit) {
    CloseOpen();
    open_ = line_;
    running_ = n;
    lines_ = 1;
    return;
  }
  if (lines_ > 0) open_.push_back('\n');
  open_.append(line_);
  running_ += n + 1;
  ++lines_;
}

void Packer::AddEvents(const EventTable& events) {
  std::vector<std::string> lines;
  for (const auto& [key, e] : events) {
    lines.clear();
    e->AppendStats(lines);
    for (const std::string& line : lines) Add(line);
  }
}

void Packer::CloseOpen() {
  if (lines_ == 0) return;
  open_.append(terminator_);
  packets_.push_back(std::move(open_));
  open_.clear();
  running_ = 0;
  lines_ = 0;
}

std::deque<std::string> Packer::Take() {
  CloseOpen();
  std::deque<std::string> out;
  out.swap(packets_);
  return out;
}

}  // namespace qx::statsd
