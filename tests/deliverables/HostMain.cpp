// The plug-in test programs run as a host does: the framework started on the main thread (the host's message
// thread), HOME and the XDG folders in a private folder that holds the demo kit and is removed afterwards.
#include "PluginHost.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    if (! halvek::test::setUpPluginFolders())
    {
        halvek::test::removePluginFolders();
        return 2;
    }
    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI framework;
        result = RUN_ALL_TESTS();
    }
    halvek::test::removePluginFolders();
    return result;
}
