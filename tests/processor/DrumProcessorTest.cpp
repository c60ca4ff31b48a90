/*
 * Builds whole drum processors and drives them as a host, an editor and the render path would,
 * then checks what reaches their settings, mirrors, logs and saved sessions. Only one case, near
 * the end, loads a kit; the others cover behaviour that must hold without one. Stop counts,
 * learned events and found sample locations are handed over first and acted on in tick(), so the
 * tests call it by hand before they look at the result. A test that drops such a call reads the
 * state from before the handover.
 */
#include "processor/DrumProcessor.h"
#include "processor/SettingTexts.h"
#include "product/TavuProcessor.h"
#include "tools/DemoKitWriter.h"

#include "ClockedProcessor.h"
#include "PrivateSettings.h"
#include "ProcessorLog.h"
#include "support/RealtimeGuard.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace halvek::test
{
namespace
{
using drums::DrumProcessor;
using drums::DrumProduct;

struct DrumProcessorTest : testing::Test
{
    // Creates JUCE's message manager on the test thread, which makes this the message thread,
    // before a test body constructs its first processor.
    DrumProcessorTest() { juce::MessageManager::getInstance(); }

    // As a fixture member this is built before the test body creates a processor and torn down
    // after that processor is gone, so its whole life is spent on these settings.
    PrivateSettings settings;
};

// The wrapper goes into the factory because the line is written while the instance is created and
// already has to name it. A count of exactly one also catches a line that is logged twice.
TEST_F(DrumProcessorTest, FirstLogLineNamesTheVersionAndTheWrapper)
{
    struct Case
    {
        juce::AudioProcessor::WrapperType wrapper;
        const char* expected;
    };
    for (const auto& c : {Case{juce::AudioProcessor::wrapperType_Standalone, "instance created v1.1.1 (Standalone)"},
                          Case{juce::AudioProcessor::wrapperType_VST3, "instance created v1.1.1 (VST3)"},
                          Case{juce::AudioProcessor::wrapperType_AAX, "instance created v1.1.1 (AAX)"}})
    {
        // The factory hands out the base class, as a host sees it. Casting to a reference throws
        // if the object is no DrumProcessor, so the test ends there instead of going on with a
        // null pointer.
        std::unique_ptr<juce::AudioProcessor> made(createTavuProcessor(c.wrapper));
        auto& p = dynamic_cast<DrumProcessor&>(*made);
        EXPECT_EQ(p.wrapperType, c.wrapper);
        EXPECT_EQ(countContaining(logLines(p), c.expected), 1) << c.expected;
        EXPECT_EQ(p.getName(), "Tavu Drums");
    }
}

// The output buses are the stereo and mono counts added up and held between 1 and 64: 2 + 3 gives
// 5, 60 + 10 gives 64, and 0 + 0 still leaves one bus. No input bus exists in these layouts.
TEST_F(DrumProcessorTest, OutputCountsAreClampedToWhatTheHostCanTake)
{
    struct Case
    {
        int stereo, mono;
        int buses;
    };
    for (const auto& c : {Case{0, 0, 1}, Case{80, 0, 64}, Case{16, 0, 16}, Case{60, 10, 64}, Case{2, 3, 5}})
    {
        // Taken by value, so the counts set for one case change neither the next case nor another
        // test's product.
        auto product = drums::tavuProduct();
        product.stereoOutputs = c.stereo;
        product.monoOutputs = c.mono;
        ClockedProcessor p(product);
        EXPECT_EQ(p.getBusCount(false), c.buses) << c.stereo << " " << c.mono;
        EXPECT_EQ(p.getBusCount(true), 0);
    }
}

// Both quality mirrors stay within 1 to 3 whatever is written to the fields: -5 and 0 arrive as 1,
// 7 as 3, and 2 passes unchanged.
TEST_F(DrumProcessorTest, QualitiesAreClampedIntoTheirMirrors)
{
    ClockedProcessor p;
    EXPECT_EQ(p.playQualityMirror(), 2); // the field's default reached the mirror at construction
    EXPECT_EQ(p.bounceQualityMirror(), 3);
    struct Case
    {
        int value, mirror;
    };
    for (const auto& c : {Case{0, 1}, Case{7, 3}, Case{2, 2}, Case{-5, 1}})
    {
        p.pluginState().playQuality.set(c.value);
        p.pluginState().bounceQuality.set(c.value);
        EXPECT_EQ(p.playQualityMirror(), c.mirror);
        EXPECT_EQ(p.bounceQualityMirror(), c.mirror);
    }
}

// The old setting is clamped to 0 to 3 and then translated to frames. So 9 behaves like 3 and
// gives 0 frames, -2 behaves like 0 and gives 4096, and 2 gives 65536.
TEST_F(DrumProcessorTest, LegacyPreloadSettingMovesToPreloadFrames)
{
    struct Case
    {
        int legacy;
        int frames;
    };
    for (const auto& c : {Case{3, 0}, Case{9, 0}, Case{-2, 4096}, Case{0, 4096}, Case{2, 65536}})
    {
        TempDir dir;
        const auto config = dir.path() / "config.xml";
        // The file and the variable that points to it must both be in place before the processor
        // is constructed, since the old value is expected to have moved by the time the
        // constructor returns.
        juce::File(config.string())
            .replaceWithText("<?xml version=\"1.0\"?>\n<APPCONFIG defaultPreload=\"" + juce::String(c.legacy) +
                             "\"/>\n");
        ::setenv("HALVEK_DRUMS_APP_CONFIG", config.c_str(), 1);
        {
            // The inner scope destroys the processor while the variable still names this case's
            // file and before the temporary folder goes away.
            ClockedProcessor p;
            EXPECT_EQ(p.pluginState().defaultPreloadFrames.get(), c.frames) << c.legacy;
            // Whatever the old field held, it reads 1 afterwards; the frame count alone carries
            // the choice on.
            EXPECT_EQ(p.pluginState().defaultPreload.get(), 1);
        }
        ::unsetenv("HALVEK_DRUMS_APP_CONFIG");
    }
}

TEST_F(DrumProcessorTest, CacheFolderComesFromTheEnvironmentOrBesideTheConfiguration)
{
    TempDir dir;
    // Neither level exists in the fresh temporary folder, so the processor has to create the whole
    // path, including the folder with a space in its name.
    const auto chosen = (dir.path() / "my cache" / "deep").string();
    ::setenv("HALVEK_DRUMS_CACHE", chosen.c_str(), 1);
    {
        ClockedProcessor p;
        EXPECT_EQ(p.cacheFolder(), juce::String(chosen));
        EXPECT_TRUE(juce::File(chosen).isDirectory());
    }
    ::setenv("HALVEK_DRUMS_CACHE", "", 1);
    {
        ClockedProcessor p;
        EXPECT_TRUE(p.cacheFolder().endsWith("/Halvek/Tavu Drums/Cache")) << p.cacheFolder();
    }
    ::unsetenv("HALVEK_DRUMS_CACHE");
}

TEST_F(DrumProcessorTest, DropoutNoticeTexts)
{
    struct Case
    {
        int count, reason;
        double position;
        const char* text;
    };
    // The tenths are cut off, not rounded: 83.47 s is one minute and 23.47 s and reads 1:23.4. A
    // negative position means the place is unknown and leaves the "at" part out, and a count of 2
    // reads the same as a count of 1.
    for (const auto& c :
         {Case{1, 3, 83.47, "Stopped at 1:23.4 because your computer couldn't keep up. Click to play again."},
          Case{2, 2, 5.0, "Stopped at 0:05.0 because the kit was still loading. Click to play again."},
          Case{1, 1, -1.0, "Stopped because your drive couldn't keep up. Click to play again."},
          Case{1, 4, 600.0, "Stopped at 10:00.0 because an effect glitched. Click to play again."},
          Case{1, 9, 0.0, "Stopped at 0:00.0 because . Click to play again."}, Case{0, 3, 83.47, ""}})
        EXPECT_EQ(drums::dropoutNotice(c.count, c.reason, c.position), c.text);
}

// A stop is logged when a tick finds the count above zero after it had been zero. Three stops
// within one tick, a second tick and a fourth stop therefore still make a single line.
TEST_F(DrumProcessorTest, DropoutsAreLoggedOnceWhenTheCountLeavesZero)
{
    ClockedProcessor p;
    p.pluginState().stopOnMiss.set(true);
    auto& stops = p.stopState();
    stops.eventTime.store(83.47);
    stops.reason.store(3);
    stops.events.store(3); // three stops within one tick
    p.tick();
    p.tick();
    const juce::String text = "Stopped at 1:23.4 because your computer couldn't keep up. Click to play again.";
    EXPECT_EQ(countContaining(logLines(p), text), 1);
    stops.events.store(4);
    p.tick();
    EXPECT_EQ(countContaining(logLines(p), "Stopped at"), 1);

    p.clearStops();
    EXPECT_EQ(stops.eventTime.load(), -1.0);
    // This tick lets the processor see the cleared count. Without it the next stop would follow
    // the old count directly, and the step up from zero that triggers the log line could go
    // unnoticed.
    p.tick();
    stops.eventTime.store(1.0);
    stops.reason.store(1);
    stops.events.store(1);
    p.tick();
    EXPECT_EQ(countContaining(logLines(p), "Stopped at 0:01.0 because your drive"), 1);

    // Switching stops off clears the record.
    stops.stopRequested.store(true);
    // The record still holds the stop from above and a pending request; both must go, or a stop
    // from the time the setting was on could act after it was switched off.
    p.pluginState().stopOnMiss.set(false);
    EXPECT_FALSE(stops.stopRequested.load());
    EXPECT_FALSE(stops.enabled.load());
    EXPECT_EQ(stops.events.load(), 0);
}

// The queue holds exactly 256 notes. A full queue refuses the next note and returns false instead
// of growing or overwriting, and a processed block makes room again.
TEST_F(DrumProcessorTest, NoteQueueDropsThe257thNoteAndRenderDrainsIt)
{
    ClockedProcessor p;
    // The remainder keeps the numbers within MIDI's 0 to 127; the queue's length is what is
    // tested, so repeated notes are fine.
    for (int i = 0; i < 256; ++i)
        EXPECT_TRUE(p.queueNoteOn(i % 128, 100));
    EXPECT_FALSE(p.queueNoteOn(36, 100));

    p.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(10, 72, (juce::uint8)90), 3);
    {
        // The guard counts from here on. The buffer and the MIDI event are built before it because
        // both allocate, and only processBlock itself is held to zero allocations and locks.
        RealtimeGuard guard;
        p.processBlock(buffer, midi);
        EXPECT_EQ(guard.allocations(), 0u);
        EXPECT_EQ(guard.locks(), 0u);
    }
    // Without a kit nothing plays, so nothing counts; the queue was drained all the same.
    EXPECT_EQ(p.playedCount(72), 0);
    // The number wraps at 128: 200 - 128 = 72, so this call and the next raise the same counter to
    // 2.
    p.notePlayed(200); // counts as 72
    p.notePlayed(72);
    EXPECT_EQ(p.playedCount(72), 2);
    EXPECT_TRUE(p.queueNoteOn(36, 100)); // the queue has room again
}

// A note that finds no kit counts as a stop only when stopOnMiss is on. The first block shows the
// default, where the same situation leaves the count at zero.
TEST_F(DrumProcessorTest, NotesWhileNoKitIsReadyRecordAKitLoadingStop)
{
    ClockedProcessor p;
    p.prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 38, (juce::uint8)100), 0);
    p.processBlock(buffer, midi);
    EXPECT_EQ(p.stopState().events.load(), 0); // stops are off by default

    p.pluginState().stopOnMiss.set(true);
    p.queueNoteOn(38, 100);
    // The second block gets an empty MIDI buffer, so the stop can only come from the queued note;
    // queued notes are treated like those of the host.
    juce::MidiBuffer none;
    p.processBlock(buffer, none);
    EXPECT_EQ(p.stopState().events.load(), 1);
    // Reason 2 is the one dropoutNotice words as the kit still loading.
    EXPECT_EQ(p.stopState().reason.load(), 2);
    EXPECT_TRUE(p.stopState().stopRequested.load());
}

