/*
 * Builds the description that makes the generic drum code into this product: its names, folders,
 * outputs, channels and interface keys. tavuProduct fills one DrumProduct and returns it by value,
 * keeping no state between calls. Kit and groove folders come from the environment when it names a
 * usable one, and otherwise from the product's shared data folder. The channel, output and key
 * lists refer to one another by plain text, so a renamed id has to change in each list that holds
 * it.
 */
#include "product/TavuProduct.h"

#include "platform/FileNames.h"
#include "product/ProductResources.h"
#include "product/TavuSplash.h"

#include <cstdlib>

namespace halvek::drums
{
namespace
{
const char* const productName = "Tavu Drums";

// The folder an environment variable names; none when it is unset, empty or not an absolute path (a relative
// one would depend on whichever working folder the host happens to have).
juce::File folderFromEnvironment(const char* name)
{
    // getenv gives null for an unset variable, so it is replaced by an empty text before the path
    // is parsed.
    const char* value = std::getenv(name);
    return halvek::platform::fileOfPath(value != nullptr ? value : "").value_or(juce::File());
}

juce::File sharedChild(const char* child)
{
    // An empty shared folder stays empty; appending the child to it would make a path out of the
    // child's name alone.
    const auto shared = sharedDataFolder(productName);
    return shared == juce::File() ? juce::File() : shared.getChildFile(child);
}
} // namespace

juce::File defaultKitsFolder()
{
    return sharedChild("Kits");
}

juce::File defaultGroovesFolder()
{
    return sharedChild("Grooves");
}

DrumProduct tavuProduct()
{
    DrumProduct product;
    product.productName = productName;
    product.stateTypeName = "TAVU_DRUMS";
    product.versionText = TAVU_VERSION_STRING;
    product.spec.makerFolder = "Halvek";
    product.spec.productFolder = productName;
    product.spec.presetTag = "TAVU_DRUMS";
    product.spec.presetExtension = ".tdpreset";
    product.spec.pluginVersion = TAVU_VERSION_STRING;
    product.spec.maxPresetBytes = 0;
    // Asked of the spec, so it comes after the maker and product folders are filled in.
    product.paths.dataFolder = product.spec.dataFolder();
    product.factoryPresets = tavu::factoryPresets();

    // An empty File means the variable gave no folder. The default that replaces it can be empty
    // too, when there is no shared data folder.
    product.kitsFolder = folderFromEnvironment("TAVU_DRUMS_KITS");
    if (product.kitsFolder == juce::File())
        product.kitsFolder = defaultKitsFolder();
    product.groovesFolder = folderFromEnvironment("TAVU_DRUMS_GROOVES");
    if (product.groovesFolder == juce::File())
        product.groovesFolder = defaultGroovesFolder();
    product.userGroovesFolder = sharedChild("User Grooves");
    product.preferProductGrooves = true;
    product.grooveCollection = "Tavu Grooves";
    product.grooveMapName = "GM";
    product.overlayPages = {"settings", "info"};
    product.globalUiKeys = {"ui.settingsPage"};
    product.settingUiKeys = {"ui.linkToms"};
    product.kitUiKeys = {"ui.selectedBus"};
    // Values are text, and the keys are those of the two lists above; "ui.settingsPage" gets no
    // default here.
    product.uiDefaults = {{"ui.linkToms", "1"}, {"ui.selectedBus", "master"}};
    // The settings offer the welcome video only where one is installed; none ships with the program.
    product.hasWelcomeVideo = tavu::welcomeMovieFile().existsAsFile();
    product.kitManagerName = "Manage Kits";

    product.mainOutputWord = "Out";
    // Both counts equal the 18 entries of channelIds below; keep them in step when a channel is
    // added or dropped.
    product.stereoOutputs = 18;
    product.monoOutputs = 18;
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
    // Each of these six ids also appears in channelIds, spelled the same.
    product.sparseIds = {"kick_trig", "snare_trig", "oh", "room", "return:reverb_short", "return:reverb_long"};
    product.mapFillList = {"ride_choke", "splash_choke", "stack_choke"};
    return product;
}
} // namespace halvek::drums
