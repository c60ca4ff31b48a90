/*
 * Plays a small demo kit through a hosted processor and checks that trims, curves, microphone
 * settings, mixer values and automation change the engine and the sound. Changes go in by control
 * id, through the settings or through host parameters, and are read back from the same surface,
 * from the engine's mix state or from the rendered peak. Each test builds its own Played and must
 * see its ready flag before touching the loaded kit. Automation takes effect while a block is
 * processed, whereas the curve parameters are acted on in tick().
 */
#include "engine/Engine.h"
#include "engine/NoteContext.h"
#include "engine/SamplePlayer.h"
#include "kithost/EngineFeeds.h"
#include "kithost/LoadedKit.h"
#include "processor/DrumProcessor.h"
#include "product/TavuProcessor.h"
#include "state/AutomationParameter.h"
#include "tools/DemoKitWriter.h"

#include "PrivateSettings.h"
#include "support/HostHarness.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>

namespace halvek::test
{
namespace
{
using drums::CurveFeed;
using drums::DrumProcessor;

// Frames per block, used both to prepare the harness and to render.
constexpr int block = 256;

// A processor playing the small demo kit, hosted at 48 kHz.
struct Played
{
    // The hook runs after the kit's description is written and before it is loaded, so a test can
    // change the kit on disk first.
    explicit Played(const std::function<void(const std::string&)>& editKit = {})
    {
        juce::MessageManager::getInstance();
        fixtures::DemoKitOptions small;
        small.layers = 3; // velocity curves pick other layers
        small.robins = 1;
        small.lengthScale = 0.1;
        kit = fixtures::writeDemoKit(dir.path().string(), small);
        if (editKit)
            editKit(kit.description);
        processor.reset(dynamic_cast<DrumProcessor*>(createTavuProcessor(juce::AudioProcessor::wrapperType_VST3)));
        harness = std::make_unique<HostHarness>(*processor);
        harness->prepare(48000.0, block);
        processor->kitSession().loadKit(juce::String(kit.description));
        // A constructor cannot use gtest's fatal assertions, which need to return, so the outcome
        // is kept here for the test to assert.
        ready = processor->waitUntilReady(60.0) && processor->kitSession().isKitReady();
        if (ready)
            processor->setNonRealtime(true); // every sample is read before a hit plays
        // Hits repeat exactly without the player's drift.
        processor->parameters().humanize->setValueNotifyingHost(0.0f);
    }

    ~Played()
    {
        // The harness works on the processor by reference and has to go first. The processor
        // member is then destroyed before the temporary folder, so the kit's files outlast their
        // reader.
        harness.reset();
        processor->releaseResources();
    }

    // Dereferences without a check, as do the helpers built on it, so they may be called only once
    // ready is true.
    drums::LoadedKit& loaded() { return *processor->kits().loadedKit(); }
    sampler::Engine& engine() { return *loaded().engine; }
    const drums::KitModel& model() { return *loaded().model; }
    drums::KitSurface& surface() { return processor->kitSurface(); }
    int piece(const std::string& id) { return drums::indexByName(model(), id); }
    // The microphones of all pieces lie in one flat array. A piece's share begins at firstMic and
    // stem counts from there, so for the snare 0 is close and 1 is oh; neither index is checked.
    sampler::Engine::MixState::Mic& mic(const std::string& pieceId, int stem)
    {
        auto& mix = engine().mixState();
        return mix.mics[(size_t)(mix.pieces[(size_t)piece(pieceId)].firstMic + stem)];
    }

    // The peak of the main output over a snare hit, after the previous one has died away.
    float hitPeak(int velocity = 100)
    {
        // One second of the 48 kHz stream passes first, so that the tail of an earlier hit cannot
        // raise this peak. The hit then starts at frame 0 of the next half second.
        harness->render(48000, {block});
        const auto out = harness->render(24000, {block}, {{0, 0x90, 38, (std::uint8_t)velocity}});
        float peak = 0.0f;
        for (const auto& channel : out)
            for (float x : channel)
                peak = std::max(peak, std::abs(x));
        return peak;
    }