// Learning takes the first control change that arrives while armed, skips notes, and then disarms
// itself. Status 0xB0 is a MIDI control change and 0x90 a note-on, and the number after it is the
// controller or note.
TEST_F(DrumProcessorTest, LearnedControllerSetsTheHihatControllerOnce)
{
    ClockedProcessor p;
    p.prepareToPlay(48000.0, 64);
    juce::AudioBuffer<float> buffer(2, 64);

    // A controller while nothing is armed changes nothing.
    p.blockRenderer().playedNotes.push({0, 0xB0, 11, 64});
    p.tick();
    EXPECT_EQ(p.pluginState().hihatCC.get(), 4);

    auto& maps = p.kitSurface().drumMaps();
    maps.learnTarget.controller = true;
    maps.learning.store(true);
    p.tick(); // the render path starts passing played events
    // What the render path passes on while capturing: a note, then two controllers.
    auto& played = p.blockRenderer().playedNotes;
    played.push({0, 0x90, 40, 100});
    played.push({0, 0xB0, 11, 64});
    played.push({0, 0xB0, 12, 64});
    // One tick drains all three events. The note is passed over, controller 11 is taken, and 12
    // finds the learning already finished, so the value stays 11.
    p.tick();
    EXPECT_EQ(p.pluginState().hihatCC.get(), 11);
    // The learned controller also becomes the default, besides the session's own field and the
    // mirror.
    EXPECT_EQ(p.pluginState().defaultHihatCC.get(), 11);
    EXPECT_EQ(p.hihatControllerMirror(), 11);
    EXPECT_FALSE(maps.learnTarget.controller);
    EXPECT_FALSE(maps.learning.load());
}

