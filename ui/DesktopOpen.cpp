#include "ui/DesktopOpen.h"

#include "ui/Dialog.h"

namespace halvek
{
void tellNotOpened(juce::Component* near, const platform::Opening& opening)
{
    if (opening || near == nullptr)
        return;
    Dialog::showOverlay(near, Dialog::info(platform::notOpenedTitle(opening), platform::notOpenedText(opening), "OK"),
                        nullptr);
}

platform::Opening showFolder(juce::Component* near, const juce::File& folder)
{
    auto opening = platform::Shell::current().openFolder(folder);
    tellNotOpened(near, opening);
    return opening;
}

platform::Opening openFile(juce::Component* near, const juce::File& file)
{
    auto opening = platform::Shell::current().openFile(file);
    tellNotOpened(near, opening);
    return opening;
}

platform::Opening openAddress(juce::Component* near, const juce::URL& address)
{
    auto opening = platform::Shell::current().openAddress(address);
    tellNotOpened(near, opening);
    return opening;
}
} // namespace halvek
