/*
 * Passes folders, files and addresses to the process's shell together with a callback that shows a
 * dialog when opening fails.
 */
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

platform::Shell::NotOpened tellingNear(juce::Component* near)
{
    // The opener can fail long after the call, when the component may be deleted. The SafePointer
    // then yields null and tellNotOpened() drops the message instead of using a dangling pointer.
    return [safe = juce::Component::SafePointer<juce::Component>(near)](const platform::Opening& opening)
    { tellNotOpened(safe.getComponent(), opening); };
}

platform::Opening showFolder(juce::Component* near, const juce::File& folder)
{
    return platform::Shell::current().openFolder(folder, tellingNear(near));
}

platform::Opening openFile(juce::Component* near, const juce::File& file)
{
    return platform::Shell::current().openFile(file, tellingNear(near));
}

platform::Opening openAddress(juce::Component* near, const juce::URL& address)
{
    return platform::Shell::current().openAddress(address, tellingNear(near));
}
} // namespace halvek