TEST_F(DrumProcessorTest, LearnedSampleLocationsAreMergedInKeyOrder)
{
    ClockedProcessor p;
    // Each line is a key, a tab and a folder. The first line has no key and the last no tab, so
    // both vanish when the text is written again.
    p.pluginState().sampleLocations.set("\tdropped\nzeta\t/z\nalpha\t/old\nbroken line");
    p.addLearnedLocation("alpha", "/new");
    p.addLearnedLocation("mid", "/m");
    // The tick merges what was learned into the field: the new folder replaces the old one for
    // alpha, and the result is sorted by key, so the order of arrival does not show.
    p.tick();
    EXPECT_EQ(p.pluginState().sampleLocations.get(), "alpha\t/new\nmid\t/m\nzeta\t/z");
}

TEST_F(DrumProcessorTest, SessionsRoundTripAndAlwaysStopTheGroove)
{
    juce::MemoryBlock saved;
    {
        ClockedProcessor p;
        p.pluginState().automation.set("3\tbus:Kick.volume\tKick Volume");
        p.pluginState().kitName.set("Studio");
        p.getStateInformation(saved);
    }
    ClockedProcessor q;
    // Play is switched on first, so that finding it off below is the work of restoring the state
    // and not just the parameter's default.
    q.parameters().groovePlay->setValueNotifyingHost(1.0f);
    q.setStateInformation(saved.getData(), (int)saved.getSize());
    EXPECT_FALSE(q.parameters().groovePlay->get());
    EXPECT_EQ(q.pluginState().kitName.get(), "Studio");
    // The saved line holds slot, target and label, split by tabs. With no kit loaded in the second
    // processor, the name of slot 3 comes from that saved label.
    EXPECT_EQ(q.automationSlots().configs()[3].target, "bus:Kick.volume");
    EXPECT_EQ(q.automationSlotName(3), "Kick Volume");
}

