#pragma once

namespace halvek::platform
{
// Gives the pages of memory that the heap holds free back to the system, so that what a finished job took for its
// work no longer counts as the process's resident memory. Takes the heap's locks in turn for a few milliseconds:
// never on the audio thread. Any other thread.
void returnFreeMemory() noexcept;

// Fixes the heap's thresholds for the rest of the process, once, so that memory the loading threads free goes back
// to the system as it is freed. glibc otherwise raises both thresholds each time a larger block is freed, and every
// thread's arena then keeps up to 64 MiB free at its top, which returnFreeMemory does not give back: a kit prepared on
// sixteen threads kept 150 MiB so. Blocks up to 32 MiB come from the arenas, as glibc's raised threshold has them, and
// an arena's free top past 1 MiB is given back. Changes no block's contents. The heap is the process's: only programs
// that own their process call it (the standalone, the tools), before a kit loads; a plug-in leaves the heap of its
// host as the host set it. Any thread but the audio thread.
void keepHeapTopsSmall() noexcept;
} // namespace halvek::platform
