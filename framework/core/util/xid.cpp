#include "framework/core/util/xid.h"

#include <errno.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>

#include "framework/core/util/md5.h"
#include "platform/runtime/time.h"

namespace qx::util {

namespace {

// Fills b with random bytes from the kernel; the crypto library's generator only when the
// kernel has no getrandom. The first id is made at start, where loading the crypto library
// would cost more than the id itself.
void RandomBytes(uint8_t* b, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::getrandom(b + got, n - got, 0);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r < 0 && errno != EINTR) {
      RAND_bytes(b + got, static_cast<int>(n - got));
      return;
    }
  }
}

std::array<uint8_t, 3> MachineID() {
  std::string id;
  std::ifstream in("/etc/machine-id");
  std::getline(in, id);
  if (id.empty()) {
    char host[256] = {};
    if (::gethostname(host, sizeof(host) - 1) == 0) id = host;
  }
  std::array<uint8_t, 3> out{};
  if (id.empty()) {
    RandomBytes(out.data(), out.size());
    return out;
  }
  const std::array<uint8_t, 16> md = MD5Sum(id);
  out = {md[0], md[1], md[2]};
  return out;
}

uint32_t RandomStart() {
  uint8_t b[3] = {};
  RandomBytes(b, sizeof(b));
  return (uint32_t{b[0]} << 16) | (uint32_t{b[1]} << 8) | b[2];
}

// The process id, read once instead of a system call per id; a forked child reads its own
// before it makes its first id.
std::atomic<uint32_t> g_pid{0};

void RefreshPid() { g_pid.store(static_cast<uint32_t>(::getpid()), std::memory_order_relaxed); }

struct Generator {
  Generator() {
    RefreshPid();
    pthread_atfork(nullptr, nullptr, RefreshPid);
  }
  std::array<uint8_t, 3> machine = MachineID();
  std::atomic<uint32_t> counter{RandomStart()};
};

Generator& TheGenerator() {
  static Generator* g = new Generator();  // process-wide, made on first use
  return *g;
}

void EncodeInto(const std::array<uint8_t, 12>& id, char* d) {
  static constexpr char kEnc[] = "0123456789abcdefghijklmnopqrstuv";
  d[19] = kEnc[(id[11] << 4) & 0x1F];
  d[18] = kEnc[(id[11] >> 1) & 0x1F];
  d[17] = kEnc[(id[11] >> 6) | ((id[10] << 2) & 0x1F)];
  d[16] = kEnc[id[10] >> 3];
  d[15] = kEnc[id[9] & 0x1F];
  d[14] = kEnc[(id[9] >> 5) | ((id[8] << 3) & 0x1F)];
  d[13] = kEnc[(id[8] >> 2) & 0x1F];
  d[12] = kEnc[(id[8] >> 7) | ((id[7] << 1) & 0x1F)];
  d[11] = kEnc[(id[7] >> 4) | ((id[6] << 4) & 0x1F)];
  d[10] = kEnc[(id[6] >> 1) & 0x1F];
  d[9] = kEnc[(id[6] >> 6) | ((id[5] << 2) & 0x1F)];
  d[8] = kEnc[id[5] >> 3];
  d[7] = kEnc[id[4] & 0x1F];
  d[6] = kEnc[(id[4] >> 5) | ((id[3] << 3) & 0x1F)];
  d[5] = kEnc[(id[3] >> 2) & 0x1F];
  d[4] = kEnc[(id[3] >> 7) | ((id[2] << 1) & 0x1F)];
  d[3] = kEnc[(id[2] >> 4) | ((id[1] << 4) & 0x1F)];
  d[2] = kEnc[(id[1] >> 1) & 0x1F];
  d[1] = kEnc[(id[1] >> 6) | ((id[0] << 2) & 0x1F)];
  d[0] = kEnc[id[0] >> 3];
}

std::array<uint8_t, 12> NewID() {
  Generator& g = TheGenerator();
  const uint32_t secs = static_cast<uint32_t>(runtime::WallNowUnixSeconds());
  const uint32_t pid = g_pid.load(std::memory_order_relaxed);
  const uint32_t n = g.counter.fetch_add(1, std::memory_order_relaxed);
  std::array<uint8_t, 12> id = {static_cast<uint8_t>(secs >> 24),
                                static_cast<uint8_t>(secs >> 16),
                                static_cast<uint8_t>(secs >> 8),
                                static_cast<uint8_t>(secs),
                                g.machine[0],
                                g.machine[1],
                                g.machine[2],
                                static_cast<uint8_t>(pid >> 8),
                                static_cast<uint8_t>(pid),
                                static_cast<uint8_t>(n >> 16),
                                static_cast<uint8_t>(n >> 8),
                                static_cast<uint8_t>(n)};
  return id;
}

}  // namespace

std::string EncodeXID(const std::array<uint8_t, 12>& id) {
  std::string d(kXIDLength, '0');
  EncodeInto(id, d.data());
  return d;
}

std::string GetUUID() { return EncodeXID(NewID()); }

void AppendUUID(std::string& out) {
  char d[kXIDLength];
  EncodeInto(NewID(), d);
  out.append(d, kXIDLength);
}

}  // namespace qx::util