TEST_F(DrumProcessorTest, AFreshSessionKeepsParametersForSlotAOnlyAndSlotBStartsAsACopyOfA)
{
    const auto treeOf = [](const juce::MemoryBlock& block)
    { return juce::ValueTree::readFromData(block.getData(), block.getSize()); };
    // Collects the parameter trees in child order, so index 0 is slot A and index 1 slot B. A
    // ValueTree is a counted reference, which keeps the found children alive after a temporary
    // root is gone.
    const auto slotParams = [](const juce::ValueTree& root)
    {
        std::vector<juce::ValueTree> found;
        for (const auto& child : root)
            if (child.getType().toString() == "SLOT_PARAMS")
                found.push_back(child);
        return found;
    };

    std::unique_ptr<juce::AudioProcessor> made(createTavuProcessor(juce::AudioProcessor::wrapperType_VST3));
    auto& p = dynamic_cast<DrumProcessor&>(*made);
    auto* output = p.parameters().output;
    // A value away from the default makes the later copy visible. The parameter wants the
    // normalised 0 to 1 form, hence the conversion from decibels.
    output->setValueNotifyingHost(output->convertTo0to1(-6.0f));
    juce::MemoryBlock fresh;
    p.getStateInformation(fresh);
    const auto root = treeOf(fresh);
    EXPECT_EQ((int)root["activeSlot"], 0);
    EXPECT_EQ((int)root["initialized"], 1);
    juce::StringArray types;
    for (const auto& child : root)
        types.add(child.getType().toString());
    EXPECT_EQ(types, (juce::StringArray{"GLOBAL", "SLOT_FIELDS", "SLOT_FIELDS", "SLOT_PARAMS", "SLOT_PARAMS", "PRESETS",
                                        "KIT", "GROOVE"}));
    auto params = slotParams(root);
    ASSERT_EQ(params.size(), 2u);
    ASSERT_EQ(params[0].getNumChildren(), 1);
    EXPECT_EQ(params[0].getChild(0).getType().toString(), "PARAMS");
    EXPECT_EQ(params[1].getNumChildren(), 0) << "slot B has no parameters of its own yet";

    // Restored elsewhere, slot B is still unused: choosing it starts it from slot A.
    std::unique_ptr<juce::AudioProcessor> other(createTavuProcessor(juce::AudioProcessor::wrapperType_VST3));
    auto& q = dynamic_cast<DrumProcessor&>(*other);
    q.setStateInformation(fresh.getData(), (int)fresh.getSize());
    // Choosing the unused slot fills it from slot A, so the -6 dB set in the first processor must
    // still apply. From then on both slots have a PARAMS child and are saved separately.
    q.pluginState().selectSlot(1);
    EXPECT_NEAR(q.parameters().output->get(), -6.0f, 0.05f);
    juce::MemoryBlock both;
    q.getStateInformation(both);
    params = slotParams(treeOf(both));
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0].getNumChildren(), 1);
    EXPECT_EQ(params[1].getNumChildren(), 1);
}

