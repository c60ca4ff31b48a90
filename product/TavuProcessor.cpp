#include "product/TavuProcessor.h"

#include "platform/KnownFolders.h"

#include <cstdlib>

namespace halvek::drums
{
namespace
{
juce::File contentFolder()
{
    const auto content = platform::productFolder(platform::KnownFolder::userData, "Tavu Drums");
    return content.empty() ? juce::File() : juce::File(juce::String::fromUTF8(content.c_str()));
}

// The folder an environment variable names; none when it is unset, empty or not an absolute path (a relative
// one would depend on whichever working folder the host happens to have).
juce::File folderFromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    const auto path = juce::String::fromUTF8(value != nullptr ? value : "");
    return juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File();
}
} // namespace

juce::File defaultGroovesFolder()
{
    const auto content = contentFolder();
    return content == juce::File() ? juce::File() : content.getChildFile("Grooves");
}

DrumProduct tavuProduct()
{
    DrumProduct product;
    product.productName = "Tavu Drums";
    product.stateTypeName = "TAVU_DRUMS";
    product.versionText = TAVU_VERSION_STRING;
    product.spec.makerFolder = "Halvek";
    product.spec.productFolder = "Tavu Drums";
    product.spec.presetTag = "TAVU_DRUMS";
    product.spec.presetExtension = ".tdpreset";
    product.spec.pluginVersion = TAVU_VERSION_STRING;
    product.spec.maxPresetBytes = 0;
    const auto data = platform::productFolder(platform::KnownFolder::applicationData, "Tavu Drums");
    if (! data.empty())
        product.paths.dataFolder = juce::File(juce::String::fromUTF8(data.c_str()));
    const auto content = contentFolder();
    if (content != juce::File())
    {
        product.kitsFolder = content.getChildFile("Kits");
        product.userGroovesFolder = content.getChildFile("User Grooves");
    }
    product.groovesFolder = folderFromEnvironment("TAVU_DRUMS_GROOVES");
    if (product.groovesFolder == juce::File())
        product.groovesFolder = defaultGroovesFolder();
    product.preferProductGrooves = true;
    product.overlayPages = {"settings", "info"};
    product.globalUiKeys = {"ui.settingsPage"};
    product.settingUiKeys = {"ui.linkToms"};
    product.kitUiKeys = {"ui.selectedBus"};
    product.uiDefaults = {{"ui.linkToms", "1"}, {"ui.selectedBus", "master"}};
    product.mainOutputWord = "Out";
    product.stereoOutputs = 16;
    product.monoOutputs = 0;
    product.grooveCollection = "Tavu Grooves";
    product.kitManagerName = "Manage Kits";
    product.linkedIds = {{"hihat", "xhat"}, {"return:reverb_short", "return:reverb_long"}};
    product.channelIds = {"kick_in",
                          "kick_sub",
                          "kick_trig",
                          "snare_top",
                          "snare_bottom",
                          "snare_trig",
                          "tom_1",
                          "tom_2",
                          "tom_3",
                          "tom_4",
                          "tom_5",
                          "hihat",
                          "xhat",
                          "ride",
                          "oh",
                          "room",
                          "return:reverb_short",
                          "return:reverb_long"};
    product.sparseIds = {"kick_trig", "snare_trig", "oh", "room", "return:reverb_short", "return:reverb_long"};
    product.mapFillList = {"ride_choke", "splash_choke", "stack_choke"};
    return product;
}
} // namespace halvek::drums

TavuProcessor::TavuProcessor() : DrumProcessor(halvek::drums::tavuProduct()) {}

halvek::drums::PresetAccess TavuProcessor::presetAccess()
{
    auto access = DrumProcessor::presetAccess();
    access.shortFactoryNames = true;
    access.kitDefaults = true;
    access.userFolderLabel = [](const juce::String& kitName)
    { return "User Presets " + (kitName.startsWith("Dorv") ? kitName.substring(4) : kitName); };
    return access;
}

namespace halvek
{
juce::AudioProcessor* createTavuProcessor(juce::AudioProcessor::WrapperType wrapper)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(wrapper);
    auto* processor = new TavuProcessor();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}
} // namespace halvek
