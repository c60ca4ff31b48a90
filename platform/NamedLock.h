#pragma once

#include <string>
#include <string_view>

namespace halvek::platform
{
// A lock shared by every process of the user under one name, held until it is
// released or the holding process ends. Taking it never waits. Each object
// counts its own takes: every successful tryEnter is matched by one exit.
// Backed by flock() on a file in a private folder of the user, so another
// user's process can neither take nor block it.
// Thread contract: one thread at a time (the owner's).
class NamedLock
{
public:
    // The key names the lock file: letters, digits, "_" and "-" only, at most
    // 200 characters; any other key gives a lock that can never be taken.
    explicit NamedLock(std::string key);
    // Releases the lock when it is held.
    ~NamedLock();

    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // True when this object holds the lock afterwards (counted).
    bool tryEnter();
    // Undoes one successful tryEnter; nothing when the lock is not held.
    void exit();
    bool isHeld() const { return count > 0; }

    // "$XDG_RUNTIME_DIR/halvek-locks", or "halvek-locks" in the user's cache
    // folder when no runtime folder is set. Empty when neither is known.
    static std::string folder();

private:
    std::string key;
    int descriptor = -1;
    int count = 0;
};
} // namespace halvek::platform
