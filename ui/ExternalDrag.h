#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace halvek
{
// Drags files out of the program into another application (a host's track, the file manager). Screens hold one and
// tests hand in one that records the drag. Thread contract: message thread only.
class ExternalDrag
{
public:
    virtual ~ExternalDrag() = default;

    // Starts dragging copies of the files from the component, which the mouse is dragging on; false when no drag
    // could start.
    virtual bool dragFiles(const juce::StringArray& files, juce::Component& source) = 0;
};

// The window system's own drag and drop of files.
class SystemExternalDrag : public ExternalDrag
{
public:
    bool dragFiles(const juce::StringArray& files, juce::Component& source) override;
};
} // namespace halvek
