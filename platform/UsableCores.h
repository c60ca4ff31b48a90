#pragma once

namespace halvek::platform
{
// The processor cores this process may run on: those of its affinity mask where the system has one (a process
// started on a few cores gets no more threads than it can run at once), else every core the system reports; at
// least 1. Any thread.
int usableCores() noexcept;
} // namespace halvek::platform
