#pragma once

#include "ui/TestHooks.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace halvek::test
{
// The first component at or below root (depth first) whose test identifier is id; nullptr when none is.
inline juce::Component* findTagged(juce::Component& root, const juce::String& id)
{
    if (root.getProperties()[e2e::testIdProperty].toString() == id)
        return &root;
    for (auto* child : root.getChildren())
        if (auto* found = findTagged(*child, id))
            return found;
    return nullptr;
}
} // namespace halvek::test
