/*
 * Walks up the parent chain, starting at the component itself, to find what decides where its
 * menus and dialogs appear.
 */
#include "ui/MenuPresentation.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace halvek
{
MenuPresentation* presentationFor(juce::Component* component)
{
    for (auto* c = component; c != nullptr; c = c->getParentComponent())
        if (auto* presentation = dynamic_cast<MenuPresentation*>(c))
            return presentation;
    return nullptr;
}

juce::Component* presentationHost(juce::Component* component)
{
    if (component == nullptr)
        return nullptr;
    // A presentation whose host is null does not end the walk; one further up may still name a
    // host.
    for (auto* c = component; c != nullptr; c = c->getParentComponent())
        if (auto* presentation = dynamic_cast<MenuPresentation*>(c))
            if (auto* host = presentation->hostComponent())
                return host;
    // Runs only when no host was found, so a host wins even over a nearer editor.
    for (auto* c = component; c != nullptr; c = c->getParentComponent())
        if (auto* editor = dynamic_cast<juce::AudioProcessorEditor*>(c))
            return editor;
    return component->getTopLevelComponent();
}
} // namespace halvek
