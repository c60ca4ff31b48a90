// File names that are not text, as a kit maker's zip from another system or one made on purpose leaves them, in
// every folder the processor lists when it is made: the kits, the user presets, the grooves and the routings. The
// framework's listing turned the overlong form into a heap write (an abort at construction) and a hang in the
// preset folder, and a folder named FF 61 62 63 AF looped for ever in the file path's clean-up.
#include "mixer/RoutingPresets.h"
#include "processor/DrumProcessor.h"
#include "product/TavuProcessor.h"
#include "tools/DemoKitWriter.h"

#include "ClockedProcessor.h"
#include "ProcessorLog.h"
#include "support/HostHarness.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace halvek::test
{
namespace
{
namespace fs = std::filesystem;

struct BadName
{
    const char* what;
    std::string bytes;
};

// Names that are not strict UTF-8; each is planted as a file and as a folder.
const std::vector<BadName> badNames = {
    {"an overlong zero", "Kick \xC0\x80" + std::string(24, 'A') + ".wav"},
    {"a stray byte", "Snare \x80 take"},
    {"a lone FF", "\xFF"},
    {"FF 61 62 63 AF", "\xFF"
                       "abc\xAF"},
};

std::string hexOf(const std::string& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes)
        out += {digits[(unsigned char)c >> 4], digits[(unsigned char)c & 0x0F]};
    return out;
}

void touch(const fs::path& path, const std::string& bytes = "x")
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every bad name as a file (with the folder's own extension) and as a folder holding one more of them.
void plant(const fs::path& folder, const std::string& extension)
{
    fs::create_directories(folder);
    for (const auto& bad : badNames)
    {
        touch(folder / (bad.bytes + extension));
        fs::create_directories(folder / bad.bytes);
        touch(folder / bad.bytes / ("Inside" + extension));
    }
}

struct OutsideNames : testing::Test
{
    OutsideNames() { juce::MessageManager::getInstance(); }

    fs::path root() const { return dir.path(); }

    drums::DrumProduct product() const
    {
        auto made = drums::tavuProduct();
        made.spec.rootOverride = juce::String(root().string());
        made.kitsFolder = juce::File(juce::String((root() / "Kits").string()));
        made.groovesFolder = juce::File(juce::String((root() / "Grooves").string()));
        made.preferProductGrooves = true;
        return made;
    }

    // A real kit and a real preset, a groove and a routing beside the bad names, written before the processor is
    // made, so that its construction lists them all.
    void arrange()
    {
        const auto made = product();
        plant(root() / "Kits", ".json");
        fs::create_directories(root() / "Kits" / "Control \x01 kit");
        kitPath =
            fixtures::writeDemoKit((root() / "Kits").string(), fixtures::smallKitOptions("Steady", 0.1)).description;

        const fs::path presets = made.spec.userPresetRoot().getFullPathName().toStdString();
        plant(presets, made.spec.presetExtension.toStdString());
        plant(root() / "Grooves", ".mid");
        touch(root() / "Grooves" / "Beat.mid", "MThd");
    }

    TempDir dir;
    ScopedEnv config{"HALVEK_DRUMS_APP_CONFIG", (dir.path() / "config.xml").c_str()};
    std::string kitPath;
};

TEST_F(OutsideNames, TheProcessorIsMadeListsTheRestPlaysAndNamesEachSkippedNameOnce)
{
    arrange();
    ClockedProcessor p(product());

    // The kit list holds the real kit and nothing of the bad names.
    const auto& kits = p.installedKits().entries();
    ASSERT_EQ(kits.size(), 1u);
    EXPECT_EQ(kits[0].path.toStdString(), kitPath);

    // Routings and grooves list the good entries.
    const auto routing = p.kitSurface().routingPresets.folder;
    ASSERT_NE(routing, juce::File());
    plant(routing.getFullPathName().toStdString(), std::string(drums::RoutingPresets::extension));
    touch(fs::path(routing.getFullPathName().toStdString()) / ("Main" + std::string(drums::RoutingPresets::extension)));
    EXPECT_EQ(p.kitSurface().routingPresets.names(), juce::StringArray("Main"));

    HostHarness host(p);
    host.prepare(48000.0, 256);
    p.kitSession().loadKit(juce::String(kitPath));
    ASSERT_TRUE(p.kits().waitUntilLoaded());
    ASSERT_TRUE(p.waitUntilReady(60.0));
    EXPECT_GT(HostHarness::peak(host.render(4800, {256}, {{0, 0x99, 38, 127}})), 0.01f);

    std::vector<std::string> grooves;
    for (const auto& entry : p.kitSurface().grooves())
        grooves.push_back(entry.id);
    EXPECT_EQ(grooves, std::vector<std::string>{"Beat.mid"});

    // Each skipped name is in the log once per folder that holds it, as bytes in hex, however often its folder was
    // listed: as a file once in each of the four folders, as a folder in the three whose folders are walked.
    p.installedKits().rescan();
    p.kitSurface().routingPresets.names();
    const auto lines = logLines(p);
    const auto presetExtension = p.presetManager().presetSpec().presetExtension.toStdString();
    const auto heard = [&lines](const std::string& bytes)
    { return countContaining(lines, juce::String("skipped a file name it cannot read: " + hexOf(bytes) + " in ")); };
    for (const auto& bad : badNames)
    {
        SCOPED_TRACE(bad.what);
        for (const auto& extension : std::vector<std::string>{".json", ".mid", presetExtension, ".routing"})
            EXPECT_EQ(heard(bad.bytes + extension), 1) << extension << "\n" << lines.joinIntoString("\n");
        EXPECT_EQ(heard(bad.bytes), 3);
    }
}

TEST_F(OutsideNames, UserPresetsBesideBadNamesStillListAndSave)
{
    arrange();
    ClockedProcessor p(product());
    auto& manager = p.presetManager();
    const auto file = manager.presetSpec().userPresetFileFor("Kept", "");
    ASSERT_TRUE(manager.presetSpec().writePresetFile(file, p.pluginState().writePreset(), {}).isEmpty());

    std::vector<std::string> listed;
    for (const auto& info : manager.presetLibrary().listUser())
        listed.push_back(info.path.toStdString());
    EXPECT_EQ(listed, std::vector<std::string>{"Kept"});
    const auto presets = manager.presetSpec().userPresetRoot().getFullPathName();
    EXPECT_EQ(countContaining(logLines(p), "skipped a file name it cannot read: " +
                                               juce::String(hexOf("\xFF"
                                                                  "abc\xAF")) +
                                               " in " + presets),
              1);
}

TEST_F(OutsideNames, AKitPathThatIsNoNameIsRefusedAndTheKitThatPlaysGoesOn)
{
    arrange();
    ClockedProcessor p(product());
    HostHarness host(p);
    host.prepare(48000.0, 256);
    p.kitSession().loadKit(juce::String(kitPath));
    ASSERT_TRUE(p.kits().waitUntilLoaded());
    ASSERT_TRUE(p.waitUntilReady(60.0));

    // The framework keeps these bytes as they come when it is handed them unchecked.
    const auto bad = (root() / "Kits" /
                      "\xFF"
                      "abc\xAF" /
                      "Inside.json")
                         .string();
    p.kitSession().loadKit(juce::String::fromUTF8(bad.data(), (int)bad.size()));
    ASSERT_NE(p.kits().loadedKit(), nullptr);
    EXPECT_EQ(p.kits().loadedKit()->path, kitPath);
    EXPECT_EQ(p.pluginState().kitPath.get().toStdString(), kitPath);
    EXPECT_EQ(countContaining(logLines(p), "kit refused: its path is not a readable name"), 1);
    EXPECT_GT(HostHarness::peak(host.render(4800, {256}, {{0, 0x99, 38, 127}})), 0.01f);
}
} // namespace
} // namespace halvek::test
