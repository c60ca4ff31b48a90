#pragma once

#include "platform/Shell.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace halvek
{
// Opens a folder, a file or a web address through the process's shell and, when nothing opened it, says why in a
// dialog over the dialog host of `near` (no program to open it, with the path or address), also when the opener
// fails after the call returned and `near` is still there. Without a component the reason is dropped. Returns
// what is known at once. Message thread only.
platform::Opening showFolder(juce::Component* near, const juce::File& folder);
platform::Opening openFile(juce::Component* near, const juce::File& file);
platform::Opening openAddress(juce::Component* near, const juce::URL& address);

// The dialog for an opening that did not happen, over the dialog host of `near`; nothing when it opened.
void tellNotOpened(juce::Component* near, const platform::Opening& opening);
// What a shell tells when nothing opened, as that dialog over `near` while it lives.
platform::Shell::NotOpened tellingNear(juce::Component* near);
} // namespace halvek
