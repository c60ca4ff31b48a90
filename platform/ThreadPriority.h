#pragma once

// Scheduling priority of the calling thread. Background loaders run below
// normal so that they never compete with audio; the disk read-ahead asks for
// the highest priority the process may take.
namespace halvek::platform
{
enum class ThreadPriority
{
    low,
    belowNormal,
    normal,
    highest
};

// Changes only the calling thread. Returns false when the system refuses (an
// unprivileged process may lower its priority but not raise it); the thread
// then keeps running at its previous priority.
bool setCurrentThreadPriority(ThreadPriority priority);

// The calling thread's niceness as the system reports it (0 is normal).
int currentThreadNiceness();
} // namespace halvek::platform