// A target sits in at most one slot. Assigning it again clears the old slot and fills the new one
// as a single undo step, so one undo brings the earlier assignment back whole.
TEST_F(DrumProcessorTest, AssigningAutomationMovesATargetInOneStep)
{
    ClockedProcessor p;
    auto& s = p.pluginState();
    ASSERT_TRUE(p.assignAutomation("bus:Kick.volume", 5));
    EXPECT_EQ(p.automationSlotFor("bus:Kick.volume"), 5);
    const int before = s.undoCount(s.historySlot());
    ASSERT_TRUE(p.assignAutomation("bus:Kick.volume", 2));
    EXPECT_EQ(p.automationSlotFor("bus:Kick.volume"), 2);
    EXPECT_EQ(p.automationSlots().configs()[5].target, "");
    EXPECT_EQ(s.undoCount(s.historySlot()), before + 1);
    EXPECT_EQ(s.undoNames(s.historySlot()).strings.getLast(), "Automation");
    EXPECT_EQ(s.automation.get(), "2\tbus:Kick.volume\t");

    // Refused targets return false and leave the text untouched, even though slot 1 is free.
    for (const char* refused : {"master.volume", "bus:Kick.sendPre:Room", "piece:Snare.pan", "nonsense"})
    {
        EXPECT_FALSE(p.assignAutomation(refused, 1)) << refused;
        EXPECT_EQ(s.automation.get(), "2\tbus:Kick.volume\t");
    }
    EXPECT_TRUE(p.assignAutomation("bus:Kick.volume", -1)); // only unassigns
    EXPECT_EQ(p.automationSlotFor("bus:Kick.volume"), -1);
    EXPECT_EQ(p.automationParameterIndex(0), 2); // after master and bypass
}

TEST_F(DrumProcessorTest, ReadinessWaitRunsTheTickOnce)
{
    ClockedProcessor p;
    p.pluginState().sampleLocations.set("");
    p.addLearnedLocation("store", "/f");
    // With nothing loading, a wait of zero seconds succeeds at once, yet it still runs the tick
    // that stores the learned location.
    EXPECT_TRUE(p.waitUntilReady(0.0));
    EXPECT_EQ(p.pluginState().sampleLocations.get(), "store\t/f");
}

