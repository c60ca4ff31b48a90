/*
 * Checks how a piece's microphones, its recordings and an optional analysis turn into the natural
 * model that an engine prepares with a sound. The first tests call naturalSettings, Slot and
 * splitBands directly. The others write short wav files to a temporary folder, describe them in a
 * kit, let Engine::prepare load them and look at the takes in the slot. Facts stored in the kit
 * under the piece and variant key replace the measuring if they fit; if they don't, the takes are
 * measured and a warning is logged. The kit is completed before the engine is built from it.
 */
#include "engine/NaturalPiece.h"
#include "engine/Engine.h"
#include "kits/KitModel.h"
#include "sampler/PieceSound.h"
#include "sampler/SamplePool.h"
#include "support/TempDir.h"
#include "tools/StoreWriter.h"
#include "tools/WavWriter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace halvek;
using halvek::sampler::Slot;

namespace
{
drums::KitStem stem(const std::string& id, const std::string& role, int bus, bool stereo = false)
{
    drums::KitStem s;
    s.id = id;
    s.role = role;
    s.bus = bus;
    s.stereo = stereo;
    return s;
}

std::shared_ptr<drums::KitModel> busKit()
{
    auto kit = std::make_shared<drums::KitModel>();
    // Stems name their bus by index into this list: 0 close, 1 oh, 2 room.
    kit->buses = {{"close", "Close", true, 0.0f}, {"oh", "OH", true, 0.0f}, {"room", "Room", true, 0.0f}};
    return kit;
}

// Pairs each stem with its own channel 0, so channel numbers and stem numbers are the same.
std::vector<std::pair<std::int32_t, std::int32_t>> monoChannels(std::size_t stems)
{
    std::vector<std::pair<std::int32_t, std::int32_t>> channels;
    for (std::size_t s = 0; s < stems; ++s)
        channels.emplace_back(static_cast<std::int32_t>(s), 0);
    return channels;
}
} // namespace

