#include "platform/runtime/stack.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/runtime/poll.h"
#include "platform/runtime/processor.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/wait_group.h"

namespace qx::runtime::detail {
namespace {

size_t Page() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// The guard page of the stack the death tests below run on, for their SIGSEGV handler.
char* g_guard = nullptr;

// Ends the process with 42 when the fault was in g_guard's page, with 43 when elsewhere.
void OnSegv(int, siginfo_t* info, void*) {
  char* addr = static_cast<char*>(info->si_addr);
  _exit(g_guard && addr >= g_guard && addr < g_guard + Page() ? 42 : 43);
}

// Reports faults to OnSegv, on a signal stack of its own (the faulting one is used up).
void CatchSegv() {
  static std::vector<char> alt(64 * 1024);
  stack_t ss{};
  ss.ss_sp = alt.data();
  ss.ss_size = alt.size();
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_sigaction = OnSegv;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigaction(SIGSEGV, &sa, nullptr);
  sigaction(SIGBUS, &sa, nullptr);
}

// Recurses until its frame lies below `floor`, 512 bytes a frame; returns the lowest frame
// address reached.
__attribute__((noinline)) uintptr_t Descend(uintptr_t floor) {
  volatile char frame[512];
  frame[0] = 1;
  const auto here = reinterpret_cast<uintptr_t>(&frame[0]);
  if (here < floor) return here;
  const uintptr_t lowest = Descend(floor);
  frame[sizeof frame - 1] = frame[0];  // keeps the frame (and the call) from being folded away
  return lowest;
}

// Both kinds of guard page trap a write, and neither takes the pages around it.
TEST(StackDeathTest, AGuardPageOfEitherKindTrapsAWrite) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (GuardKind kind : {GuardKind::kMarker, GuardKind::kProtect}) {
    SCOPED_TRACE(kind == GuardKind::kMarker ? "marker" : "protected page");
    const size_t page = Page();
    void* p = mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    char* base = static_cast<char*>(p);
    char* guard = base + page;
    Result<GuardKind> made = InstallGuards(&guard, 1, kind);
    ASSERT_TRUE(made.has_value()) << made.error().Message();
    // Markers fall back to protected pages only where the kernel has none.
    if (kind == GuardKind::kProtect) {
      EXPECT_EQ(*made, GuardKind::kProtect);
    }
    base[page - 1] = 1;
    guard[page] = 1;
    EXPECT_EXIT(
        {
          g_guard = guard;
          CatchSegv();
          *static_cast<volatile char*>(guard + page / 2) = 1;
          _exit(0);
        },
        ::testing::ExitedWithCode(42), "");
    munmap(base, 3 * page);
  }
}

// A task may use nearly all of its stack, and park and resume down there, while a task that
// keeps calling runs into its stack's guard page instead of into the memory below.
TEST(StackDeathTest, ADeepTaskFitsAndAnOverflowHitsTheGuard) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SetProcessors(2);
  uintptr_t lowest = 0, top = 0;
  std::string got;
  runtime::Run([&] {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    Result<PollFd> reader = PollFd::Open(fds[0]);
    ASSERT_TRUE(reader.has_value());
    WaitGroup done;
    done.Add(1);
    Spawn([&] {
      const Stack& s = CurrentTask()->stack;
      top = reinterpret_cast<uintptr_t>(s.top());
      // Three quarters down, then a read that has to wait for the other task's write.
      struct Deep {
        static uintptr_t At(uintptr_t floor, PollFd& fd, std::string& got) {
          volatile char frame[512];
          frame[0] = 1;
          const auto here = reinterpret_cast<uintptr_t>(&frame[0]);
          if (here < floor) {
            char buf[16];
            Result<size_t> n = fd.Read(buf, kNoDeadline);
            if (n.has_value()) got.assign(buf, *n);
            return here;
          }
          const uintptr_t l = At(floor, fd, got);
          frame[sizeof frame - 1] = frame[0];
          return l;
        }
      };
      lowest = Deep::At(top - s.size * 3 / 4, *reader, got);
      done.Done();
    });
    Spawn([&] { ASSERT_EQ(write(fds[1], "deep", 4), 4); });
    done.Wait();
    close(fds[1]);
  });
  EXPECT_LT(lowest, top - StackSize() * 3 / 4);
  EXPECT_EQ(got, "deep");

  EXPECT_EXIT(
      {
        SetProcessors(1);
        runtime::Run([] {
          WaitGroup never;  // the process ends in the task
          never.Add(1);
          Spawn([] {
            g_guard = CurrentTask()->stack.bottom - Page();
            CatchSegv();
            Descend(0);
            _exit(0);
          });
          never.Wait();
        });
        _exit(1);
      },
      ::testing::ExitedWithCode(42), "");
}

// Stacks handed out across several groups are distinct, and each comes with its top page in
// memory already, where the kernel puts pages in memory by one call as the pool asks it to.
TEST(StackTest, StacksOfSeveralGroupsComeWithTheirTopsInMemory) {
  void* probe = mmap(nullptr, Page(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(probe, MAP_FAILED);
  iovec one{probe, Page()};
  constexpr int kSelf = -10000;  // the calling process, for process_madvise
  const bool populates = syscall(SYS_process_madvise, kSelf, &one, 1, MADV_POPULATE_WRITE, 0) ==
                         static_cast<long>(Page());
  munmap(probe, Page());
  if (!populates) GTEST_SKIP() << "the kernel puts no pages in memory by process_madvise";

  std::vector<Stack> taken;
  std::set<char*> tops;
  for (int i = 0; i < 150; ++i) {  // past two groups, whatever the pool held before
    const Stack s = AcquireStack();
    taken.push_back(s);
    EXPECT_TRUE(tops.insert(s.top()).second) << "stack " << i << " handed out twice";
    unsigned char resident = 0;
    ASSERT_EQ(mincore(s.top() - Page(), Page(), &resident), 0);
    EXPECT_EQ(resident & 1, 1) << "top page of stack " << i << " not in memory";
  }
  for (const Stack& s : taken) ReleaseStack(s);
}

}  // namespace
}  // namespace qx::runtime::detail