TEST_F(DrumProcessorTest, SampleFoldersAndLocationsBothFeedTheSampleSearch)
{
    ClockedProcessor p;
    auto& s = p.pluginState();
    // Folders come one per line; blank lines are skipped and surrounding spaces trimmed, so this
    // text yields two. The product's kits folder is appended as the third.
    s.sampleFolders.set("/samples/a\n\n  /samples/b  ");
    // The user's folders first, then the kit folders.
    ASSERT_EQ(p.sampleLocator().folders.size(), 3u);
    EXPECT_EQ(p.sampleLocator().folders[0], "/samples/a");
    EXPECT_EQ(p.sampleLocator().folders[1], "/samples/b");
    EXPECT_EQ(p.sampleLocator().folders[2], p.product().kitsFolder.getFullPathName().toStdString());
    // A change of the remembered locations alone reaches the search as well.
    s.sampleLocations.set("id:abc\t/found/here\n\tno key");
    ASSERT_EQ(p.sampleLocator().locations.size(), 1u);
    EXPECT_EQ(p.sampleLocator().locations.at("id:abc"), "/found/here");

    // What a load finds comes back through the tick.
    p.sampleLocator().onLocated("id:def", "/found/there");
    // The found location goes into the field through the tick, and the changed field then feeds
    // the locator's own map again.
    p.tick();
    EXPECT_EQ(s.sampleLocations.get(), "id:abc\t/found/here\nid:def\t/found/there");
    EXPECT_EQ(p.sampleLocator().locations.at("id:def"), "/found/there");
}

TEST_F(DrumProcessorTest, KitSurfaceRequestsWriteTheirFields)
{
    ClockedProcessor p;
    auto& s = p.pluginState();

    p.chooseNoteMap("36 kick", "My Map", true);
    EXPECT_EQ(s.noteMap.get(), "36 kick");
    EXPECT_EQ(s.defaultNoteMap.get(), "36 kick");
    EXPECT_EQ(s.mapName.get(), "My Map");
    EXPECT_TRUE(s.defaultMapUser.get());

    p.setControllerInversion(true);
    EXPECT_TRUE(p.invertControllerMirror());
    EXPECT_TRUE(s.defaultInvertCC.get());

    const int before = s.undoCount(s.historySlot());
    p.setRouting("kick=2");
    EXPECT_EQ(s.outputs.get(), "kick=2");
    // While this guard is set, routing requests are dropped, so "kick=2" stays.
    p.routingGuard.store(true);
    p.setRouting("kick=3");
    EXPECT_EQ(s.outputs.get(), "kick=2");
    p.setUserSamples("snare=/my/snare.wav");
    EXPECT_EQ(s.undoNames(s.historySlot()).strings.getLast(), "User sample");
    EXPECT_EQ(s.undoCount(s.historySlot()), before + 1); // the routing is no undoable field

    p.grooveSession().linkGrooveFile(juce::File("/g/a.mid"), {});
    // Linking the same file again replaces its entry, so one line remains with the second call's
    // value.
    p.grooveSession().linkGrooveFile(juce::File("/g/a.mid"), "Funk");
    EXPECT_EQ(s.grooveLinks.get(), "/g/a.mid\tFunk");
    p.grooveSession().unlinkGrooveFile(juce::File("/g/a.mid"));
    EXPECT_EQ(s.grooveLinks.get(), "");

    p.grooveSession().setTempo(500.0f);
    EXPECT_EQ(p.grooveSession().tempoMirror(), 300.0f); // the field's range holds
    p.grooveSession().startGroove();
    EXPECT_TRUE(p.parameters().groovePlay->get());
    EXPECT_EQ(p.kitSession().loadingKitPath(), "");
}

TEST_F(DrumProcessorTest, ResetCurvesRestoresDefaultsAndSwitchesThePedalCurveOff)
{
    ClockedProcessor p;
    auto& l = p.parameters();
    // JUCE's concrete parameter classes override getValue and getDefaultValue privately, so both
    // helpers go through the base class, where they are public.
    const auto value = [](const auto* parameter)
    { return static_cast<const juce::AudioProcessorParameter*>(parameter)->getValue(); };
    const auto fallback = [](const auto* parameter)
    { return static_cast<const juce::AudioProcessorParameter*>(parameter)->getDefaultValue(); };
    l.hihatCurve->setValueNotifyingHost(0.9f);
    l.hihatCurveOn->setValueNotifyingHost(1.0f);
    l.curveGlobal->setValueNotifyingHost(0.1f);
    // Lets the processor take in the changed values before the reset, so that the later tick has
    // only the reset's own changes to judge.
    p.tick();
    p.resetCurves();
    EXPECT_EQ(value(l.hihatCurve), fallback(l.hihatCurve));
    EXPECT_FALSE(l.hihatCurveOn->get());
    EXPECT_EQ(value(l.curveGlobal), fallback(l.curveGlobal));

    // The reset's own gestures leave the pedal curve off at the next tick; a user's move switches it on.
    p.tick();
    EXPECT_FALSE(l.hihatCurveOn->get());
    l.hihatCurve->beginChangeGesture();
    l.hihatCurve->setValueNotifyingHost(0.7f);
    l.hihatCurve->endChangeGesture();
    p.tick();
    EXPECT_TRUE(l.hihatCurveOn->get());
}

