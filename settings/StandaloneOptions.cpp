/*
 * Holds the one settings record of the process and lifts an open audio device's buffer size to a
 * floor.
 */
#include "settings/StandaloneOptions.h"

namespace halvek
{
StandaloneOptions& standaloneOptions()
{
    static StandaloneOptions options;
    return options;
}

void raiseBufferSizeTo(juce::AudioDeviceManager& deviceManager, int n)
{
    if (n <= 0)
        return;
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr || ! device->isOpen() || device->getCurrentBufferSizeSamples() >= n)
        return;
    for (const int size : device->getAvailableBufferSizes())
    {
        if (size < n)
            continue;
        // Starting from the current setup changes the buffer size alone; with n = 100, offered
        // sizes 64, 128, 256 give 128.
        auto setup = deviceManager.getAudioDeviceSetup();
        setup.bufferSize = size;
        deviceManager.setAudioDeviceSetup(setup, true);
        return;
    }
}
} // namespace halvek
