// The application configuration file, read into a plug-in state as an instance does when it starts.
#include "FuzzInput.h"
#include "state/AppConfigFile.h"
#include "state/PluginState.h"

using namespace halvek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto path = fuzz::scratchFile("config.xml", fuzz::text(data, size));
    drums::PluginState state("TAVU_DRUMS");
    state.onError = [](const juce::String& error) { fuzz::report(error.toStdString()); };
    setAppConfigFile(state, juce::File(juce::String(path)), 0);
    state.kitFolders.get();
    state.keysZoom.get();
    setAppConfigFile(state, juce::File(), 0);
    return 0;
}
