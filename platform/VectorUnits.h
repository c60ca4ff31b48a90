#pragma once

namespace halvek::platform
{
// Whether the processor runs the vector instructions that hand-written loops use, found once when the program
// starts. Loops chosen by these at run time (unlike HALVEK_WIDE_LOOPS clones, picked by the loader) run in
// sanitizer builds too. False on processors other than x86-64. Any thread.
bool hasAvx2() noexcept;
} // namespace halvek::platform
