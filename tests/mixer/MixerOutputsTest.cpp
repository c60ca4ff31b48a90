/*
 * Checks the conversion between routing text, with one "target.output=value" per line, and integer
 * output codes, and the display names that belong to those codes. For buses and returns, code n up
 * to the stereo count is stereo output n, and the mono outputs follow. The master counts from 0
 * instead, with the stereo count itself standing for "none". Parsing drops entries that the given
 * counts can't hold, and writing produces one normal form for the older spellings.
 */
#include "mixer/MixerOutputs.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvek::drums::mixer
{
namespace
{

TEST(MixerOutputs, FieldLinesParseToCodesAndWriteBack)
{
    struct Case
    {
        OutputCounts counts;
        std::string line;
        int code; // 0: no entry
        std::string written;
    };
    const OutputCounts plain{16, 0};
    const OutputCounts withMono{16, 4};
    // A bare number counts from 0, so "1" gives code 2. With mono outputs, a side of pair n
    // becomes mono (n - 2) * 2 + 1 for L and + 2 for R: out:3.R is mono 4, code 20. Where that
    // mono output doesn't exist, as for out:4.L or out:1.R, the side is dropped and the whole pair
    // is used.
    const std::vector<Case> cases{
        {plain, "bus:kick.output=out:3", 3, "bus:kick.output=out:3"},
        {plain, "bus:kick.output=out:17", 0, ""},
        {plain, "bus:kick.output=out:0", 0, ""},
        {plain, "bus:kick.output=out:2.R", 2, "bus:kick.output=out:2"},
        {plain, "bus:kick.output=mono:1", 0, ""},
        {plain, "bus:kick.output= out:4 ", 4, "bus:kick.output=out:4"},
        {withMono, "bus:kick.output=out:2.L", 17, "bus:kick.output=mono:1"},
        {withMono, "bus:kick.output=out:2.R", 18, "bus:kick.output=mono:2"},
        {withMono, "bus:kick.output=out:3.L", 19, "bus:kick.output=mono:3"},
        {withMono, "bus:kick.output=out:3.R", 20, "bus:kick.output=mono:4"},
        {withMono, "bus:kick.output=out:4.L", 4, "bus:kick.output=out:4"},
        {withMono, "bus:kick.output=out:1.R", 1, "bus:kick.output=out:1"},
        {withMono, "bus:kick.output=mono:4", 20, "bus:kick.output=mono:4"},
        {withMono, "bus:kick.output=mono:5", 0, ""},
        {plain, "master.output=out:1", 0, ""},
        {plain, "master.output=out:2", 1, "master.output=out:2"},
        {plain, "master.output=none", 16, "master.output=none"},
        {plain, "master.output=3", 0, ""},
        {plain, "master.output=mono:1", 0, ""},
        {plain, "bus:kick.output=none", 0, ""},
        {plain, "bus:kick.output=1", 2, "bus:kick.output=out:2"},
        {plain, "return:room.output=15", 16, "return:room.output=out:16"},
        {{4, 0}, "return:room.output=4", 0, ""},
        {{4, 0}, "return:room.output=3", 4, "return:room.output=out:4"},
        {withMono, "bus:kick.output=16", 17, "bus:kick.output=mono:1"},
        {withMono, "bus:kick.output=99999999999", 0, ""},
        {plain, "=out:2", 0, ""},
        {plain, "bus:kick.output", 0, ""},
    };
    for (const auto& c : cases)
    {
        const auto codes = parseOutputsText(c.counts, c.line);
        // A rejected line must leave no entry at all, not an entry with code 0, and there is then
        // nothing to write back.
        if (c.code == 0)
        {
            EXPECT_TRUE(codes.empty()) << c.line;
            continue;
        }
        ASSERT_EQ(codes.size(), 1u) << c.line;
        EXPECT_EQ(codes.begin()->second, c.code) << c.line;
        EXPECT_EQ(outputsText(c.counts, codes), juce::String(c.written)) << c.line;
    }
}

TEST(MixerOutputs, KeysStayUntrimmedAndLaterLinesWin)
{
    // Only the value is trimmed, which also removes the carriage return. The leading space stays
    // in the key, so it names a different target from "bus:kick.output".
    const auto codes =
        parseOutputsText({16, 0}, " bus:kick.output=out:2\r\nbus:toms.output=out:3\nbus:toms.output=out:5");
    EXPECT_EQ(codes, (std::map<std::string, int>{{" bus:kick.output", 2}, {"bus:toms.output", 5}}));
    // Code 0 on a bus writes no line. The master's 2 is written as out:3 because its codes start
    // one lower.
    EXPECT_EQ(outputsText({16, 0}, {{"bus:a.output", 3}, {"bus:b.output", 0}, {"master.output", 2}}),
              "bus:a.output=out:3\nmaster.output=out:3");
}

TEST(MixerOutputs, NameListsAndDeviceChannels)
{
    // The index in the list is the code: entry 0 is the master, 1 to 16 are stereo outputs and 17
    // and 18 are mono.
    const auto targets = outputTargetNames("Out", 16, 2);
    ASSERT_EQ(targets.size(), 19);
    EXPECT_EQ(targets[0], "Master");
    EXPECT_EQ(targets[1], "Main Out");
    EXPECT_EQ(targets[2], "Stereo 1");
    EXPECT_EQ(targets[16], "Stereo 15");
    EXPECT_EQ(targets[18], "Mono 2");
    const auto master = outputChannelNames("Out", 16);
    ASSERT_EQ(master.size(), 17);
    EXPECT_EQ(master[15], "Stereo 15");
    EXPECT_EQ(master[16], "None");

    const juce::StringArray outs{"Out 1", "Out 2", "Out 3", "Out 4"};
    EXPECT_EQ(pairName(outs, 0), "Out 1-2");
    EXPECT_EQ(pairName(outs, 2), "Out 3-4");
    // Names without a common stem and number are joined in full. An index on the last channel
    // gives that channel alone, and one past the end gives an empty name.
    EXPECT_EQ(pairName(juce::StringArray{"Left", "Right"}, 0), "Left / Right");
    EXPECT_EQ(pairName(outs, 3), "Out 4");
    EXPECT_EQ(pairName(outs, 4), "");

    // Device channels name the pairs after the main output, so Stereo 1 takes channels 1-2 and
    // Stereo 2 takes 3-4. Stereo 3 has no channels left and keeps its plain name. The mono outputs
    // start again at channel 1.
    const auto named = deviceOutputNames("Out", {4, 2}, outs);
    EXPECT_EQ(named, (juce::StringArray{"Master", "Main Out", "Out 1-2", "Out 3-4", "Stereo 3", "Out 1", "Out 2"}));
}

} // namespace
} // namespace halvek::drums::mixer
