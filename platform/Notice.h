#pragma once

#include <juce_core/juce_core.h>

namespace halvek
{
// One thing to tell the user, reported to the processor's MessageCenter.
struct Notice
{
    // Importance 0...3, higher first; 3 must reach the user.
    int kind = 0;
    // Lower case with hyphens, often with a kit or key appended ("kit-missing");
    // two pending notices never share an id.
    juce::String id;
    juce::String title;
    juce::String text;
    // How long "seen" lasts: 0 not remembered, 1 this instance, 2 this process,
    // 3 for good (the notices file).
    int seenScope = 0;
};
} // namespace halvek
