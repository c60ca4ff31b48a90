/*
 * Passes a non-empty list to JUCE's external drag; the false argument forbids moving the
 * originals.
 */
#include "ui/ExternalDrag.h"

namespace halvek
{
bool SystemExternalDrag::dragFiles(const juce::StringArray& files, juce::Component& source)
{
    if (files.isEmpty())
        return false;
    return juce::DragAndDropContainer::performExternalDragDropOfFiles(files, false, &source);
}
} // namespace halvek
