#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// What an outside test driver reads of the editor: stable tags on components and the rows of the popup menu
// on show. The program itself never reads these records. Message thread only; the records are unguarded.
namespace halvek::e2e
{
// The component property holding a component's test identifier.
inline const juce::Identifier testIdProperty{"test-id"};

// Sets the component's "test-id" property to id; a component without a component ID takes id as its ID too.
void tagComponent(juce::Component& component, const juce::String& id);

// One row of the popup menu on show: its label (with the labels of its folders before it, joined by "/"), what
// choosing it does, and whether it can be chosen.
struct MenuEntry
{
    juce::String label;
    std::function<void()> action;
    bool enabled = true;
};

// The rows of the popup menu being shown: replaced when a menu opens, cleared when it closes.
std::vector<MenuEntry>& shownMenuEntries();
// The test identifier of the tagged popup row under the mouse; empty when there is none.
juce::String& highlightedMenuRow();
} // namespace halvek::e2e
