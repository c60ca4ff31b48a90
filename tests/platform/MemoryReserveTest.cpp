// The address space a kit load keeps back for the rest of the program: it counts against a limit while held, is
// room again once given back, marks memory as run short until the next hold, and is nothing without a limit.
#include "platform/MemoryReserve.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvek::test
{
namespace
{
std::size_t addressSpaceInUse()
{
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

bool canMap(std::size_t bytes)
{
    void* block = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED)
        return false;
    ::munmap(block, bytes);
    return true;
}

// Each step of the child that went wrong sets a bit of its exit status (some steps share one).
int walkUnderALimit()
{
    constexpr std::size_t mb = std::size_t{1} << 20;
    int wrong = 0;
    platform::holdMemoryReserve(); // no limit yet: nothing held, nothing short
    wrong |= platform::memoryRanShort() ? 1 : 0;
    platform::releaseMemoryReserve();
    wrong |= platform::memoryRanShort() ? 2 : 0;

    const rlimit limit{addressSpaceInUse() + 160 * mb, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
        return 255;
    platform::holdMemoryReserve();
    wrong |= platform::memoryRanShort() ? 4 : 0;
    wrong |= canMap(130 * mb) ? 8 : 0; // the reserve takes its share of the limit
    platform::releaseMemoryReserve();
    wrong |= platform::memoryRanShort() ? 0 : 16;
    void* taken = ::mmap(nullptr, 130 * mb, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    wrong |= taken == MAP_FAILED ? 32 : 0; // given back, it is room again
    platform::holdMemoryReserve();         // no room for it now
    wrong |= platform::memoryRanShort() ? 0 : 64;
    if (taken != MAP_FAILED)
        ::munmap(taken, 130 * mb);
    platform::holdMemoryReserve(); // room again: the next load holds it
    wrong |= platform::memoryRanShort() ? 4 : 0;
    return wrong;
}
} // namespace

TEST(MemoryReserve, CountsAgainstALimitWhileHeldAndMarksMemoryShortOnceGivenBack)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "address space limits and sanitizers do not mix";
#endif
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(walkUnderALimit());
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "steps that went wrong (bits): " << WEXITSTATUS(status);
}
} // namespace halvek::test
