/*
 * Checks the registry that maps command names to callbacks, and the helper that marks components
 * with a test id. CommandOwner adds two commands whose callbacks point back to it and removes them
 * by name when it is destroyed. The registry test overlaps the lives of two such owners to see
 * which one answers at each stage.
 */
#include "ui/DevCommands.h"
#include "ui/TestHooks.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
// An owner of developer commands the way an editor is: adds them when built, removes them when it goes.
struct CommandOwner
{
    explicit CommandOwner(juce::String reply) : answer(std::move(reply))
    {
        // The callbacks capture this, so they must not stay in the registry after the owner has
        // gone; the destructor goes through the same two names.
        for (const auto* name : {"open-page", "press"})
            e2e::DevCommands::instance().add(name,
                                             [this](const juce::String& argument) -> e2e::DevCommands::Reply {
                                                 return {true, answer + ":" + argument};
                                             });
    }
    ~CommandOwner()
    {
        for (const auto* name : {"open-page", "press"})
            e2e::DevCommands::instance().remove(name);
    }
    juce::String answer;
};

TEST(DevCommands, TheLastOwnerAnswersAndAnEarlierOneRemovesTheCommandsWhenItGoes)
{
    auto& registry = e2e::DevCommands::instance();
    {
        // Held by pointer so that it can be destroyed while second is still alive, the reverse of
        // what scope order would do.
        auto first = std::make_unique<CommandOwner>("first");
        EXPECT_EQ(registry.call("press", "x").message, "first:x");
        CommandOwner second("second");
        // Adding by an existing name replaces: the editor opened last owns the commands.
        EXPECT_EQ(registry.call("press", "y").message, "second:y");
        first.reset();
        EXPECT_FALSE(registry.contains("press"));
        EXPECT_FALSE(registry.contains("open-page"));
        const auto reply = registry.call("press");
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.message, "unknown command");
    }
    // Owners do reach this case: second has just removed two names that first had already taken
    // away.
    registry.remove("never-added"); // nothing happens
    EXPECT_FALSE(registry.contains("never-added"));
}

TEST(DevCommands, TaggingSetsTheTestIdAndAMissingComponentId)
{
    juce::Component plain, named;
    named.setComponentID("header");
    e2e::tagComponent(plain, "keys");
    // The test id is written in both cases, the component id only where it was empty, so named
    // keeps "header".
    e2e::tagComponent(named, "editor");
    EXPECT_EQ(plain.getProperties()["test-id"].toString(), "keys");
    EXPECT_EQ(plain.getComponentID(), "keys");
    EXPECT_EQ(named.getProperties()["test-id"].toString(), "editor");
    EXPECT_EQ(named.getComponentID(), "header");
}
} // namespace
} // namespace halvek::test
