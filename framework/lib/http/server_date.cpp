#include "framework/lib/http/server_date.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "framework/lib/http/conv.h"

namespace qx::http {
namespace {

// The text is refreshed by whichever reader first sees a new second (no background task is
// needed for it): the new text is written into the next of a few slots and then published by
// index, so readers never see a slot while it is written. A slot's text is always 29 bytes and
// is kept in atomic words, so a reader that is very slow to copy sees at worst a text from a
// later second, never undefined behaviour.
constexpr int kSlots = 4;
constexpr size_t kDateLen = 29;

struct Slot {
  std::atomic<uint64_t> words[4];
};

Slot g_slots[kSlots];
std::atomic<int64_t> g_second{-1};  // the second of the published text
std::atomic<int> g_index{0};
std::atomic<bool> g_refreshing{false};

int64_t CoarseNowSeconds() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return ts.tv_sec;
}

void Refresh(int64_t sec) {
  bool expected = false;
  if (!g_refreshing.compare_exchange_strong(expected, true, std::memory_order_acquire)) return;
  if (g_second.load(std::memory_order_relaxed) != sec) {
    std::string text;
    text.reserve(32);
    AppendHTTPDate(text, Time(std::chrono::seconds(sec)));
    char buf[32] = {};
    std::memcpy(buf, text.data(), std::min(text.size(), sizeof(buf)));
    int next = (g_index.load(std::memory_order_relaxed) + 1) % kSlots;
    for (int i = 0; i < 4; ++i) {
      uint64_t w;
      std::memcpy(&w, buf + 8 * i, 8);
      g_slots[next].words[i].store(w, std::memory_order_relaxed);
    }
    g_index.store(next, std::memory_order_release);
    g_second.store(sec, std::memory_order_release);
  }
  g_refreshing.store(false, std::memory_order_release);
}

}  // namespace

void AppendServerDate(std::string& dst) {
  const int64_t sec = CoarseNowSeconds();
  if (g_second.load(std::memory_order_acquire) != sec) Refresh(sec);
  if (g_second.load(std::memory_order_acquire) < 0) {
    // Another task is writing the very first text: format our own.
    AppendHTTPDate(dst, Time(std::chrono::seconds(sec)));
    return;
  }
  const Slot& s = g_slots[g_index.load(std::memory_order_acquire)];
  char buf[32];
  for (int i = 0; i < 4; ++i) {
    uint64_t w = s.words[i].load(std::memory_order_relaxed);
    std::memcpy(buf + 8 * i, &w, 8);
  }
  dst.append(buf, kDateLen);
}

}  // namespace qx::http