TEST(NaturalPiece, SettingsFollowTheMicrophoneClassesAndThePiece)
{
    auto kit = busKit();
    drums::KitPiece snare;
    snare.type = drums::PieceType::snare;
    // The role goes before the bus: a and c sit on the close bus yet count as oh and room. Only b,
    // with no role, takes the class of its bus, which is room at index 2.
    snare.stems = {stem("a", "oh", 0), stem("b", "", 2), stem("c", "room", 0)};
    drums::KitPiece kick;
    kick.type = drums::PieceType::kick;
    kick.stems = {stem("in", "", 0), stem("oh", "oh", 1)};
    kit->pieces = {snare, kick};

    const auto s = sampler::naturalSettings(*kit, 0, monoChannels(3), 0.0);
    EXPECT_EQ(s.closeChannels, std::vector<std::int32_t>{0}) << "no close microphone: channel 0 stands in";
    // Overheads get a gain of 0.8 and a 0.1 s ramp, rooms 0.5 and 0.4 s, one entry per channel in
    // stem order.
    EXPECT_EQ(s.channelGain, (std::vector<float>{0.8f, 0.5f, 0.5f})) << "an empty role takes its bus id: room";
    EXPECT_EQ(s.channelRampSec, (std::vector<float>{0.1f, 0.4f, 0.4f}));
    // The snare is given a pitch of 0, so its three far channels are marked and the band stays at
    // 0. The kick below is given 80 and none of its channels is marked.
    EXPECT_EQ(s.farWithoutPitch, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(s.holdSec, 0.3f);
    EXPECT_EQ(s.bandLowHz, 0.0f);
    EXPECT_EQ(s.hitLimit, 0);
    EXPECT_EQ(s.floorDb, 3.0f);

    const auto k = sampler::naturalSettings(*kit, 1, monoChannels(2), 80.0);
    EXPECT_EQ(k.holdSec, 0.1f);
    EXPECT_EQ(k.closeChannels, std::vector<std::int32_t>{0});
    // The band runs from 0.75 to 1.45 times the pitch: 80 * 0.75 = 60 and 80 * 1.45 = 116. The
    // pitch of 100 used further down gives 75 and 145.
    EXPECT_FLOAT_EQ(k.bandLowHz, 60.0f);
    EXPECT_FLOAT_EQ(k.bandHighHz, 116.0f);
    EXPECT_EQ(k.farWithoutPitch, (std::vector<bool>{false, false}));
}

TEST(NaturalPiece, SlotTimingsAtTheEngineRate)
{
    struct Case
    {
        double rate;
        int hop, settle, smooth, compare, offset;
    };
    // The hop is 2.5 ms, where 110.25 frames become 110 at 44100. The others are the largest whole
    // counts still below 15, 20, 30 and 30 ms: 720 gives 719, while 661.5 gives 661.
    for (const auto& c : {Case{48000.0, 120, 719, 959, 1439, 1439}, Case{44100.0, 110, 661, 881, 1322, 1322}})
    {
        Slot::Settings settings;
        settings.channels = 2;
        Slot slot(settings, c.rate);
        EXPECT_EQ(slot.hopFrames, c.hop) << c.rate;
        EXPECT_EQ(slot.settleFrames, c.settle) << c.rate;
        EXPECT_EQ(slot.smoothFrames, c.smooth) << c.rate;
        EXPECT_EQ(slot.compareFrames, c.compare) << c.rate;
        EXPECT_EQ(slot.offsetFrames, c.offset) << c.rate;
        // No close channels were set, so all of the slot's channels stand in.
        EXPECT_EQ(slot.settings().closeChannels, (std::vector<std::int32_t>{0, 1}));
        EXPECT_EQ(slot.voices.size(), 64u);
        EXPECT_EQ(slot.fadingVoices.size(), 4u);
    }
    Slot::Settings wide;
    wide.channels = 10;
    // Asked for here and turned off by the slot itself, so read the setting back from the slot
    // rather than from what was passed in.
    wide.playFromFiles = true;
    Slot slot(wide, 48000.0);
    EXPECT_FALSE(slot.settings().playFromFiles) << "more than 8 channels never play from files";
    EXPECT_EQ(slot.activeChannels.size(), 10u);
}

TEST(NaturalPiece, SplitBandsAddUpToTheSignal)
{
    sampler::Cell cell;
    cell.audio.emplace_back(4800);
    for (std::size_t i = 0; i < cell.audio[0].size(); ++i)
    {
        const double t = static_cast<double>(i);
        // At 48 kHz the sines lie near 382 and 6875 Hz, on either side of the 1500 passed below,
        // so the low and the high part both carry signal.
        cell.audio[0][i] = static_cast<float>(std::sin(t * 0.05) * std::exp(-t / 1500.0) + 0.3 * std::sin(t * 0.9));
    }
    for (float bandHigh : {0.0f, 180.0f})
    {
        // With 0 as the upper edge no band is cut out and its buffer stays empty. With 100 to 180
        // the band is taken out of the other two, so all three must be summed to get the signal
        // back.
        const auto split = sampler::splitBands(cell, 1500.0f, 48000.0, bandHigh > 0 ? 100.0f : 0.0f, bandHigh);
        ASSERT_EQ(split.size(), 1u);
        EXPECT_EQ(split[0].band.empty(), bandHigh == 0.0f);
        for (std::size_t i = 0; i < cell.audio[0].size(); ++i)
        {
            const float sum = split[0].low[i] + split[0].high[i] + (split[0].band.empty() ? 0.0f : split[0].band[i]);
            ASSERT_NEAR(sum, cell.audio[0][i], 1e-5f) << i;
        }
    }
}

TEST(NaturalPiece, MeasuredTakesKeepFilesOrAudioAsTheirLayoutAllows)
{
    test::TempDir dir;
    fixtures::writeFile(dir.file("hit.wav"), fixtures::makeWav(fixtures::testTone(2, 9600, 16), 48000, 16));
    // 216000 Hz against the engine's 48000 is 4.5 times the speed, above the limit of 4 that the
    // load report names.
    fixtures::writeFile(dir.file("fast.wav"), fixtures::makeWav(fixtures::testTone(1, 9600, 16), 216000, 16));

    struct Case
    {
        const char* name;
        int stereoStems;
        std::string file;
        bool keepsFiles, keepsRaw, keepsBands;
    };
    // Each take keeps one of three forms. Four stereo stems are 8 channels, the most that play
    // from files; a fifth makes 10 and leaves split bands. The fast file keeps its raw audio
    // though it has only 2 channels.
    const Case cases[] = {
        {"4 stereo stems play from their files", 4, "hit.wav", true, false, false},
        {"5 stereo stems keep split bands", 5, "hit.wav", false, false, true},
        {"a take played 4.5 times its speed keeps its audio", 1, "fast.wav", false, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto kit = busKit();
        kit->samplesPath = dir.path().string();
        drums::KitPiece kick;
        kick.id = "kick";
        kick.type = drums::PieceType::kick;
        kick.defaultVariant = 0;
        drums::KitRobin robin;
        for (int s = 0; s < c.stereoStems; ++s)
        {
            kick.stems.push_back(stem("s" + std::to_string(s), "", 0, true));
            robin.files.push_back(c.file);
        }
        auto& variant = kick.variants.emplace_back();
        variant.id = "v";
        auto& articulation = variant.articulations.emplace_back();
        articulation.id = "Regular";
        auto& alteration = articulation.alterations.emplace_back();
        alteration.id = "a";
        alteration.layers.emplace_back().robins.push_back(robin);
        kit->pieces.push_back(kick);

        sampler::Engine::Settings settings;
        auto pool = std::make_shared<sampler::SamplePool>(sampler::PoolSettings{});
        sampler::Engine engine(kit, settings, pool);
        const auto sound = engine.prepare(0, 0, false);
        ASSERT_TRUE(sound->natural);
        const auto& natural = *sound->natural;
        EXPECT_TRUE(natural.measured);
        EXPECT_EQ(natural.channels.size(), static_cast<std::size_t>(2 * c.stereoStems));
        EXPECT_EQ(sound->naturalScratch.size(), natural.channels.size());
        EXPECT_EQ(sound->naturalScratch[0].size(), 481u);
        const auto& take = *natural.slot->layers().at(0).at(0);
        EXPECT_EQ(! take.files.empty(), c.keepsFiles);
        EXPECT_EQ(! take.raw.empty(), c.keepsRaw);
        EXPECT_EQ(! take.low.empty(), c.keepsBands);
        EXPECT_GT(take.lengthFrames, 0);
        EXPECT_EQ(take.lowEnergy.size(), static_cast<std::size_t>(take.lengthFrames / 120 + 1));
        EXPECT_TRUE(engine.takeLogLines().empty()) << "a kit without analysis is measured without a warning";
    }
}

TEST(NaturalPiece, EighteenChannelsGetNoNaturalModel)
{
    test::TempDir dir;
    fixtures::writeFile(dir.file("hit.wav"), fixtures::makeWav(fixtures::testTone(2, 2400, 16), 48000, 16));
    auto kit = busKit();
    kit->samplesPath = dir.path().string();
    drums::KitPiece tom;
    tom.id = "tom";
    tom.type = drums::PieceType::tom;
    tom.defaultVariant = 0;
    drums::KitRobin robin;
    // Nine stereo stems give 18 channels. The piece still gets a sound, only without the model and
    // its scratch buffers.
    for (int s = 0; s < 9; ++s)
    {
        tom.stems.push_back(stem("s" + std::to_string(s), "", 0, true));
        robin.files.push_back("hit.wav");
    }
    auto& variant = tom.variants.emplace_back();
    auto& articulation = variant.articulations.emplace_back();
    articulation.id = "Regular";
    articulation.alterations.emplace_back().layers.emplace_back().robins.push_back(robin);
    kit->pieces.push_back(tom);
    sampler::Engine engine(kit, {}, std::make_shared<sampler::SamplePool>(sampler::PoolSettings{}));
    const auto sound = engine.prepare(0, 0, false);
    EXPECT_FALSE(sound->natural);
    EXPECT_TRUE(sound->naturalScratch.empty());
}

TEST(NaturalPiece, AUsableAnalysisGivesPitchBandAndDecaysWithoutMeasuring)
{
    test::TempDir dir;
    fixtures::writeFile(dir.file("hit.wav"), fixtures::makeWav(fixtures::testTone(1, 4800, 16), 48000, 16));
    auto kit = busKit();
    kit->samplesPath = dir.path().string();
    drums::KitPiece tom;
    tom.id = "tom";
    tom.type = drums::PieceType::tom;
    tom.defaultVariant = 0;
    tom.stems.push_back(stem("close", "", 0));
    auto& variant = tom.variants.emplace_back();
    variant.id = "v";
    auto& articulation = variant.articulations.emplace_back();
    articulation.id = "Regular";
    auto& layer = articulation.alterations.emplace_back().layers.emplace_back();
    for (int r = 0; r < 2; ++r)
    {
        drums::KitRobin robin;
        robin.files = {"hit.wav"};
        layer.robins.push_back(robin);
    }
    kit->pieces.push_back(tom);

    sampler::PieceFacts facts;
    // The facts carry the kit's own fingerprint for this variant, so it is taken after the piece
    // is complete and in the list; a later edit to the piece could leave the two apart.
    facts.fingerprint = kit->variantFingerprint(0, 0);
    facts.pitch = 100.0;
    // One take for each of the two robins; a different count would send the piece back to
    // measuring.
    for (int t = 0; t < 2; ++t)
    {
        sampler::TakeFacts take;
        // 0.1 s at 48 kHz is 4800 frames. With a hop of 120 that gives 4800 / 120 + 1 = 41
        // energies in the take and 42 boosts in the voice checked below.
        take.length = 0.1f;
        take.hasBand = true;
        for (auto* decay : {&take.low, &take.high, &take.band})
        {
            decay->level = 1.0f;
            decay->steps.assign(11, static_cast<std::uint8_t>(10 + t));
        }
        facts.takes.push_back(take);
    }
    auto map = std::make_shared<sampler::FactsMap>();
    (*map)[sampler::pieceKey("tom", "v")] = facts;
    // Set before the engine is built, as its constructor already prepares the kit's default
    // variant.
    kit->natural = map;

    sampler::Engine engine(kit, {}, std::make_shared<sampler::SamplePool>(sampler::PoolSettings{}));
    const auto sound = engine.prepare(0, 0, false);
    ASSERT_TRUE(sound->natural);
    const auto& natural = *sound->natural;
    EXPECT_FALSE(natural.measured);
    EXPECT_EQ(natural.pitch, 100.0);
    EXPECT_FLOAT_EQ(natural.settings.bandLowHz, 75.0f);
    EXPECT_FLOAT_EQ(natural.settings.bandHighHz, 145.0f);
    ASSERT_EQ(natural.slot->layers().size(), 1u);
    ASSERT_EQ(natural.slot->layers()[0].size(), 2u);
    const auto& take = *natural.slot->layers()[0][1];
    EXPECT_EQ(take.lengthFrames, 4800);
    EXPECT_EQ(take.lowEnergy.size(), 4800u / 120 + 1);
    EXPECT_FALSE(take.bandSmooth.empty());
    EXPECT_EQ(take.files.size(), 1u) << "the take plays from its file";
    EXPECT_EQ(natural.slot->voices.front().boost.size(), 4800u / 120 + 2);
}

TEST(NaturalPiece, AnAnalysisThatNoLongerFitsIsMeasuredWithAWarning)
{
    test::TempDir dir;
    fixtures::writeFile(dir.file("hit.wav"), fixtures::makeWav(fixtures::testTone(1, 4800, 16), 48000, 16));
    auto kit = busKit();
    kit->samplesPath = dir.path().string();
    drums::KitPiece kick;
    kick.id = "kick";
    kick.type = drums::PieceType::kick;
    kick.defaultVariant = 0;
    kick.stems.push_back(stem("in", "", 0));
    auto& variant = kick.variants.emplace_back();
    variant.id = "v";
    auto& articulation = variant.articulations.emplace_back();
    articulation.id = "Regular";
    auto& layer = articulation.alterations.emplace_back().layers.emplace_back();
    for (int r = 0; r < 3; ++r)
    {
        drums::KitRobin robin;
        // gone.wav is not written to the folder, so the third robin fails to load and its path
        // ends up in the warning.
        robin.files = {r == 2 ? std::string("gone.wav") : std::string("hit.wav")};
        layer.robins.push_back(robin);
    }
    kit->pieces.push_back(kick);
    sampler::PieceFacts facts;
    facts.fingerprint = kit->variantFingerprint(0, 0);
    // The fingerprint fits, but two takes face three robins and one file is missing; either is
    // enough to turn the facts down.
    facts.takes.resize(2); // the kit now has three takes
    auto map = std::make_shared<sampler::FactsMap>();
    (*map)[sampler::pieceKey("kick", "v")] = facts;
    kit->natural = map;

    sampler::Engine engine(kit, {}, std::make_shared<sampler::SamplePool>(sampler::PoolSettings{}));
    // One line is already waiting before prepare is called here, so it is taken first and the
    // check further down looks at the lines taken after that call.
    EXPECT_EQ(engine.takeLogLines().size(), 1u) << "the kit's own preparation warned once";
    const auto sound = engine.prepare(0, 0, false);
    ASSERT_TRUE(sound->natural);
    EXPECT_TRUE(sound->natural->measured);
    const auto lines = engine.takeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("kick"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("gone.wav"), std::string::npos) << "the pool's failures follow the report: " << lines[0];
}
