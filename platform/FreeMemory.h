#pragma once

namespace halvek::platform
{
// Gives the pages of memory that the heap holds free back to the system, so that what a finished job took for its
// work no longer counts as the process's resident memory. Takes the heap's locks in turn for a few milliseconds:
// never on the audio thread. Any other thread.
void returnFreeMemory() noexcept;

// Has every thread that starts allocating from here on share the one heap the process starts with, for a program
// of ours alone (never a plug-in, whose host's heap is the host's). The heap gives back only what lies free inside
// it and at the top of the process's first heap: the threads that read a kit in parallel would each keep a heap of
// their own whose free top (up to twice the largest block given back lately, tens of megabytes) stays resident while
// the kit plays. The audio thread allocates nothing, so it never waits on the one heap's lock. Call it first in main.
void keepOneHeap() noexcept;

} // namespace halvek::platform
