// The standalone program's settings file: the check before the framework reads it, then what the program takes
// from it when it passes: the framework's properties file, the device set-up that opens a device, the processor's
// state as the framework's holder decodes it, and the main outputs of the multi-output player.
#include "FuzzInput.h"
#include "platform/FakeAudioDevice.h"
#include "standalone/MultiOutPlayer.h"
#include "standalone/SettingsFileCheck.h"
#include "state/PluginState.h"

using namespace halvek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto* messages = juce::MessageManager::getInstance();
    (void)messages;
    const juce::File file(juce::String(fuzz::scratchFile("Tavu Drums.settings", fuzz::text(data, size))));
    const auto refusal = settingsFileRefusal(file);
    fuzz::report(refusal.isEmpty() ? "read" : refusal.toStdString());
    if (refusal.isNotEmpty())
        return 0;

    juce::PropertiesFile::Options options;
    options.applicationName = "Tavu Drums";
    options.filenameSuffix = ".settings";
    options.doNotSave = true;
    juce::PropertiesFile settings(file, options);

    if (const auto setup = settings.getXmlValue("audioSetup"))
    {
        juce::AudioDeviceManager devices;
        platform::addFakeAudio(devices, platform::FakeAudioScript::standard());
        devices.initialise(0, 2, setup.get(), false);
        devices.closeAudioDevice();
    }
    juce::MemoryBlock state;
    if (state.fromBase64Encoding(settings.getValue("filterState")) && state.getSize() > 0)
    {
        drums::PluginState plugin("TAVU_DRUMS");
        plugin.readSession(state.getData(), (int)state.getSize());
    }
    juce::MultiOutPlayer::parseMainOutputs(settings.getValue("mainOutputs", "0,1"));
    settings.getValue("midiInputs", "all");
    return 0;
}
