#pragma once

#include <functional>

// The live state of the Windows (logo) keys, which some controls read beside the modifier flags of a mouse
// event. Message thread only.
namespace halvek::platform
{
// True while a Windows key, left or right, is held. Nothing reports these keys to the program here, so the
// answer is false unless a reader is installed.
bool windowsKeyDown();

// Installs the reader that windowsKeyDown asks (an empty one restores the default) and returns the one it
// replaces, so that a test can play a held key and put the old reader back.
std::function<bool()> setWindowsKeyReader(std::function<bool()> reader);
} // namespace halvek::platform
