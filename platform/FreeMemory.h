#pragma once

namespace halvek::platform
{
// Gives the pages of memory that the heap holds free back to the system, so that what a finished job took for its
// work no longer counts as the process's resident memory. Takes the heap's locks in turn for a few milliseconds:
// never on the audio thread. Any other thread.
void returnFreeMemory() noexcept;

} // namespace halvek::platform
