// The VST3 plug-in as a host sees it: found, described, instantiated, played,
// saved, restored and bypassed through the framework's VST3 hosting.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace
{
struct Vst3Host : testing::Test
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;

    void SetUp() override
    {
        format.findAllTypesForFile(found, TAVU_VST3_BUNDLE);
        ASSERT_EQ(found.size(), 1) << TAVU_VST3_BUNDLE;
    }

    std::unique_ptr<juce::AudioPluginInstance> create()
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription(*found[0], 48000.0, 512, error);
        EXPECT_NE(instance, nullptr) << error;
        return instance;
    }

    static juce::AudioProcessorParameter* parameterNamed(juce::AudioProcessor& p, const juce::String& name)
    {
        for (auto* parameter : p.getParameters())
            if (parameter->getName(64) == name)
                return parameter;
        return nullptr;
    }

    static float render(juce::AudioPluginInstance& plugin, int blocks, bool withNotes)
    {
        juce::AudioBuffer<float> buffer(juce::jmax(2, plugin.getTotalNumOutputChannels()), 512);
        float peak = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            if (withNotes)
            {
                midi.addEvent(juce::MidiMessage::noteOn(10, 36 + (b % 12), (juce::uint8)100), b % 512);
                midi.addEvent(juce::MidiMessage::noteOff(10, 36 + (b % 12)), 511);
            }
            buffer.clear();
            plugin.processBlock(buffer, midi);
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                {
                    const float v = buffer.getSample(c, i);
                    if (! std::isfinite(v))
                        return INFINITY;
                    peak = juce::jmax(peak, std::abs(v));
                }
        }
        return peak;
    }
};

TEST_F(Vst3Host, DescribesTheDrumInstrument)
{
    const auto& d = *found[0];
    EXPECT_EQ(d.name, "Tavu Drums");
    EXPECT_EQ(d.manufacturerName, "Halvek");
    EXPECT_EQ(d.version, "1.1.1");
    EXPECT_TRUE(d.isInstrument);
    EXPECT_EQ(d.category, "Instrument|Drum");
    EXPECT_EQ(d.pluginFormatName, "VST3");
}

TEST_F(Vst3Host, PlaysMidiSavesRestoresAndBypasses)
{
    auto plugin = create();
    ASSERT_NE(plugin, nullptr);
    EXPECT_TRUE(plugin->acceptsMidi());
    EXPECT_GE(plugin->getBusCount(false), 16);
    plugin->prepareToPlay(48000.0, 512);
    EXPECT_TRUE(std::isfinite(render(*plugin, 20, true)));

    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE(bypass, nullptr);
    EXPECT_EQ(bypass->getValue(), 0.0f);
    auto* master = parameterNamed(*plugin, "Master");
    ASSERT_NE(master, nullptr);

    bypass->setValueNotifyingHost(1.0f);
    master->setValueNotifyingHost(0.25f);
    EXPECT_TRUE(std::isfinite(render(*plugin, 2, true))); // the values reach the processor with a block
    EXPECT_EQ(bypass->getValue(), 1.0f);

    juce::MemoryBlock saved;
    plugin->getStateInformation(saved);
    EXPECT_GT(saved.getSize(), 100u);
    plugin->releaseResources();
    plugin.reset();

    auto restored = create();
    ASSERT_NE(restored, nullptr);
    ASSERT_NE(restored->getBypassParameter(), nullptr);
    EXPECT_EQ(restored->getBypassParameter()->getValue(), 0.0f);
    restored->setStateInformation(saved.getData(), (int)saved.getSize());
    restored->prepareToPlay(48000.0, 512);
    EXPECT_TRUE(std::isfinite(render(*restored, 2, false)));
    EXPECT_EQ(restored->getBypassParameter()->getValue(), 1.0f);

    // Bypassed, notes are still taken without harm; switching back plays on.
    EXPECT_TRUE(std::isfinite(render(*restored, 4, true)));
    restored->getBypassParameter()->setValueNotifyingHost(0.0f);
    EXPECT_TRUE(std::isfinite(render(*restored, 4, true)));
    EXPECT_EQ(restored->getBypassParameter()->getValue(), 0.0f);
    restored->releaseResources();
}
// The plug-in's binary exports the VST3 entry points and nothing else: a host that exports its own copy of the
// framework (or of anything else) never has the plug-in's calls bound to it.
TEST(PluginBinary, ExportsOnlyTheVst3EntryPoints)
{
    const juce::File bundle(TAVU_VST3_BUNDLE);
    const auto binary =
        bundle.getChildFile("Contents/x86_64-linux").getChildFile(bundle.getFileNameWithoutExtension() + ".so");
    ASSERT_TRUE(binary.existsAsFile()) << binary.getFullPathName();
    juce::ChildProcess nm;
    ASSERT_TRUE(nm.start(juce::StringArray{TAVU_NM, "-D", "--defined-only", binary.getFullPathName()}));
    const auto output = nm.readAllProcessOutput();
    ASSERT_EQ(nm.getExitCode(), 0u) << output;

    std::set<std::string> exported;
    for (const auto& line : juce::StringArray::fromLines(output))
        if (const auto name = line.fromLastOccurrenceOf(" ", false, false); name.isNotEmpty())
            exported.insert(name.toStdString());
    EXPECT_EQ(exported, (std::set<std::string>{"GetPluginFactory", "ModuleEntry", "ModuleExit"}));
}
} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // The plug-in keeps its settings and logs in the user's folders: point them at a private folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "tavu-vst3-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return 2;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR"})
        ::setenv(name, pattern.c_str(), 1);
    ::unsetenv("HALVEK_DRUMS_APP_CONFIG");
    ::unsetenv("HALVEK_DRUMS_CACHE");

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI framework;
        result = RUN_ALL_TESTS();
    }
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
    return result;
}
