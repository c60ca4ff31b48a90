// A host linked with -rdynamic exports its own copy of the framework to every library it loads. The plug-in
// keeps its symbols to itself, so it still binds to its own code: an instance is created and plays a note.
#include "PluginHost.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{

// The premise: this program does export the framework.
TEST(RdynamicHost, ExportsItsOwnFramework)
{
    juce::ChildProcess nm;
    ASSERT_TRUE(nm.start(
        juce::StringArray{TAVU_NM, "-D", "--defined-only", "-C",
                          juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName()}));
    const auto lines = juce::StringArray::fromLines(nm.readAllProcessOutput());
    int framework = 0;
    for (const auto& line : lines)
        framework += line.contains(" juce::") ? 1 : 0;
    EXPECT_GT(framework, 1000);
}

TEST(RdynamicHost, CreatesAnInstanceAndPlaysANote)
{
    PluginHost host;
    ASSERT_EQ(host.found().size(), 1) << TAVU_VST3_BUNDLE;
    auto plugin = host.createWithDemoKit(48000.0, 512);
    ASSERT_NE(plugin, nullptr);
    EXPECT_TRUE(playsKick(*plugin, 512));
    plugin->releaseResources();
}

} // namespace
} // namespace halvek::test
