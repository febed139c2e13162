// Packing statsd lines into packets.
//
//   Packer p(prefix, "\n");               // TCP: every packet ends with "\n"; UDP: ""
//   for (line : event.Stats()) p.Add(line);
//   std::deque<std::string> packets = p.Take();
//
// Each full line is the prefix, then the line with its first "%HOST%" replaced by the host
// name. Lines are joined by "\n". A line goes into the open packet while the packet's running
// length (each line counting its length plus one) stays within kPacketLimit; otherwise the
// open packet is closed and the line starts the next one. So the first packet holds at most
// 511 bytes of lines, later ones at most 512, and a longer line travels alone. The terminator
// is appended to every packet after its last line.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "framework/lib/statsd/event/event.h"

namespace qx::statsd {

inline constexpr size_t kPacketLimit = 512;

// Events by merge key (the kind's name, "|" and the metric name), in key order.
using EventTable = std::map<std::string, std::unique_ptr<event::Event>, std::less<>>;

class Packer {
 public:
  Packer(std::string_view prefix, std::string_view terminator);

  void Add(std::string_view line);
  // Every line of every event, in table order.
  void AddEvents(const EventTable& events);
  // The packets made so far, the open one included; the packer starts over.
  std::deque<std::string> Take();

 private:
  void CloseOpen();

  std::string prefix_;
  std::string terminator_;
  std::string host_;
  std::string open_;    // the lines of the open packet, joined
  size_t running_ = 0;  // its running length
  size_t lines_ = 0;    // lines in it
  std::string line_;    // scratch for one full line
  std::deque<std::string> packets_;
};

}  // namespace qx::statsd
