/*
 * Checks the two texts that explain why a piece is measured as it loads instead of using its
 * analysis. Each case builds a sound from a few file references, hands it to loadReport with facts
 * that hold nothing but a take count, and compares the whole phrase; an empty string means there
 * is no objection. A second test passes such a phrase to measuringWarning together with a map of
 * load failures.
 */
#include "engine/LoadReport.h"
#include "sampler/PieceFacts.h"
#include "sampler/PieceSound.h"

#include <gtest/gtest.h>

using namespace halvek::sampler;

namespace
{
// Stands for loaded sample data; the report only asks whether a file loaded.
alignas(8) const unsigned char someSample[8] = {};
const SampleData* loadedSample()
{
    return reinterpret_cast<const SampleData*>(someSample);
}

// A sound with the given number of robins, each with the given files.
PieceSound soundWith(int robins, std::vector<PieceSound::FileRef> files)
{
    PieceSound s;
    s.variant = 0;
    s.articulations.resize(1);
    s.articulations[0].alterations.resize(1);
    auto& layers = s.articulations[0].alterations[0].layers;
    layers.resize(2);
    for (int r = 0; r < robins; ++r)
    {
        PieceSound::Robin robin;
        robin.files = files;
        // Robins alternate between the two layers, so 3 robins put two in the first and one in the
        // second; a count that looked at one layer alone would come out short.
        layers[static_cast<std::size_t>(r % 2)].robins.push_back(robin);
    }
    return s;
}

PieceFacts factsWithTakes(std::size_t takes)
{
    PieceFacts f;
    f.takes.resize(takes);
    return f;
}
} // namespace

TEST(LoadReport, PhrasesInTheirOrder)
{
    const PieceSound::FileRef ok{loadedSample(), 1.0, nullptr};
    const PieceSound::FileRef missing{nullptr, 1.0, nullptr};
    const PieceSound::FileRef atFour{loadedSample(), 4.0, nullptr};
    // Past the limit by less than the six decimals that the phrase prints, so the text shows
    // 4.000000 although the ratio is above 4.
    const PieceSound::FileRef justPast{loadedSample(), 4.0000001, nullptr};
    const PieceSound::FileRef fast{loadedSample(), 4.5, nullptr};
    const auto four = factsWithTakes(4);

    struct Case
    {
        const char* what;
        const PieceFacts* facts;
        int channels;
        int robins;
        std::vector<PieceSound::FileRef> files;
        std::string expected;
        int variant = 0;
    };
    // Some rows break more than one rule to pin the precedence: the first has a missing file too,
    // and 3 robins against 4 takes still report the missing files, not the take count.
    const Case cases[] = {
        {"no analysis", nullptr, 2, 4, {missing}, "the kit carries no analysis of it"},
        {"negative variant", &four, 2, 4, {ok}, "the kit carries no analysis of it", -1},
        {"nine channels", &four, 9, 4, {ok}, "9 channels, more than the 8 an analysis covers"},
        {"eight channels pass", &four, 8, 4, {ok}, ""},
        {"missing files", &four, 2, 3, {ok, missing}, "3 of its files did not load"},
        {"missing wins over fast", &four, 2, 1, {missing, fast}, "1 of its files did not load"},
        {"fast files",
         &four,
         2,
         1,
         {fast, atFour, justPast},
         "2 of its files play at up to 4.500000 times their speed, past the 4 an analysis covers"},
        {"just past four",
         &four,
         2,
         4,
         {justPast},
         "4 of its files play at up to 4.000000 times their speed, past the 4 an analysis covers"},
        {"ratio four is not fast", &four, 2, 4, {atFour}, ""},
        {"take count differs", &four, 2, 16, {ok}, "its analysis covers 4 takes, the kit has 16"},
    };
    for (const Case& c : cases)
    {
        auto sound = soundWith(c.robins, c.files);
        sound.variant = c.variant;
        EXPECT_EQ(loadReport(c.facts, c.channels, sound), c.expected) << c.what;
    }
}

TEST(LoadReport, WarningListsTheFirstThreeFailuresInPathOrder)
{
    // The map sorts by path, so the shuffled entries come out as a, b, c, while d and e are
    // dropped without a mention.
    const std::map<std::string, std::string> failures{
        {"/k/e.wav", "e"}, {"/k/a.wav", "cannot open"}, {"/k/d.wav", "d"}, {"/k/b.wav", "b"}, {"/k/c.wav", "c"}};
    EXPECT_EQ(measuringWarning("kick_a", "Rock", "3 of its files did not load", failures),
              "kick_a (Rock) is measured as it loads: 3 of its files did not load"
              "\n  /k/a.wav: cannot open\n  /k/b.wav: b\n  /k/c.wav: c");
    EXPECT_EQ(measuringWarning("tom", "A", "x", {}), "tom (A) is measured as it loads: x");
}