    PrivateSettings settings;
    TempDir dir;
    fixtures::DemoKit kit;
    std::unique_ptr<DrumProcessor> processor;
    std::unique_ptr<HostHarness> harness;
    bool ready = false;
};

// Turns a ratio of two peaks into decibels: half the peak gives about -6.02, and equal peaks give
// 0.
float decibels(float ratio)
{
    return 20.0f * std::log10(ratio);
}

TEST(DrumProcessorTweaks, TrimsCurvesAndMicrophonesChangeWhatTheKitPlays)
{
    Played p;
    ASSERT_TRUE(p.ready);
    auto& surface = p.surface();
    const float plain = p.hitPeak();
    ASSERT_GT(plain, 0.0f);

    // The trim reaches the note events of the trigger: the hit is 6 dB softer.
    surface.setControlValue("trigger:snare.trim", -6.04f);
    EXPECT_EQ(surface.controlValue("trigger:snare.trim"), -6.0f);
    EXPECT_NEAR(decibels(p.hitPeak() / plain), -6.0f, 0.2f);
    surface.setControlValue("trigger:snare.trim", 0.0f);
    EXPECT_EQ(p.processor->pluginState().tweaks.get(), "");
    EXPECT_NEAR(decibels(p.hitPeak() / plain), 0.0f, 0.05f);

    // A soft curve plays the same velocity softer; switching it off brings the straight table back.
    surface.setControlValue("piece:snare.curve", -50.0f);
    // The feed shows which curve the piece should use, and the peak shows that it was really
    // applied. Switching off turns the wanted value into none, although the amount of -50 was not
    // reset.
    EXPECT_EQ(p.loaded().curves.wanted(p.piece("snare")), -50);
    const float soft = p.hitPeak();
    EXPECT_LT(soft, plain * 0.8f);
    surface.setControlValue("piece:snare.curveOn", 0.0f);
    EXPECT_EQ(p.loaded().curves.wanted(p.piece("snare")), CurveFeed::none);
    EXPECT_NEAR(decibels(p.hitPeak() / plain), 0.0f, 0.05f);

    // Every microphone of the snare at -60 dB or below is silence.
    for (const char* stem : {"close", "oh", "room"})
        surface.setControlValue("stem:snare." + juce::String(stem) + ".volume", -75.0f);
    // The value is held at the lower limit of -60, which the engine takes as minus infinity
    // instead of a very small gain. That is why the peak can be compared with exactly zero.
    EXPECT_EQ(surface.controlValue("stem:snare.close.volume"), -60.0f);
    EXPECT_EQ(p.mic("snare", 0).levelDb.load(), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(p.hitPeak(), 0.0f);
    // The counters cover the rendering done so far, so none of the tweaks above may cost the audio
    // path an allocation or a lock.
    EXPECT_EQ(p.harness->allocations(), 0u);
    EXPECT_EQ(p.harness->locks(), 0u);
}

TEST(DrumProcessorTweaks, MicrophoneSettingsAndMixerValuesByControlId)
{
    Played p;
    ASSERT_TRUE(p.ready);
    auto& surface = p.surface();
    auto& state = p.processor->pluginState();
    const auto lastUndo = [&] { return state.undoNames(state.historySlot()).strings.getLast(); };

    surface.setControlValue("stem:snare.close.delay", 11.0f);
    // The delay stops at 10 ms, so 11 arrives as 10.
    EXPECT_EQ(p.mic("snare", 0).delayMs.load(), 10.0f);
    EXPECT_EQ(lastUndo(), "Mic delay");
    surface.setControlValue("stem:snare.close.invert", 1.0f);
    EXPECT_TRUE(p.mic("snare", 0).polarity.load());
    // The second microphone proves that the setting reaches one stem and not the whole piece.
    EXPECT_FALSE(p.mic("snare", 1).polarity.load());
    surface.setControlValue("stem:snare.oh.volume", -3.04f);
    EXPECT_EQ(p.mic("snare", 1).levelDb.load(), -3.0f);
    EXPECT_EQ(surface.controlValue("stem:snare.oh.volume"), -3.0f);
    EXPECT_TRUE(state.mix.get().contains("snare.oh")); // microphone levels live in the mix

    // Undo brings the engine back with the field.
    state.undo(1);
    EXPECT_EQ(p.mic("snare", 1).levelDb.load(), 0.0f);

    surface.setControlValue("bus:kick.volume", -6.0f);
    EXPECT_EQ(surface.controlValue("bus:kick.volume"), -6.0f);
    EXPECT_EQ(lastUndo(), "Kick Volume");
    // An id that is well formed but names a bus or return the kit lacks gives an empty optional,
    // while the master exists regardless of the kit.
    EXPECT_FALSE(surface.mixerControl("bus:nobus.volume").has_value());
    EXPECT_FALSE(surface.mixerControl("piece:snare.send:room").has_value()); // the kit has no such return
    EXPECT_TRUE(surface.mixerControl("master.volume").has_value());

    // Unknown ids read 0 and write nothing.
    const auto before = state.undoCount(state.historySlot());
    // These fail in different ways: one has no scope at all, the stem id names no stem, and the
    // trigger is not in the kit.
    for (const char* id : {"nothing", "stem:snare.volume", "setting:curve20", "trigger:none.trim"})
    {
        surface.setControlValue(id, 3.0f);
        EXPECT_EQ(surface.controlValue(id), 0.0f) << id;
    }
    EXPECT_EQ(state.undoCount(state.historySlot()), before);
}

TEST(DrumProcessorTweaks, MixerValueTexts)
{
    Played p;
    ASSERT_TRUE(p.ready);
    using drums::mixer::ControlKind;
    using drums::mixer::ControlScope;
    struct Case
    {
        ControlKind kind;
        float value;
        const char* text;
        ControlScope scope = ControlScope::bus;
    };
    // Only the exact bottom of the volume range reads -inf; -59.96 is merely rounded to -60.0.
    // Exact halves land on the even neighbour, so 3.25 reads 3.2, a width of 0.125 reads 12 % and
    // a hold of 2.5 reads 2 ms. A pan of 0.004 rounds to nothing and reads as centre.
    const Case cases[] = {
        {ControlKind::volume, -60.0f, "-inf"},    {ControlKind::volume, -59.96f, "-60.0 dB"},
        {ControlKind::send, 3.25f, "3.2 dB"},     {ControlKind::pan, 0.0f, ">C<"},
        {ControlKind::pan, 0.3f, "<30"},          {ControlKind::pan, -0.25f, "25>"},
        {ControlKind::pan, 0.004f, ">C<"},        {ControlKind::width, 0.125f, "12 %"},
        {ControlKind::attack, 12.34f, "12.3 ms"}, {ControlKind::hold, 2.5f, "2 ms"},
        {ControlKind::pitch, 1.234f, "1.23 st"},  {ControlKind::phase, 1.0f, "Inverted"},
        {ControlKind::mute, 0.2f, "Off"},         {ControlKind::output, 0.0f, "Master"},
        {ControlKind::output, 99.0f, ""},
    };
    for (const auto& c : cases)
    {
        drums::mixer::ControlId id;
        id.scope = c.scope;
        id.kind = c.kind;
        EXPECT_EQ(p.surface().mixValueText(id, c.value), c.text) << c.text;
    }
}

TEST(DrumProcessorTweaks, AutomationReachesTheEngineMixOnTheAudioThread)
{
    Played p;
    ASSERT_TRUE(p.ready);
    ASSERT_TRUE(p.processor->assignAutomation("piece:snare.pitch", 0));
    ASSERT_TRUE(p.processor->assignAutomation("bus:kick.volume", 1));
    auto& slots = p.processor->parameters().automation;
    // Sets the slot as a host delivers automation: with the normalised value of the target's own
    // range, and without a gesture. The kind given must match the slot's target, or the number
    // would be scaled by the wrong range.
    auto set = [&](int slot, float plain, drums::mixer::ControlKind kind)
    {
        auto* parameter = static_cast<juce::AudioProcessorParameter*>(slots[(size_t)slot]);
        parameter->setValue(drums::mixer::controlSpec(kind).range.convertTo0to1(plain));
    };
    set(0, 1.234f, drums::mixer::ControlKind::pitch);
    set(1, -70.0f, drums::mixer::ControlKind::volume);
    p.harness->process(block);
    auto& mix = p.engine().mixState();
    // Pitch moves in steps of 0.01, so 1.234 arrives as 1.23. The volume of -70 lies below the
    // range and arrives as silence.
    EXPECT_FLOAT_EQ(mix.pieces[(size_t)p.piece("snare")].pitch.load(), 1.23f);
    EXPECT_EQ(mix.buses[(size_t)p.model().busIndex("kick")].levelDb.load(), -std::numeric_limits<float>::infinity());

    set(1, -6.0f, drums::mixer::ControlKind::volume);
    p.harness->process(block);
    EXPECT_FLOAT_EQ(mix.buses[(size_t)p.model().busIndex("kick")].levelDb.load(), -6.0f);
    EXPECT_EQ(p.harness->allocations(), 0u);
    EXPECT_EQ(p.harness->locks(), 0u);
}

// While automation is suspended the slots still take values, but the engine keeps what it had. On
// resuming, the slot's current value must be written even if it equals the one applied before the
// pause.
TEST(DrumProcessorTweaks, SuspendedAutomationReachesNoEngineAndIsAppliedAgainWhenResumed)
{
    Played p;
    ASSERT_TRUE(p.ready);
    EXPECT_FALSE(p.processor->automationSuspended.load()) << "nothing suspends automation unless asked";
    ASSERT_TRUE(p.processor->assignAutomation("piece:snare.pitch", 0));
    auto* slot = static_cast<juce::AudioProcessorParameter*>(p.processor->parameters().automation[0]);
    const auto pitchRange = drums::mixer::controlSpec(drums::mixer::ControlKind::pitch).range;
    auto& pitch = p.engine().mixState().pieces[(size_t)p.piece("snare")].pitch;
    slot->setValue(pitchRange.convertTo0to1(1.5f));
    p.harness->process(block);
    ASSERT_FLOAT_EQ(pitch.load(), 1.5f);

    p.processor->automationSuspended.store(true);
    slot->setValue(pitchRange.convertTo0to1(-2.0f));
    p.harness->process(block);
    EXPECT_FLOAT_EQ(pitch.load(), 1.5f) << "a suspended slot leaves the engine alone";
    // NaN marks that nothing counts as applied. It equals no number, not even itself, so the slot
    // cannot look up to date after the pause.
    EXPECT_TRUE(std::isnan(p.processor->automationSlots().lastApplied(0).load()));

    // Whatever changed the engine meanwhile, the slot's value is applied again once automation resumes.
    slot->setValue(pitchRange.convertTo0to1(1.5f));
    // The slot is back at 1.5, the value applied before the pause, while the engine is moved to 0.
    // A plain comparison with the old value would see no change and leave the engine at 0.
    pitch.store(0.0f);
    p.processor->automationSuspended.store(false);
    p.harness->process(block);
    EXPECT_FLOAT_EQ(pitch.load(), 1.5f);
    EXPECT_EQ(p.harness->allocations(), 0u);
    EXPECT_EQ(p.harness->locks(), 0u);
}

TEST(DrumProcessorTweaks, CurveParametersActOnGesturesOnly)
{
    Played p;
    ASSERT_TRUE(p.ready);
    auto& layout = p.processor->parameters();
    auto* global = static_cast<juce::AudioProcessorParameter*>(layout.curveGlobal);
    auto* pedal = static_cast<juce::AudioProcessorParameter*>(layout.hihatCurve);
    const auto normalised = [](juce::AudioProcessorParameter* parameter, float plain)
    { return static_cast<juce::RangedAudioParameter*>(parameter)->convertTo0to1(plain); };
    // The kick starts with its curve switched on and the snare keeps the default, so the test can
    // tell whether the global amount disturbs the switches.
    p.processor->tweakSettings().setCurve(p.model(), "kick", {3, true});

    // Host automation without a gesture rewrites no curve and leaves the pedal switch alone.
    global->setValueNotifyingHost(normalised(global, 20.0f));
    pedal->setValueNotifyingHost(normalised(pedal, 10.0f));
    p.processor->tick();
    EXPECT_EQ(p.processor->tweakSettings().curveOfPiece(p.model(), p.piece("snare")), drums::CurveTweak{});
    EXPECT_FALSE(layout.hihatCurveOn->get());

    // A gesture sets every piece's amount and keeps each on switch.
    global->beginChangeGesture();
    global->setValueNotifyingHost(normalised(global, 12.0f));
    // This tick falls inside the gesture, so the global amount is applied while the control is
    // still held. The pedal gesture below begins and ends between two ticks and must be noticed
    // all the same.
    p.processor->tick();
    global->endChangeGesture();
    const auto& tweaks = p.processor->tweakSettings();
    EXPECT_EQ(tweaks.curveOfPiece(p.model(), p.piece("kick")), (drums::CurveTweak{12, true}));
    EXPECT_EQ(tweaks.curveOfPiece(p.model(), p.piece("snare")), (drums::CurveTweak{12, false}));

    pedal->beginChangeGesture();
    pedal->setValueNotifyingHost(normalised(pedal, 15.0f));
    pedal->endChangeGesture();
    p.processor->tick();
    EXPECT_TRUE(layout.hihatCurveOn->get());
}

TEST(DrumProcessorTweaks, ReturnSizesOfOlderSessionsReachTheReverbOfTheirReturn)
{
    Played p(
        [](const std::string& path)
        {
            // The demo kit with two returns.
            auto text = juce::File(path).loadFileAsString();
            // The replacement works only if the demo kit writes its empty list in exactly this
            // form; otherwise the text stays as it was and the check for two returns fails.
            text = text.replace("\"returns\": []", R"("returns": [{"id": "hall", "name": "Hall"}, )"
                                                   R"({"id": "plate", "name": "Plate"}])");
            juce::File(path).replaceWithText(text);
        });
    ASSERT_TRUE(p.ready);
    ASSERT_EQ(p.model().returns.size(), 2u);
    auto& state = p.processor->pluginState();
    auto& mixer = p.processor->mixerHost();
    mixer.storeInserts(R"({"return:hall":[{"uid":1,"type":"bus_comp","version":1,"params":{}},)"
                       R"({"uid":2,"type":"reverb","version":1,"params":{"size":0.3}}]})",
                       "Add insert");
    // The number after the @ is the index of the return: 0 is the hall, and 9 is beyond the two
    // returns of this kit. The snare's trim is an ordinary entry that has to survive.
    state.tweaks.set(R"({"trims":{"returnSize@0":0.8,"returnSize@9":0.5,"snare":1}})", {});
    const int undos = state.undoCount(state.historySlot());

    // Moves 0.8 into the size of the hall's reverb, replacing 0.3. Both size entries leave the
    // trims, the compressor before the reverb gets no size, and the move adds no undo step.
    p.processor->applyReturnSizes(p.processor->tweakSettings().returnSizes());
    const auto chains = drums::chainFromJson(mixer.insertsText());
    EXPECT_FLOAT_EQ(chains.at("return:hall")[1].params.at("size"), 0.8f);
    EXPECT_EQ(chains.at("return:hall")[0].params.count("size"), 0u);
    EXPECT_EQ(p.processor->tweakSettings().data().trims, (std::map<std::string, float>{{"snare", 1.0f}}));
    EXPECT_EQ(state.undoCount(state.historySlot()), undos);

    // The same values by control id: the size alias of the return, and an insert's bypass.
    auto& surface = p.surface();
    EXPECT_FLOAT_EQ(surface.controlValue("return:hall.size"), 0.8f);
    // The return's size is another name for the size of its reverb, which is insert 1 counted from
    // 0, so a write through one id is read back through the other.
    surface.setControlValue("return:hall.size", 0.5f);
    EXPECT_FLOAT_EQ(surface.controlValue("insert:return:hall.1.size"), 0.5f);
    surface.setControlValue("insert:return:hall.0.bypass", 1.0f);
    EXPECT_TRUE(p.processor->insertHost().chain("return:hall")[0].bypass);
    EXPECT_EQ(surface.controlValue("insert:return:hall.0.bypass"), 1.0f);
}
} // namespace
} // namespace halvek::test
