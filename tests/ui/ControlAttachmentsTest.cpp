/*
 * Binds juce controls to the parameters of a ParamSet through ControlAttachments and checks what
 * that does to both sides. The fixture owns two parameters, registers them in the set and builds
 * the attachments on it. Each test then attaches or tags local controls by parameter id, and reads
 * the result from the parameter's value and from the control's title, id and properties.
 */
#include "ui/ControlAttachments.h"

#include "ui/TestHooks.h"

#include <gtest/gtest.h>

namespace halvek
{
namespace
{
struct ControlAttachmentsTest : testing::Test
{
    ControlAttachmentsTest()
    {
        // Members are built before this body runs, so attachments is made on a set that is still
        // empty and finds the parameters added here later, by id.
        juce::MessageManager::getInstance();
        set.add(level, ParamSet::plain, Traits(), 0.5f);
        set.add(mute, ParamSet::plain, Traits(), 0.0f);
    }

    juce::AudioParameterFloat level{juce::ParameterID{"level", 1}, "Level", 0.0f, 10.0f, 5.0f};
    juce::AudioParameterBool mute{juce::ParameterID{"mute", 1}, "Mute", false};
    // Stands between the parameters and attachments on purpose: destruction runs in reverse, so
    // attachments goes first and the parameters last.
    ParamSet set{nullptr, "PARAMS"};
    ControlAttachments attachments{set};
};

TEST_F(ControlAttachmentsTest, AttachedControlsMoveTheirParameterAndAreTagged)
{
    juce::Slider fader;
    juce::ToggleButton button;
    attachments.attachSlider(fader, "level");
    attachments.attachButton(button, "mute");

    // The synchronous notification calls the listeners inside setValue, so the parameter can be
    // read on the next line without running the message loop.
    fader.setValue(7.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(level.get(), 7.0f);
    button.setToggleState(true, juce::sendNotificationSync);
    EXPECT_TRUE(mute.get());

    EXPECT_EQ(attachments.parameterOf(fader), &level);
    EXPECT_EQ(fader.getTitle(), "Level");
    EXPECT_EQ(fader.getProperties()[e2e::testIdProperty].toString(), "level");
    EXPECT_EQ(fader.getComponentID(), "level");
    EXPECT_FALSE(fader.getProperties().contains("internal-parameter")) << "no resolver, nothing internal";
    EXPECT_EQ(attachments.hostIndexOf(level), level.getParameterIndex());

    // Also needed for order: the controls are locals and die before the fixture's attachments.
    attachments.clear();
    EXPECT_EQ(attachments.parameterOf(fader), nullptr);
    fader.setValue(2.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(level.get(), 7.0f) << "cleared attachments move nothing";
}

TEST_F(ControlAttachmentsTest, TaggingKeepsWhatTheControlAlreadyHas)
{
    // With a resolver, hostIndexOf returns its answer, 12 here, and tagging adds the
    // internal-parameter property that the test above found absent.
    attachments.indexResolver = [](const juce::RangedAudioParameter&) { return 12; };
    juce::Slider own;
    own.setTitle("Room level");
    e2e::tagComponent(own, "room");
    attachments.tagControl(own, "level");
    EXPECT_EQ(own.getTitle(), "Room level");
    EXPECT_EQ(own.getProperties()[e2e::testIdProperty].toString(), "room");
    EXPECT_TRUE((bool)own.getProperties()["internal-parameter"]);
    EXPECT_EQ(attachments.hostIndexOf(level), 12);

    juce::Slider unknown;
    attachments.attachSlider(unknown, "nothing");
    EXPECT_EQ(attachments.parameterOf(unknown), nullptr);
    EXPECT_TRUE(unknown.getTitle().isEmpty());
    EXPECT_FALSE(unknown.getProperties().contains(e2e::testIdProperty)) << "an unknown id tags nothing";
}
} // namespace
} // namespace halvek
