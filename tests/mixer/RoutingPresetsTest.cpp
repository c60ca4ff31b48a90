/*
 * Exercises routing presets as text files in a folder, using real files in a temporary directory.
 * The presets object knows the routing only through hooks that fetch the current text, apply a
 * loaded one or store a default, and the rig records what those hooks receive. Listing, comparing,
 * loading and saving are checked together with a missing file, a missing folder or an unset hook,
 * each of which must give a plain result and no side effect.
 */
#include "mixer/RoutingPresets.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace halvek::drums
{
namespace
{
// Presets in a fresh folder over a routing text held here.
struct PresetsRig
{
    // Declared first, so the directory exists before the constructor derives the preset folder
    // from it. That folder itself isn't created here, which lets tests see how a missing one is
    // handled.
    test::TempDir dir;
    juce::String routing;
    juce::StringArray applied, defaults;
    RoutingPresets presets;

    PresetsRig()
    {
        presets.folder = juce::File(juce::String::fromUTF8(dir.file("Halvek/Tavu Drums/Routing").c_str()));
        // These hooks capture the rig's address, so a rig must stay where it was built.
        presets.currentRouting = [this] { return routing; };
        presets.applyRouting = [this](const juce::String& text) { applied.add(text); };
        presets.makeDefault = [this](const juce::String& text) { defaults.add(text); };
    }
    void store(const juce::String& fileName, const juce::String& text)
    {
        presets.folder.createDirectory();
        // Written without a byte order mark and with plain line feeds, so the file holds the given
        // text. The assertion leaves only this helper; the calling test goes on.
        ASSERT_TRUE(presets.folder.getChildFile(fileName).replaceWithText(text, false, false, "\n"));
    }
};

TEST(RoutingPresets, NamesAreTheRoutingFilesInNaturalOrder)
{
    PresetsRig rig;
    EXPECT_TRUE(rig.presets.names().isEmpty()) << "a missing folder has none";
    EXPECT_FALSE(rig.presets.folder.exists()) << "asking creates nothing";
    for (const auto* name : {"mix 10.routing", "Mix 2.routing", "alpha.routing", "notes.txt", "Mix 2.routing.bak"})
        rig.store(name, "bus:kick=out:2");
    // A directory can carry the extension too. Neither it nor a file inside it counts as a preset.
    rig.presets.folder.getChildFile("sub.routing").createDirectory();
    rig.presets.folder.getChildFile("sub.routing").getChildFile("inner.routing").replaceWithText("x");
    // Natural order compares digits as numbers and ignores case, so "Mix 2" comes before "mix 10".
    // The extension is cut from the names.
    EXPECT_EQ(rig.presets.names(), (juce::StringArray{"alpha", "Mix 2", "mix 10"}));
}

TEST(RoutingPresets, CurrentPresetMatchesApartFromSurroundingWhiteSpace)
{
    PresetsRig rig;
    rig.routing = "bus:kick=out:2\nmaster.output=none";
    rig.store("Same.routing", "bus:kick=out:2\nmaster.output=none\n\n\n");
    rig.store("Other.routing", "bus:kick=out:3\nmaster.output=none");
    rig.store("Cased.routing", "BUS:kick=out:2\nmaster.output=none");
    EXPECT_TRUE(rig.presets.isCurrent("Same"));
    EXPECT_FALSE(rig.presets.isCurrent("Other"));
    EXPECT_FALSE(rig.presets.isCurrent("Cased"));
    EXPECT_FALSE(rig.presets.isCurrent("Gone"));
    // Both sides are trimmed before the comparison. Blank routing therefore equals the empty text
    // read for a missing file, and a preset that doesn't exist counts as current.
    rig.routing = "  ";
    EXPECT_TRUE(rig.presets.isCurrent("Gone")) << "a missing file reads as empty text";
    rig.presets.currentRouting = nullptr;
    // Without the hook there is no text to compare with, so even an existing preset isn't current.
    EXPECT_FALSE(rig.presets.isCurrent("Same"));
}

TEST(RoutingPresets, LoadHandsTheTrimmedTextToTheApplyHook)
{
    PresetsRig rig;
    rig.store("Drums.routing", "\n bus:kick=out:4\nreturn:room=mono:1 \n\n");
    rig.presets.load("Drums");
    rig.presets.load("Vanished");
    // This path leads back to the existing Drums file, so it would load if names could contain
    // folders. The single applied text shows that it is refused, like the missing preset.
    rig.presets.load("../Routing/Drums");
    // Only the ends of the whole text are trimmed; the line break between the two entries stays.
    EXPECT_EQ(rig.applied, juce::StringArray{"bus:kick=out:4\nreturn:room=mono:1"});
}

TEST(RoutingPresets, SaveWritesTheCurrentRoutingUnderTheRoutingExtension)
{
    PresetsRig rig;
    rig.routing = "bus:kick=out:2\nmaster.output=none";
    // Any other extension is replaced, so "Drums.txt" is saved as "Drums.routing". The name
    // without an extension used further down leads to the same file.
    ASSERT_TRUE(rig.presets.save(rig.presets.folder.getChildFile("Drums.txt")));
    const auto written = rig.presets.folder.getChildFile("Drums.routing");
    EXPECT_EQ(written.loadFileAsString(), rig.routing) << "the folder is made with its parents";
    EXPECT_FALSE(rig.presets.folder.getChildFile("Drums.txt").exists());
    EXPECT_EQ(rig.presets.folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1)
        << "no temporary file is left";

    rig.routing = "bus:kick=out:5";
    ASSERT_TRUE(rig.presets.save(rig.presets.folder.getChildFile("Drums")));
    EXPECT_EQ(written.loadFileAsString(), "bus:kick=out:5") << "an existing preset is replaced";
    EXPECT_TRUE(rig.presets.isCurrent("Drums"));

    rig.presets.currentRouting = nullptr;
    // With no routing to fetch, saving reports failure and must not leave an empty preset behind.
    EXPECT_FALSE(rig.presets.save(rig.presets.folder.getChildFile("Other")));
    EXPECT_FALSE(rig.presets.folder.getChildFile("Other.routing").exists());
}

TEST(RoutingPresets, DefaultAndFolderNeedTheirHooksAndAPlace)
{
    PresetsRig rig;
    rig.routing = "master.output=out:2";
    EXPECT_TRUE(rig.presets.makeCurrentDefault());
    EXPECT_EQ(rig.defaults, juce::StringArray{"master.output=out:2"});
    rig.presets.makeDefault = nullptr;
    // A false result tells the caller that nothing took the text as the default.
    EXPECT_FALSE(rig.presets.makeCurrentDefault());

    EXPECT_TRUE(rig.presets.ensureFolder());
    EXPECT_TRUE(rig.presets.folder.isDirectory());
    // A default-made object has no folder, so it can't create one, lists nothing and answers with
    // an empty file instead of a path relative to somewhere else.
    RoutingPresets nowhere;
    EXPECT_FALSE(nowhere.ensureFolder());
    EXPECT_TRUE(nowhere.names().isEmpty());
    EXPECT_EQ(nowhere.fileFor("Drums"), juce::File());
}
} // namespace
} // namespace halvek::drums
