// What the product processor writes reads back at the next start: the configuration, user presets and sessions
// that name a kit whose folder holds control characters or other awkward text. The framework's writer writes
// control characters and lone surrogates as "&#N;", which the guarded reader refused: the whole configuration was
// replaced by the defaults, silently, and such presets could not be read.
#include "product/TavuProcessor.h"

#include "library/PresetManager.h"
#include "platform/XmlGuard.h"
#include "tools/DemoKitWriter.h"

#include "product/ProductFixture.h"

#include <string>
#include <utility>
#include <vector>

namespace halvek::test
{
namespace
{
class WrittenTexts : public ProductFixture
{
protected:
    juce::File config() const { return juce::File((dir.path() / "config.xml").string()); }

    // A small demo kit in a folder of this name inside the kit folder; its description file.
    juce::String writeKitIn(const juce::String& folder)
    {
        const auto parent = kits().getChildFile(folder);
        const auto kit =
            fixtures::writeDemoKit(parent.getFullPathName().toStdString(), {"Demo", 48000.0, 1, 1, 0, 0, 0.1, true});
        return juce::String::fromUTF8(kit.description.c_str());
    }
};

// Texts that a folder name on this system may hold, each control character on its own among them.
std::vector<std::pair<std::string, juce::String>> awkwardNames()
{
    std::vector<std::pair<std::string, juce::String>> names;
    for (juce::juce_wchar c = 1; c < 0x20; ++c)
        names.push_back({"U+" + juce::String::toHexString((int)c).paddedLeft('0', 4).toStdString(),
                         "Dr" + juce::String::charToString(c) + "ms"});
    const std::pair<const char*, const char*> awkward[] = {
        {"quotes, angles and ampersands", "Drums & \"Kits\" <new> 'old'"},
        {"a reference written out", "Kit &#1; &amp;"},
        {"accents and an emoji", "Caf\xC3\xA9 \xF0\x9F\xA5\x81"},
        {"the non-characters U+FFFE and U+FFFF", "a\xEF\xBF\xBE b\xEF\xBF\xBF"},
        {"a byte order mark first", "\xEF\xBB\xBFkit"},
        {"a line separator", "a\xE2\x80\xA8z"},
        {"spaces at both ends", "  kit  "},
    };
    for (const auto& [what, utf8] : awkward)
        names.push_back({what, juce::String::fromUTF8(utf8)});
    // Held as a host's UTF-16 text, a device's name or the clipboard gives them; they were refused with the whole
    // file or session.
    names.push_back({"a lone high surrogate", "A" + juce::String::charToString(0xD800) + "B"});
    names.push_back({"a lone low surrogate", juce::String::charToString(0xDFFF) + "kit"});
    return names;
}

TEST_F(WrittenTexts, AKitPlayedFromAFolderNamedWithAControlCharacterIsStillThereAtTheNextStart)
{
    const auto kitPath = writeKitIn(juce::String::fromUTF8("Dr\x01ms"));
    const auto more = juce::File((dir.path() / "More Kits").string());
    ASSERT_TRUE(more.createDirectory().wasOk());
    const juce::String sampleFolders = "/samples\n/more samples", kitFolders = more.getFullPathName();
    juce::File presetFile;
    {
        TavuProcessor processor;
        auto& state = processor.pluginState();
        state.sampleFolders.set(sampleFolders);
        state.kitFolders.set(kitFolders);
        state.kitFoldersScanned.set(true); // as the settings menu marks the folders as the user's
        state.keysZoom.set(2);
        processor.kitSession().loadKitByUser(kitPath);
        ASSERT_TRUE(tickUntil(processor, [&] { return processor.kitSession().isKitReady(); }));
        EXPECT_EQ(state.lastKit.get(), kitPath);
        EXPECT_EQ(state.kitPath.get(), kitPath);
        auto& presets = processor.presetManager();
        ASSERT_EQ(presets.saveAs("Played", {}), juce::String());
        presetFile = presets.recordFile(presets.slotPreset(0));
        ASSERT_TRUE(presetFile.existsAsFile());
    }
    // As the framework writes it, and read whole.
    const auto written = platform::readXmlFile(config());
    ASSERT_NE(written.xml, nullptr) << written.error;
    EXPECT_TRUE(config().loadFileAsString().contains("&#1;"));
    EXPECT_EQ(written.xml->getStringAttribute("lastKit"), kitPath);

    TavuProcessor next;
    auto& state = next.pluginState();
    EXPECT_EQ(state.lastKit.get(), kitPath);
    EXPECT_EQ(state.sampleFolders.get(), sampleFolders);
    EXPECT_EQ(state.kitFolders.get(), kitFolders);
    EXPECT_EQ(state.keysZoom.get(), 2);

    const auto preset = next.presetManager().presetSpec().readPresetFile(presetFile);
    ASSERT_EQ(preset.status, 0) << preset.error;
    EXPECT_EQ(preset.body.getChildWithName("FIELDS").getProperty("kitPath").toString(), kitPath);
    bool listed = false;
    for (const auto& found : next.presetManager().scanUserPresets())
        listed = listed || found.info.name == "Played";
    EXPECT_TRUE(listed);
}

// Every awkward name as the configuration, a user preset and a session carry it: each reads back as written.
TEST_F(WrittenTexts, ConfigPresetsAndSessionsReadBackEveryAwkwardName)
{
    TavuProcessor processor;
    auto& state = processor.pluginState();
    auto& presets = processor.presetManager();
    int n = 0;
    for (const auto& [what, name] : awkwardNames())
    {
        SCOPED_TRACE(what);
        const auto path = "/kits/" + name + "/Demo/Demo.json";
        state.lastKit.set(path);
        state.libraryFolder.set("/library/" + name);
        state.kitPath.set(path);
        state.kitName.set(name);

        // The configuration as the next start reads it.
        ASSERT_TRUE(tickUntil(processor,
                              [&]
                              {
                                  const auto read = platform::readXmlFile(config());
                                  return read.xml != nullptr && read.xml->getStringAttribute("lastKit") == path &&
                                         read.xml->getStringAttribute("libraryFolder") == "/library/" + name;
                              }))
            << platform::readXmlFile(config()).error << "\n"
            << config().loadFileAsString();

        // A user preset.
        const auto presetName = "Preset " + juce::String(++n);
        ASSERT_EQ(presets.saveAs(presetName, {}), juce::String());
        const auto file = presets.recordFile(presets.slotPreset(0));
        const auto preset = presets.presetSpec().readPresetFile(file);
        ASSERT_EQ(preset.status, 0) << preset.error;
        const auto fields = preset.body.getChildWithName("FIELDS");
        EXPECT_EQ(fields.getProperty("kitPath").toString(), path);
        EXPECT_EQ(fields.getProperty("kitName").toString(), name);

        // A session, into a second instance.
        juce::MemoryBlock session;
        processor.getStateInformation(session);
        TavuProcessor restored;
        restored.setStateInformation(session.getData(), (int)session.getSize());
        EXPECT_EQ(restored.pluginState().lastReadRefusal(), "");
        EXPECT_EQ(restored.pluginState().kitName.get(), name);
    }
}
// A name the user types, or a file chooser gives, becomes a file name that the listings read back, or is refused
// with a message. A lone surrogate (the clipboard or a host's UTF-16 text brings one) was written as three bytes
// that no listing reads: the preset, map or routing preset was saved, said so, and was never listed.
TEST_F(WrittenTexts, ANameTheUserGivesIsListedAfterItsSaveOrRefusedWithAMessage)
{
    const auto kitPath = writeKitIn("Plain");
    TavuProcessor processor;
    processor.kitSession().loadKitByUser(kitPath);
    ASSERT_TRUE(tickUntil(processor, [&] { return processor.kitSession().isKitReady(); }));
    auto& presets = processor.presetManager();
    auto& maps = processor.kitSurface().drumMaps();
    auto& routings = processor.kitSurface().routingPresets;
    ASSERT_TRUE(routings.ensureFolder());

    const juce::String noFileName = "That name holds a character no file name can keep";
    const juce::String controls = "Preset names can't contain control characters such as tabs or line breaks.";
    struct Case
    {
        std::string what;
        juce::String name;
        juce::String presetRefusal; // what saving it as a preset says; empty when it is saved
    };
    const std::vector<Case> cases = {
        {"a lone high surrogate", "Fill " + juce::String::charToString(0xD800) + " A", noFileName + ". Type it again."},
        {"a lone low surrogate", juce::String::charToString(0xDFFF) + "Fill B", noFileName + ". Type it again."},
        {"a four-byte character", juce::String::fromUTF8("Fill \xF0\x9F\xA5\x81"), ""},
        {"accents", juce::String::fromUTF8("Caf\xC3\xA9 Fill"), ""},
        {"U+0001", "Fill " + juce::String::charToString(1), controls},
        {"U+001F", "Fill " + juce::String::charToString(0x1F) + " C", controls},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const bool listable = ! c.name.contains(juce::String::charToString(0xD800)) &&
                              ! c.name.contains(juce::String::charToString(0xDFFF));

        EXPECT_EQ(presets.saveAs(c.name, {}), c.presetRefusal);
        bool presetListed = false;
        for (const auto& found : presets.scanUserPresets())
            presetListed = presetListed || found.info.name == c.name;
        EXPECT_EQ(presetListed, c.presetRefusal.isEmpty());

        EXPECT_EQ(maps.validateName(c.name, false), listable ? juce::String() : noFileName);
        EXPECT_EQ(maps.saveUserMap(c.name), listable);
        const auto userMaps = maps.userMapFiles();
        EXPECT_EQ(std::count(userMaps.begin(), userMaps.end(), c.name), listable ? 1 : 0);

        // As the save dialog hands the file over.
        const juce::File chosen(routings.folder.getFullPathName() + "/" + c.name);
        EXPECT_EQ(routings.save(chosen), listable);
        EXPECT_EQ(routings.names().contains(c.name), listable);
        EXPECT_EQ(chosen.withFileExtension(drums::RoutingPresets::extension).exists(), listable);
    }
}
} // namespace
} // namespace halvek::test
