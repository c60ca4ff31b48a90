#pragma once

#include <chrono>

namespace halvek::platform
{
// Address space kept back for the rest of the program while a kit loads. Under a limit on the process's address
// space (ulimit -v), the load's threads could take the last of it, and the framework's own allocations on the
// message thread, which it does not check, would then fail where nothing can tell the user (a crash, not a
// message). So a load holds the reserve, and the first loader to run short of memory gives it back: the rest of
// the program has room to take in what did load and to say what did not. The other loaders, which would take that
// room at once, read on only once the reserve can be taken again with as much room to spare. Without a limit,
// nothing is held and memory never runs short here. Any thread.
void holdMemoryReserve() noexcept;
void releaseMemoryReserve() noexcept;
// Whether the process runs under a limit on its address space.
bool addressSpaceLimited() noexcept;
// Whether the reserve was given back since it was last held (or could not be held under the limit).
bool memoryRanShort() noexcept;
// After memory ran short: takes the reserve again once there is room for it twice over, so that the rest of the
// program keeps room beside it, waiting up to `patience` for what other loaders free; once one loader has waited
// that out, the others try without waiting until memory is back. Returns whether memory is no longer short.
bool retakeMemoryReserve(std::chrono::milliseconds patience = std::chrono::milliseconds(200)) noexcept;
} // namespace halvek::platform
