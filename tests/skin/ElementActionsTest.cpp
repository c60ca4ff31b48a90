/*
 * Drives a skin page through its action strings and source texts, and tests the groove name and
 * tempo widgets on their own. The fixture builds a page without elements over a test rig;
 * callbacks on the surface and the page record what an action asks for, and a scripted chooser
 * stands in for the file dialog. A typical test runs an action, answers the chooser or dialog it
 * opened, then reads the rig's state, the undo names or the recorded calls. Dialogs and copied
 * grooves need the message loop pumped before their results can be checked.
 */
#include "skin/SkinView.h"

#include "kithost/ControlsRig.h"
#include "kithost/KitSurface.h"
#include "skin/GrooveStrip.h"
#include "skin/SkinCache.h"
#include "skin/SkinFixture.h"
#include "state/ParamSet.h"
#include "support/MessagePump.h"
#include "support/ScriptedChooser.h"
#include "support/TaggedComponents.h"
#include "tools/FlacWriter.h"
#include "ui/Dialog.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

namespace halvek::drums::skin
{
namespace
{
// The page has no elements because the tests call runAction and sourceText directly.
const char* emptySkin = R"({"format":"halvek-skin","canvas":[200,100],"pages":[{"id":"main","elements":[]}]})";

// A kit page over the controls rig's kit surface (mixer, tweaks and an insert host with an asset store), the
// surface's kit given a trigger "snare" named "Snare" and a piece "mine" of kind user. The page sits in a
// parent, so that its dialogs have somewhere to show.
class ElementActions : public ::testing::Test
{
protected:
    ElementActions()
    {
        juce::MessageManager::getInstance();
        KitPiece mine;
        mine.id = "mine";
        mine.name = "Mine";
        mine.type = PieceType::user;
        // The piece and the trigger are added before the page is built, so the page sees the
        // finished kit from the start.
        rig.mix.kit->pieces.push_back(mine);
        KitTrigger snare;
        snare.id = "snare";
        snare.name = "Snare";
        snare.piece = 1;
        rig.mix.kit->triggers.push_back(snare);
        rig.inserts.assetStore = &store;
        // Records the trigger index and velocity instead of playing a sound, and reports success.
        rig.surface.auditionTrigger = [this](int trigger, int velocity)
        {
            auditions.emplace_back(trigger, velocity);
            return true;
        };
        auto scripted = std::make_unique<test::ScriptedChooser>();
        // The page takes ownership of the chooser below. This raw pointer is kept for giving
        // answers and is valid only while the page holds the chooser.
        chooser = scripted.get();
        page = std::make_unique<SkinView>(rig.surface, params, folder.parse(emptySkin));
        page->setFileChooser(std::move(scripted));
        parent.setSize(400, 300);
        parent.addAndMakeVisible(*page);
    }
    ~ElementActions() override
    {
        // The parent does not own the page, so the page is detached before it is destroyed. The
        // wait of up to five seconds lets the shared cache finish while the skin folder, a member
        // of this fixture, still exists.
        parent.removeAllChildren();
        page.reset();
        sharedSkinCache().waitIdle(5000);
    }

    // Builds a path in the temporary folder; nothing is created on disk.
    juce::File file(const char* name) const { return juce::File(juce::String(dir.path().string())).getChildFile(name); }

    void writeWav(const juce::File& target)
    {
        juce::WavAudioFormat wav;
        // A writer that was created owns the stream. Both go at the end of this function, so the
        // file is complete when the caller uses it.
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::FileOutputStream(target), 48000.0, 1, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        juce::AudioBuffer<float> tone(1, 256);
        for (int i = 0; i < 256; ++i)
            tone.setSample(0, i, 0.25f * std::sin(0.1f * (float)i));
        writer->writeFromAudioSampleBuffer(tone, 0, 256);
    }

    // The dialog shown over the page's parent; null when none is.
    Dialog* shownDialog() { return test::findFirstOf<Dialog>(parent); }

