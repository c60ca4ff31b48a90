#include "product/TavuProcessor.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace halvek::test
