#pragma once

#include "processor/DrumProcessor.h"

#include <juce_core/juce_core.h>

namespace halvek::test
{
// The processor's diagnostic lines so far, after draining what is queued.
inline juce::StringArray logLines(drums::DrumProcessor& p)
{
    p.diagnostics().drain();
    juce::StringArray lines;
    for (const auto& line : p.diagnostics().getHistory())
        lines.add(line);
    return lines;
}

inline int countContaining(const juce::StringArray& lines, const juce::String& text)
{
    int n = 0;
    for (const auto& l : lines)
        n += l.contains(text) ? 1 : 0;
    return n;
}
} // namespace halvek::test
