// Runs every suite with HOME, the XDG folders and the temporary folder pointed
// at a private folder that is removed afterwards: tests write nothing outside it.
#include "support/PrivateHome.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <filesystem>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);

    const auto root = halvek::test::makePrivateHome("tavu-tests");
    if (! root)
        return 2;
    halvek::test::setRunRoot(*root);

    const int result = RUN_ALL_TESTS();

    // The framework's timer thread and shared objects go before the process's statics, as the
    // framework's own shutdown does: a timer thread still waiting on its lock while exit destroys
    // that lock is a race.
    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();

    std::error_code ec;
    std::filesystem::remove_all(*root, ec);
    return result;
}
