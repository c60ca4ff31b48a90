#include "product/TavuProcessor.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace halvek::test
{
namespace
{

TEST(TavuProcessor, PresetAccessShortensTitlesMarksDefaultsAndNamesUserFolders)
{
    juce::MessageManager::getInstance();
    TavuProcessor processor;
    const auto access = processor.presetAccess();
    EXPECT_TRUE(access.shortFactoryNames);
    EXPECT_TRUE(access.kitDefaults);
    EXPECT_FALSE(access.canLoad);
    EXPECT_FALSE(access.visible);
    EXPECT_TRUE(access.kitFolder.isEmpty());
    ASSERT_TRUE(access.userFolderLabel);

    struct Case
    {
        const char* kit;
        const char* label;
    };
    for (const auto& c : {Case{"DorvGrande", "User Presets Grande"}, Case{"DorvGroove", "User Presets Groove"},
                          Case{"Dorv", "User Presets "}, Case{"Studio Kit", "User Presets Studio Kit"},
                          Case{"dorvLower", "User Presets dorvLower"}, Case{"My Dorv", "User Presets My Dorv"}})
        EXPECT_EQ(access.userFolderLabel(c.kit), c.label) << c.kit;

    // The drum layer alone keeps every default.
    const auto plain = processor.DrumProcessor::presetAccess();
    EXPECT_FALSE(plain.shortFactoryNames);
    EXPECT_FALSE(plain.kitDefaults);
    EXPECT_FALSE(plain.userFolderLabel);
}

TEST(TavuProcessor, TheProductGrooveFolderComesFromTheEnvironmentElseTheContentFolder)
{
    juce::MessageManager::getInstance();
    const TempDir dir;
    const juce::File content(juce::String(std::getenv("XDG_DATA_HOME")) + "/Halvek/Tavu Drums");
    const auto fallback = content.getChildFile("Grooves");
    EXPECT_EQ(drums::defaultGroovesFolder(), fallback);

    struct Case
    {
        const char* value; // nullptr: unset
        juce::File expected;
    };
    const Case cases[] = {
        {nullptr, fallback},
        {"", fallback},
        {dir.path().c_str(), juce::File(dir.path().string())},
        {"relative/Grooves", fallback}, // a relative folder would depend on the host's working folder
    };
    for (const auto& c : cases)
    {
        const ScopedEnv env("TAVU_DRUMS_GROOVES", c.value);
        const auto product = drums::tavuProduct();
        const auto what = c.value != nullptr ? c.value : "(unset)";
        EXPECT_EQ(product.groovesFolder, c.expected) << what;
        EXPECT_TRUE(product.preferProductGrooves) << what;
        // The user's own grooves never share the product's folder, so nothing is listed twice.
        EXPECT_EQ(product.userGroovesFolder, content.getChildFile("User Grooves")) << what;
        EXPECT_EQ(product.kitsFolder, content.getChildFile("Kits")) << what;
    }
    EXPECT_EQ(std::getenv("TAVU_DRUMS_GROOVES"), nullptr);

    // The processor hands the folder and the preference to its kit surface.
    const ScopedEnv env("TAVU_DRUMS_GROOVES", dir.path().c_str());
    TavuProcessor processor;
    EXPECT_EQ(processor.kitSurface().productGroovesFolder, juce::File(dir.path().string()));
    EXPECT_TRUE(processor.kitSurface().preferProductGrooves);
}

} // namespace
} // namespace halvek::test
