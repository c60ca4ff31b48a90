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

// The first component at or below root (depth first) of type T; nullptr when none is.
template <typename T> T* findFirstOf(juce::Component& root)
{
    if (auto* found = dynamic_cast<T*>(&root))
        return found;
    for (auto* child : root.getChildren())
        if (auto* found = findFirstOf<T>(*child))
            return found;
    return nullptr;
}
} // namespace halvek::test
