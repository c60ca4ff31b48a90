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

// "TAVU_DRUMS_GROOVES" and "TAVU_DRUMS_KITS" each move one folder; unset, empty or relative, the folder stays in
// the product's content folder.
TEST(TavuProcessor, TheProductFoldersComeFromTheEnvironmentElseTheContentFolder)
{
    juce::MessageManager::getInstance();
    const TempDir dir;
    const juce::File content(juce::String(std::getenv("XDG_DATA_HOME")) + "/Halvek/Tavu Drums");
    EXPECT_EQ(drums::defaultGroovesFolder(), content.getChildFile("Grooves"));
    EXPECT_EQ(drums::defaultKitsFolder(), content.getChildFile("Kits"));

    struct Folder
    {
        const char* variable;
        juce::File drums::DrumProduct::*member;
        juce::File fallback;
    };
    const Folder folders[] = {
        {"TAVU_DRUMS_GROOVES", &drums::DrumProduct::groovesFolder, content.getChildFile("Grooves")},
        {"TAVU_DRUMS_KITS", &drums::DrumProduct::kitsFolder, content.getChildFile("Kits")}};
    for (const auto& folder : folders)
    {
        const Folder& other = &folder == &folders[0] ? folders[1] : folders[0];
        // A relative folder would depend on the host's working folder.
        for (const char* value : {static_cast<const char*>(nullptr), "", dir.path().c_str(), "relative/Folder"})
        {
            const ScopedEnv env(folder.variable, value);
            const auto product = drums::tavuProduct();
            const auto what = juce::String(folder.variable) + "=" + (value != nullptr ? value : "(unset)");
            const bool used = value != nullptr && juce::File::isAbsolutePath(value);
            EXPECT_EQ(product.*folder.member, used ? juce::File(value) : folder.fallback) << what;
            EXPECT_EQ(product.*other.member, other.fallback) << what;
            EXPECT_TRUE(product.preferProductGrooves) << what;
            // The user's own grooves never share the product's folder, so nothing is listed twice.
            EXPECT_EQ(product.userGroovesFolder, content.getChildFile("User Grooves")) << what;
        }
        EXPECT_EQ(std::getenv(folder.variable), nullptr);
    }

    // The processor hands the groove folder and the preference to its kit surface, and its kit folder is the
    // library while the user chose none.
    const ScopedEnv grooves("TAVU_DRUMS_GROOVES", dir.path().c_str());
    const ScopedEnv kits("TAVU_DRUMS_KITS", dir.path().c_str());
    TavuProcessor processor;
    EXPECT_EQ(processor.kitSurface().productGroovesFolder, juce::File(dir.path().string()));
    EXPECT_TRUE(processor.kitSurface().preferProductGrooves);
    EXPECT_EQ(processor.installedKits().folders().front(), juce::File(dir.path().string()));
}

} // namespace
} // namespace halvek::test