TEST_F(DrumProcessorTest, FailedVariantIsLoggedAndReported)
{
    ClockedProcessor p;
    // The same failure goes to the log and to the user. The variant's name is part of the notice
    // id, which keeps failures of different variants apart.
    p.variantFailed("Snare Maple", "missing file");
    EXPECT_EQ(countContaining(logLines(p), "variant failed: Snare Maple: missing file"), 1);
    const auto notices = p.messageCenter().pendingNotices();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().id, "variant-load-Snare Maple");
    EXPECT_EQ(notices.back().title, "Couldn't load this Snare Maple sound");
    EXPECT_EQ(notices.back().text, "Try another sound, or download the kit again.");
    EXPECT_EQ(notices.back().kind, 1);
    EXPECT_EQ(countContaining(logLines(p), "notice sev=1 [variant-load-Snare Maple]"), 1);
}

TEST_F(DrumProcessorTest, LoadedKitNamesTheSessionAndBindsAutomation)
{
    TempDir dir;
    auto small = fixtures::smallKitOptions();
    const auto kit = fixtures::writeDemoKit(dir.path().string(), small);

    ClockedProcessor p;
    p.prepareToPlay(44100.0, 256);
    auto& s = p.pluginState();
    const int steps = s.undoCount(s.historySlot());
    p.kitSession().loadKit(juce::String(kit.description));
    // Loading runs on after loadKit returns, so nothing may be written yet. Name and path then
    // arrive together as one undo step.
    EXPECT_EQ(s.undoCount(s.historySlot()), steps); // the settings change once the kit has loaded
    ASSERT_TRUE(p.waitUntilReady(60.0));
    ASSERT_TRUE(p.kitSession().isKitReady());
    EXPECT_EQ(s.kitName.get(), "Tavu Demo");
    EXPECT_EQ(s.kitPath.get(), juce::String(kit.description));
    ASSERT_EQ(s.undoCount(s.historySlot()), steps + 1);
    EXPECT_EQ(s.undoNames(s.historySlot()).strings.getLast(), "Load kit");
    EXPECT_EQ(countContaining(logLines(p), "kit loaded: " + juce::String(kit.description)), 1);

    // Automation binds against the loaded kit.
    ASSERT_TRUE(p.assignAutomation("bus:kick.volume", 3));
    EXPECT_EQ(p.automationSlotName(3), "Kick Volume");
    EXPECT_EQ(p.parameters().automation[3]->getName(64), "Kick Volume");
    EXPECT_EQ(s.undoNames(s.historySlot()).strings.getLast(), "Automation");
    EXPECT_TRUE(p.automationSlots().currentBank().entries[3].active);

    // The kit's own map names the notes the host shows.
    EXPECT_EQ(p.noteName(36), "Kick");
    EXPECT_EQ(p.noteName(38), "Snare");

    // Blocks render with the kit, and notes reach it.
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(10, 38, (juce::uint8)100), 10);
    p.processBlock(buffer, midi);
    EXPECT_EQ(p.playedCount(38), 1);
}

TEST_F(DrumProcessorTest, HostVisibleSurface)
{
    ClockedProcessor p;
    EXPECT_DOUBLE_EQ(p.getTailLengthSeconds(), 10.0);
    EXPECT_EQ(p.getProgramName(3), "Default");
    EXPECT_EQ(p.getBypassParameter(), p.parameters().bypass);
    EXPECT_TRUE(p.acceptsMidi());
    EXPECT_EQ(p.getParameters().size(), 34);
    EXPECT_EQ(p.noteName(200), "");
    p.tick();
    // The product's 18 stereo outputs (the main pair among them) and 18 mono outputs.
    ASSERT_EQ(p.outputTargets().size(), 37);
    EXPECT_EQ(p.outputTargets()[0], "Master");
    EXPECT_EQ(p.outputTargets()[1], "Main Out");
    EXPECT_EQ(p.outputTargets()[18], "Stereo 17");
    EXPECT_EQ(p.outputTargets()[19], "Mono 1");
    EXPECT_EQ(p.outputTargets()[36], "Mono 18");
}
} // namespace
} // namespace halvek::test
