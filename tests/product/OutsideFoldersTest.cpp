// The known folders come from the environment, whose bytes need not be text: a configuration, data, cache,
// documents, home or temporary folder whose path is no name. The product processor is made, loads a kit and
// plays with each of them; only what needs the folder is refused, and it says why.
#include "product/TavuProcessor.h"

#include "library/PresetManager.h"
#include "tools/DemoKitWriter.h"

#include "product/ProductFixture.h"

#include <filesystem>
#include <string>

namespace halvek::test
{
namespace
{
class OutsideFolders : public ProductFixture
{
};

TEST_F(OutsideFolders, AKnownFolderWhosePathIsNoNameLeavesTheProductPlayingAndSaysWhatItCannotDo)
{
    const auto kit =
        fixtures::writeDemoKit(kits().getFullPathName().toStdString(), {"Demo", 48000.0, 1, 1, 0, 0, 0.1, true});
    const std::pair<const char*, std::string> badNames[] = {
        {"an overlong zero", "\xC0\x80"
                             "AAA"},
        {"FF 61 62 63 AF", "\xFF"
                           "abc\xAF"},
        {"a lone continuation byte", "x\x80y"},
    };
    const juce::String noPresetFolder =
        "Presets can't be saved: the path of the folder that keeps them is not readable text.";
    struct Case
    {
        const char* variable;
        juce::String presetRefusal; // what saving a preset says; empty when it is saved
    };
    const Case cases[] = {
        {"XDG_CONFIG_HOME", noPresetFolder}, {"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", ""},
        {"XDG_DOCUMENTS_DIR", ""},           {"HOME", ""},          {"TMPDIR", ""},
    };
    int saved = 0;
    for (const auto& c : cases)
        for (const auto& [what, bad] : badNames)
        {
            SCOPED_TRACE(std::string(c.variable) + " named with " + what);
            const auto folder = (dir.path() / bad).string();
            std::filesystem::create_directories(folder);
            const ScopedEnv env(c.variable, folder.c_str());
            TavuProcessor processor;
            HostHarness host(processor);
            host.prepare(48000.0, 256);
            processor.kitSession().loadKitByUser(juce::String::fromUTF8(kit.description.c_str()));
            ASSERT_TRUE(tickUntil(processor, [&] { return processor.kitSession().isKitReady(); }));
            EXPECT_GT(HostHarness::peak(host.render(4800, {256}, {{0, 0x99, 38, 127}})), 0.01f);
            EXPECT_EQ(processor.presetManager().saveAs("Kept " + juce::String(++saved), {}), c.presetRefusal);
        }
}
} // namespace
} // namespace halvek::test
