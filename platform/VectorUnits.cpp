#include "platform/VectorUnits.h"

namespace halvek::platform
{
namespace
{
bool probeAvx2() noexcept
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

const bool avx2 = probeAvx2();
} // namespace

bool hasAvx2() noexcept
{
    return avx2;
}
} // namespace halvek::platform
