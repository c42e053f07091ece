#include "transport/ServerThread.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace quor::transport {
namespace {

// Counts the resident pages of [from, to).
std::size_t ResidentPages(std::uintptr_t from, std::uintptr_t to) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> map((to - from) / page);
  if (::mincore(reinterpret_cast<void*>(from), to - from, map.data()) != 0) return ~std::size_t{0};
  std::size_t resident = 0;
  for (const unsigned char entry : map) resident += entry & 1;
  return resident;
}

// Writes a pattern into 256 KiB of stack below the caller and reports the
// lowest address it wrote. alloca, not an array: a sanitizer may move fixed
// locals off the stack, never an alloca.
__attribute__((noinline)) std::uintptr_t TouchDeepStack() {
  constexpr std::size_t kDepth = 256 * 1024;
  auto* deep = static_cast<volatile unsigned char*>(__builtin_alloca(kDepth));
  for (std::size_t i = 0; i < kDepth; i += 512) deep[i] = static_cast<unsigned char>(i);
  return reinterpret_cast<std::uintptr_t>(deep);
}

// The recursion result depends on every frame's value, so a frame whose page
// had been taken from under it would give the wrong sum.
__attribute__((noinline)) int SumDown(int depth) {
  volatile int mine = depth;
  return depth == 0 ? 0 : mine + SumDown(depth - 1);
}

TEST(ServerThread, IdleThreadGivesBackTheStackItsDeepestCallTouched) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  std::size_t residentBefore = 0;
  std::size_t residentAfter = 0;
  int sumAfter = -1;
  ServerThread thread;
  thread.Start([&] {
    const std::uintptr_t low = TouchDeepStack() & ~(page - 1);
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    // The part well below this frame, clear of the frames still in use.
    const std::uintptr_t high = (here - 16 * 1024) & ~(page - 1);
    residentBefore = ResidentPages(low, high);
    ReleaseUnusedStack();
    residentAfter = ResidentPages(low, high);
    // The stack still works, and pages given back come back on use.
    sumAfter = SumDown(1000);
  });
  thread.Join();
  EXPECT_GT(residentBefore, 50u);
  EXPECT_EQ(residentAfter, 0u);
  EXPECT_EQ(sumAfter, 1000 * 1001 / 2);
}

}  // namespace
}  // namespace quor::transport