    // Presses the button with this label, then pumps messages so that the dialog can go away. A
    // label that matches no button presses nothing. A failed assertion here leaves this helper,
    // not the calling test.
    void closeDialog(const juce::String& label)
    {
        auto* dialog = shownDialog();
        ASSERT_NE(dialog, nullptr);
        for (std::size_t i = 0; i < dialog->buttonSpecs.size(); ++i)
            if (dialog->buttonSpecs[i].label == label)
            {
                dialog->finish(static_cast<int>(i));
                // Nothing of the dialog may be read after finish. The label can be the dialog's
                // own string too, as in the groove test, so the loop stops here.
                break;
            }
        test::pumpMessages(20);
    }

    // Counts the steps in the current history slot, so that a test can show that a refused action
    // recorded none.
    int undoSteps() { return rig.mix.state.undoNames(rig.mix.state.historySlot()).size(); }

    test::ControlsRig rig;
    AssetStore store;
    test::SkinFolder folder;
    test::TempDir dir;
    ParamSet params{nullptr, "PARAMS"};
    juce::Component parent;
    std::unique_ptr<SkinView> page;
    test::ScriptedChooser* chooser = nullptr;
    std::vector<std::pair<int, int>> auditions;
};

TEST_F(ElementActions, LearningArmsAndDisarmsByPieceAndPlace)
{
    auto& maps = rig.surface.drumMaps();
    struct Case
    {
        const char* action;
        bool armed;
        const char* target;
        int slot;
        bool controller;
    };
    // The rows run in order on one state. Repeating a command disarms it, and a different one
    // takes over: learnCC clears the trigger but leaves the slot, hence slot 1 after "place=1".
    // The piece is given by its name, "Snare", and stored as the id "snare". The last three rows
    // are not recognised and leave the note learn of the row before them armed.
    const Case cases[] = {
        {"learn piece=Snare place=0", true, "snare", 0, false},
        {"learn piece=Snare place=0", false, "", 0, false},
        {"learn piece=Snare place=1", true, "snare", 1, false},
        {"learnCC", true, "", 1, true},
        {"learnCC", false, "", 1, false},
        {"learnCC", true, "", 1, true},
        {"learn piece=Snare place=0", true, "snare", 0, false}, // a note learn switches controller learning off
        {"learnCC ", true, "snare", 0, false},                  // a trailing space is no command
        {"learn piece=Snare  place=0", true, "snare", 0, false},
        {"Learn piece=Snare place=0", true, "snare", 0, false},
    };
    for (const auto& c : cases)
    {
        page->runAction(c.action);
        EXPECT_EQ(maps.learning.load(), c.armed) << c.action;
        EXPECT_EQ(maps.learnTarget.triggerId, c.target) << c.action;
        EXPECT_EQ(maps.learnTarget.slot, c.slot) << c.action;
        EXPECT_EQ(maps.learnTarget.controller, c.controller) << c.action;
    }
    // The armed learn takes the next note for its target.
    ASSERT_TRUE(maps.learnNote(40));
}

TEST_F(ElementActions, AuditionsReadTheirTriggerAndVelocity)
{
    // Velocity is kept within 1 to 127: 300 becomes 127, and text that is no number ends at 1.
    // Without a velocity it is 100. When the trigger is given twice the last one counts, and
    // unknown words are skipped. A missing or unknown trigger queues nothing.
    struct Case
    {
        const char* action;
        std::vector<std::pair<int, int>> queued;
    };
    // Trigger 0 is the rig's "Kick", trigger 1 "Snare".
    const Case cases[] = {
        {"audition trigger=Snare velocity=300", {{1, 127}}},
        {"audition trigger=Snare velocity=abc", {{1, 1}}},
        {"audition trigger=Snare", {{1, 100}}},
        {"audition velocity=20 trigger=Kick other=1 trigger=Snare", {{1, 20}}},
        {"audition", {}},
        {"audition trigger=Cowbell", {}},
        {"auditions trigger=Snare", {}},
    };
    for (const auto& c : cases)
    {
        // Each row must see just its own auditions.
        auditions.clear();
        page->runAction(c.action);
        EXPECT_EQ(auditions, c.queued) << c.action;
    }
}

TEST_F(ElementActions, ImpulseResponsesLoadThroughTheChooserAndShowTheirName)
{
    ASSERT_TRUE(rig.inserts.addInsert("bus:Kick", 0, "ir_reverb"));
    writeWav(file("Hall.wav"));
    file("Notes.wav").replaceWithText("not audio at all");
    page->setState("ui.bus", "Kick");
    // The page replaces ${ui.bus} with the state set above, so this reads as
    // "asset:bus:Kick.0.ir".
    const std::string source = "asset:bus:${ui.bus}.0.ir";

    // The slot has no insert number here, and the file lands in insert 0, where the source text
    // finds it. A source text is stricter and needs the number.
    page->runAction("loadAsset slot=bus:Kick asset=ir");
    ASSERT_TRUE(chooser->isOpen());
    EXPECT_EQ(chooser->requests.back().title, "Load impulse response");
    EXPECT_EQ(chooser->requests.back().patterns, "*.wav;*.aif;*.aiff;*.flac");
    ASSERT_TRUE(chooser->answer(file("Hall.wav")));
    EXPECT_EQ(page->sourceText(source), "Hall.wav");
    EXPECT_EQ(page->sourceText("asset:bus:Kick.ir"), "") << "one dot names no slot";
    EXPECT_EQ(page->sourceText("asset:bus:Kick.1.ir"), "");

    // A text file named ".wav", a cancelled chooser and a folder change nothing.
    const int steps = undoSteps();
    // The empty juce::File is the cancelled chooser. The earlier "Hall.wav" has to survive each of
    // the three answers.
    for (const auto& answer : {file("Notes.wav"), juce::File(), juce::File(juce::String(dir.path().string()))})
    {
        page->runAction("loadAsset slot=bus:Kick.0 asset=ir");
        ASSERT_TRUE(chooser->answer(answer));
        EXPECT_EQ(page->sourceText(source), "Hall.wav");
    }
    // A load that changes nothing must not leave a step that would undo nothing.
    EXPECT_EQ(undoSteps(), steps);

    // A FLAC file, as the chooser offers them.
    const auto flac = fixtures::makeFlac(fixtures::decayingTone(1, 256, 48000.0), 48000.0);
    ASSERT_TRUE(file("Plate.flac").replaceWithData(flac.data(), flac.size()));
    page->runAction("loadAsset slot=bus:Kick.0 asset=ir");
    ASSERT_TRUE(chooser->answer(file("Plate.flac")));
    EXPECT_EQ(page->sourceText(source), "Plate.flac");

    page->runAction("clearAsset slot=bus:Kick.0 asset=ir");
    EXPECT_EQ(page->sourceText(source), "");
    EXPECT_EQ(rig.mix.state.undoNames(rig.mix.state.historySlot()).strings.getLast(), "Clear impulse response");
    // The two are "Hall.wav" and "Plate.flac"; the rejected text file was never stored.
    EXPECT_EQ(store.assets.size(), 2u) << "a cleared binding keeps the bytes for undo";
}

TEST_F(ElementActions, MapTweakAndUserSampleCommands)
{
    auto& maps = rig.surface.drumMaps();
    bool inverted = false;
    // The command reads the current setting through one callback and writes the opposite through
    // the other, so two runs return to the start.
    maps.invertCC = [&] { return inverted; };
    maps.setInvertCC = [&](bool on) { inverted = on; };
    page->runAction("invertCC");
    EXPECT_TRUE(inverted);
    page->runAction("invertCC");
    EXPECT_FALSE(inverted);

    juce::String mapText;
    maps.setMap = [&](const juce::String& text, const juce::String&, bool) { mapText = text; };
    page->runAction("clearMap");
    // No digit in the text means that no note number is left in the map.
    EXPECT_FALSE(mapText.containsAnyOf("0123456789")) << mapText;

    int resets = 0;
    // The command has three effects, each checked below: the curves are emptied, one named undo
    // step is recorded and this callback runs once.
    rig.surface.resetCurves = [&] { ++resets; };
    auto data = rig.tweaks.data();
    data.curves["kick"] = CurveTweak{};
    data.curves["kick"].amount = 40;
    rig.tweaks.store(data, "Edit");
    ASSERT_FALSE(rig.tweaks.data().curves.empty());
    page->runAction("resetCurves");
    EXPECT_TRUE(rig.tweaks.data().curves.empty());
    EXPECT_EQ(rig.mix.state.undoNames(rig.mix.state.historySlot()).strings.getLast(), "Reset curves");
    EXPECT_EQ(resets, 1);

    std::vector<juce::String> samples;
    // Recording alone would leave the surface unchanged. Applying the text as well lets the later
    // unload find the sample that was set.
    rig.surface.setUserSamples = [&](const juce::String& text)
    {
        samples.push_back(text);
        rig.surface.applyUserSamples(text);
    };
    rig.surface.setUserSample("mine", "/x/take.wav");
    // The second space makes this no command, and "kick" is not a user piece. The single recorded
    // text therefore comes from setUserSample above.
    page->runAction("unload  piece=mine");
    page->runAction("unload piece=kick");
    EXPECT_EQ(samples.size(), 1u) << "no command, and a piece that is not the user's";
    page->runAction("unload piece=mine");
    ASSERT_EQ(samples.size(), 2u);
    // "mine" was the one piece with a sample, so nothing is left to write.
    EXPECT_EQ(samples.back(), "");
}

TEST_F(ElementActions, SourceTextsOfTheControllerAndVersion)
{
    auto& maps = rig.surface.drumMaps();
    // Without its callback the controller reads as empty text, whereas the pedal position below
    // reads as "0".
    EXPECT_EQ(page->sourceText("hihatCC"), "");
    maps.hihatCC = [] { return 4; };
    EXPECT_EQ(page->sourceText("hihatCC"), "4");
    rig.surface.productVersion = "1.2.3";
    EXPECT_EQ(page->sourceText("version"), "1.2.3");
    EXPECT_EQ(page->sourceText("pedalPosition"), "0");
    rig.surface.pedalPosition = [] { return 87; };
    EXPECT_EQ(page->sourceText("pedalPosition"), "87");
    rig.surface.grooveName = "Rock Beats - 120bpm";
    EXPECT_EQ(page->sourceText("groove"), "Rock Beats - 120bpm") << "a groove name in a bitmap font";
    EXPECT_EQ(page->sourceText("nothing"), "");
}

TEST_F(ElementActions, AddingGroovesAsksOnceAndCopiesOrLinks)
{
    const auto user = file("User Grooves");
    // Creating the file also creates the folder above it.
    user.getChildFile("Old.mid").create();
    rig.surface.userGroovesFolder = user;
    const auto picked = file("Picked");
    picked.getChildFile("Loops").createDirectory();
    picked.getChildFile("Fills").createDirectory();
    picked.getChildFile("One.mid").replaceWithText("MThd");
    picked.getChildFile("Two.MID").replaceWithText("MThd");
    for (const char* name : {"Set/A.mid", "Set/B.mid", "Set/Deep/C.mid"})
    {
        picked.getChildFile(name).getParentDirectory().createDirectory();
        picked.getChildFile(name).replaceWithText("MThd");
    }
    // One byte over the limit, so this file must not be counted: "Set" holds three grooves, and
    // with "One.mid" and "Two.MID" the question names 5.
    juce::MemoryBlock big(maxGrooveBytes + 1, true);
    picked.getChildFile("Set/Big.mid").replaceWithData(big.getData(), big.getSize());
    const auto linked = file("Linked.mid");
    linked.replaceWithText("MThd");
    // The empty second part places the link directly in the user grooves folder, so picking the
    // same file again counts as already added.
    rig.surface.grooveLinks = {{linked, ""}};

    struct Case
    {
        const char* what;
        std::vector<juce::File> files;
        const char* title; // empty: no dialog
        juce::String message;
    };
    const auto q = [](const char* name) { return quotedName(name); };
    // The wording follows what was found: one empty folder is named, several are not, and one
    // groove is "this groove" instead of a count. The upper-case ending of "Two.MID" is accepted.
    const Case cases[] = {
        {"nothing", {}, "", ""},
        {"a text file", {picked.getChildFile("Notes.txt")}, "", ""},
        {"grooves already there",
         {user.getChildFile("Old.mid"), linked},
         "Already added",
         "These grooves are already in User Grooves."},
        {"one empty folder",
         {picked.getChildFile("Loops")},
         "No grooves found",
         q("Loops") + " has no MIDI grooves in it."},
        {"two empty folders",
         {picked.getChildFile("Loops"), picked.getChildFile("Fills")},
         "No grooves found",
         "None of these folders have MIDI grooves in them."},
        {"two files and a folder of three",
         {picked.getChildFile("One.mid"), picked.getChildFile("Two.MID"), picked.getChildFile("Set")},
         "Add Grooves",
         "Do you want to copy these 5 grooves into " + q("User Grooves") + ", or link to their current location?"},
        {"one file",
         {picked.getChildFile("One.mid")},
         "Add Grooves",
         "Do you want to copy this groove into " + q("User Grooves") + ", or link to their current location?"},
    };
    for (const auto& c : cases)
    {
        page->addPicked(c.files);
        auto* dialog = shownDialog();
        if (juce::String(c.title).isEmpty())
        {
            EXPECT_EQ(dialog, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(dialog, nullptr) << c.what;
        EXPECT_EQ(dialog->title, c.title) << c.what;
        EXPECT_EQ(dialog->message, c.message) << c.what;
        // The first button is pressed whatever its label, since the titles bring up different
        // dialogs.
        closeDialog(dialog->buttonSpecs.front().label);
        EXPECT_EQ(shownDialog(), nullptr) << c.what;
    }

    // Copy: the job's copies are revealed where they went; the scan counter moves.
    std::vector<std::function<void()>> jobs;
    // Keeps the job instead of running it, so the test decides when the copying happens.
    rig.surface.postCopy = [&](std::function<void()> job) { jobs.push_back(std::move(job)); };
    std::vector<std::string> revealed;
    page->revealInBrowsers = [&](const std::string& path) { revealed.push_back(path); };
    // "Set A" is linked into "Live" just below. A selection inside it has to fall back to "Live",
    // the nearest folder that is not part of a link.
    page->browserSelections = [] { return std::vector<std::string>{"/", "User Grooves/Live/Set A/Sub"}; };
    rig.surface.grooveLinks.push_back({file("Set A"), "Live"});
    file("Set A").createDirectory();
    rig.surface.setGrooveLinks(rig.surface.grooveLinks);
    (void)rig.surface.grooves();
    ASSERT_EQ(page->grooveTarget(), "Live") << "grooves never go inside a linked folder";
    page->browserSelections = [] { return std::vector<std::string>{"User Grooves/Live"}; };

    const int generation = rig.surface.grooveListGeneration;
    // The target is now "Live", so the question names that folder and not "User Grooves".
    page->addPicked({picked.getChildFile("Set")});
    ASSERT_NE(shownDialog(), nullptr);
    EXPECT_TRUE(shownDialog()->message.contains(q("Live"))) << shownDialog()->message;
    closeDialog("Copy");
    // A whole folder makes a single job, however many grooves it holds.
    ASSERT_EQ(jobs.size(), 1u);
    jobs.front()();
    // The reveal arrives through the message loop after the job has run, so it has to be waited
    // for.
    ASSERT_TRUE(test::pumpUntil([&] { return ! revealed.empty(); }));
    // The copied folder itself is revealed, not the files in it.
    EXPECT_EQ(revealed, (std::vector<std::string>{"User Grooves/Live/Set"}));
    EXPECT_TRUE(user.getChildFile("Live/Set/Deep/C.mid").existsAsFile());
    EXPECT_GT(rig.surface.grooveListGeneration, generation);

    // Link: each new item is linked below the target and revealed at once.
    std::vector<std::pair<juce::File, juce::String>> links;
    rig.surface.linkGroove = [&](const juce::File& item, const juce::String& where)
    { links.emplace_back(item, where); };
    page->addPicked({picked.getChildFile("One.mid"), picked.getChildFile("Two.MID")});
    closeDialog("Link");
    ASSERT_EQ(links.size(), 2u);
    // The link's place is given relative to the user grooves folder, while the path revealed in
    // the browsers starts with "User Grooves".
    EXPECT_EQ(links[0], (std::pair<juce::File, juce::String>{picked.getChildFile("One.mid"), "Live"}));
    EXPECT_EQ(revealed.back(), "User Grooves/Live");

    // Cancel adds nothing.
    page->addPicked({picked.getChildFile("One.mid")});
    closeDialog("Cancel");
    // The two links and the one job of the steps above are still the whole count.
    EXPECT_EQ(links.size(), 2u);
    EXPECT_EQ(jobs.size(), 1u);
}

TEST_F(ElementActions, AddGroovesAsksForSeveralFilesAndFolders)
{
    rig.surface.userGroovesFolder = file("User Grooves");
    // An empty file is enough for the question to appear, since the ending decides here and not
    // the contents.
    file("Picked/One.mid").create();
    page->runAction("addGrooves");
    ASSERT_TRUE(chooser->isOpen());
    EXPECT_EQ(chooser->requests.back().title, "Add Grooves");
    EXPECT_EQ(chooser->requests.back().patterns, "*.mid");
    // The chooser has to accept files and folders in the same request.
    EXPECT_TRUE(chooser->requests.back().either);
    ASSERT_TRUE(chooser->answerSeveral({file("Picked/One.mid")}));
    ASSERT_NE(shownDialog(), nullptr);
    EXPECT_EQ(shownDialog()->title, "Add Grooves");
    closeDialog("Cancel");
}

TEST(GrooveStrip, NamesAreSplitQuotedAndPaintedAsAPersonSeesThem)
{
    struct Case
    {
        const char* text;
        const char* main;
        const char* detail;
    };
    // The last " - " splits the name, so "Funk - Fill - 96 bpm" keeps "Funk - Fill" together.
    // Extra spaces are trimmed, and one space is put between the leading digits and what follows
    // them: "120bpm" becomes "120 bpm", and by the same rule "7/8" becomes "7 /8". Digits alone
    // stay as they are.
    const Case cases[] = {
        {"Rock Beats - 120bpm", "Rock Beats", "120 bpm"},
        {"Funk - Fill - 96 bpm", "Funk - Fill", "96 bpm"},
        {"Plain", "Plain", ""},
        {"Odd -  7/8", "Odd", "7 /8"},
        {"Count - 120", "Count", "120"},
    };
    for (const auto& c : cases)
    {
        const auto parts = splitGrooveName(c.text);
        EXPECT_EQ(parts.main, c.main) << c.text;
        EXPECT_EQ(parts.detail, c.detail) << c.text;
    }
    const auto open = juce::String::fromUTF8("\xe2\x80\x9c");
    const auto close = juce::String::fromUTF8("\xe2\x80\x9d");
    const juce::String forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    // Of the 40 characters the first 17 and the last 17 stay, with an ellipsis between them. The
    // 36 characters in the next check still fit whole.
    EXPECT_EQ(quotedName(forty),
              open + "abcdefghijklmnopq" + juce::String::fromUTF8("\xe2\x80\xa6") + "xyz0123456789ABCD" + close);
    EXPECT_EQ(quotedName(forty.substring(0, 36)), open + forty.substring(0, 36) + close);

    // Painted: the name in the main colour, the detail beside it in the detail colour, centred together.
    const juce::Colour mainColour(0xffff0000), detailColour(0xff0000ff);
    GrooveName name(14.0f, mainColour, detailColour);
    name.setBounds(0, 0, 300, 30);
    name.setText("Rock Beats - 120bpm");
    EXPECT_EQ(name.fittedParts().main, "Rock Beats");
    EXPECT_EQ(name.fittedParts().detail, "120 bpm");
    // A software image keeps its pixels in memory, where the loop below can read them.
    juce::Image image(juce::Image::ARGB, 300, 30, true, juce::SoftwareImageType());
    {
        juce::Graphics g(image);
        name.paint(g);
    }
    // The bounds start beyond the opposite edges, so the first matching pixel sets both. A right
    // bound still at -1 means that nothing of that colour was drawn.
    int mainLeft = 300, mainRight = -1, detailLeft = 300, detailRight = -1;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 300; ++x)
        {
            const auto pixel = image.getPixelAt(x, y);
            // Faint pixels at the edges of the letters are skipped, so that they do not widen the
            // measured text.
            if (pixel.getAlpha() < 128)
                continue;
            if (pixel.getRed() > 200 && pixel.getBlue() < 60)
                mainLeft = std::min(mainLeft, x), mainRight = std::max(mainRight, x);
            if (pixel.getBlue() > 200 && pixel.getRed() < 60)
                detailLeft = std::min(detailLeft, x), detailRight = std::max(detailRight, x);
        }
    ASSERT_GE(mainRight, 0) << "the name is drawn";
    ASSERT_GE(detailRight, 0) << "the detail is drawn";
    EXPECT_LT(mainRight, detailLeft) << "the detail stands right of the name";
    // Compares the free space on both sides: a detail ending at x = 229 leaves 300 - 1 - 229 = 70
    // pixels, so the name should start within 4 pixels of 70.
    EXPECT_NEAR(mainLeft, 300 - 1 - detailRight, 4) << "both are centred together";

    // Narrow: the name is shortened in the middle, the detail kept.
    name.setBounds(0, 0, 110, 30);
    name.setText("A Very Long Groove Name Indeed - 120bpm");
    EXPECT_TRUE(name.fittedParts().main.contains(juce::String::fromUTF8("\xe2\x80\xa6")));
    EXPECT_EQ(name.fittedParts().detail, "120 bpm");
}

TEST(GrooveStrip, TypedTemposAreRoundedAndLettersChangeNothing)
{
    juce::MessageManager::getInstance();
    juce::Component parent;
    parent.setSize(200, 60);
    TempoBox box(18.0f, juce::Colours::white);
    box.setBounds(0, 0, 100, 40);
    parent.addAndMakeVisible(box);
    // Set silently and before the callback is installed, so the recorded values come from typing
    // alone.
    box.setValue(100.0, juce::dontSendNotification);
    std::vector<double> sent;
    box.onValueChange = [&] { sent.push_back(box.getValue()); };
    const auto now = juce::Time::getCurrentTime();
    // A made-up double click inside the box, since the handler is called directly and no mouse is
    // moved.
    const juce::MouseEvent click(juce::Desktop::getInstance().getMainMouseSource(), {10.0f, 10.0f}, {}, 1.0f, 0.0f,
                                 0.0f, 0.0f, 0.0f, &box, &box, now, {10.0f, 10.0f}, now, 2, false);
    struct Case
    {
        const char* typed;
        bool commit;
        double value;
    };
    // Each row starts from the value the row before it left. 120.6 is rounded to 121; "0", empty
    // text and letters leave that alone. Other numbers are held between 30 and 300, so 999 gives
    // 300 and 12 gives 30. The 90 is typed but not committed, so 300 stays.
    const Case cases[] = {
        {"120.6", true, 121.0}, {"0", true, 121.0},   {"", true, 121.0},  {"abc", true, 121.0},
        {"999", true, 300.0},   {"90", false, 300.0}, {"12", true, 30.0},
    };
    for (const auto& c : cases)
    {
        box.mouseDoubleClick(click);
        ASSERT_NE(box.typingEditor(), nullptr);
        // Typing starts from the current value, written the same way as the box shows it.
        EXPECT_EQ(box.typingEditor()->getText(), TempoBox::valueText(box.getValue()));
        box.typingEditor()->setText(c.typed, false);
        box.finishTyping(c.commit);
        EXPECT_EQ(box.getValue(), c.value) << c.typed;
        test::pumpMessages(5);
    }
    // Seven rows give three notifications, because input that leaves the value as it was sends
    // none.
    EXPECT_EQ(sent, (std::vector<double>{121.0, 300.0, 30.0}));
    // One decimal is kept and a zero decimal is dropped, so 120.04 reads "120" and 120.5 keeps its
    // half.
    EXPECT_EQ(TempoBox::valueText(120.04), "120");
    EXPECT_EQ(TempoBox::valueText(120.5), "120.5");
}
} // namespace
} // namespace halvek::drums::skin
