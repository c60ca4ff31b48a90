/*
 * Checks how the text of a note map becomes the table of played notes, the key names, the key
 * colours and the report about a map that plays nothing. The fixture connects NoteMapRefresh to a
 * fake host through callbacks: the applied text passes through the surface's drum maps, is parsed
 * against the live kit, and refresh() writes the result into that kit's note table. It also tells
 * the host about changed names and reloads the groove. The later tests call the functions for
 * colours, kinds and played notes directly, with hand-made entries.
 */
#include "kithost/NoteMapRefresh.h"

#include "kithost/KitSurface.h"
#include "kits/FakeKitHost.h"
#include "platform/MessageCenter.h"

#include <gtest/gtest.h>

namespace halvek::drums
{
namespace
{
using test::FakeKitHost;
using test::FakeLiveKit;

// The processor's wiring of the refresh, with the applied map held in a plain text.
struct RefreshFixture : ::testing::Test
{
    // Must stay declared before surface, which is constructed from it.
    FakeKitHost host;
    KitSurface surface{host, nullptr, nullptr};
    NoteMapRefresh refresh;
    juce::String applied;
    MessageCenter centre{juce::File()};
    std::vector<Notice> notices; // every report the centre hears
    int hostCalls = 0;
    int grooveReloads = 0;

    void SetUp() override
    {
        auto kit = test::makeKit({{"kick", PieceType::kick}, {"snare", PieceType::snare}},
                                 {{"kick", "kick"}, {"snare", "snare"}, {"side", "snare"}});
        host.live = std::make_shared<FakeLiveKit>(kit);
        surface.drumMaps().text = [this] { return applied; };
        // Gives null once host.live is reset, which is how refresh() learns that there is no kit.
        refresh.currentKit = [this]() -> LiveKit* { return host.live.get(); };
        // Dereferences host.live unchecked, so refresh() may call this only while currentKit gives
        // a kit. The end of the shared note test resets the kit and refreshes to cover that case.
        refresh.mappedRows = [this]
        {
            const auto& model = host.live->model();
            return parseNoteList(model, host.live->defaultMapping(), surface.drumMaps().effectiveText());
        };
        // Hands on the mapped rows unchanged, so fallbacks and silenced pieces play no part in
        // this fixture.
        refresh.playedNotes = [this] { return refresh.mappedRows(); };
        refresh.noteNames = [this] { return surface.drumMaps().noteNames(); };
        centre.listener = [this](const Notice& n) { notices.push_back(n); };
        refresh.report = [this](const Notice& n) { centre.report(n); };
        refresh.hostNamesChanged = [this] { ++hostCalls; };
        refresh.reloadGroove = [this] { ++grooveReloads; };
    }
};

TEST_F(RefreshFixture, SilentMapIsReportedOnceUntilAPlayableMap)
{
    // The counts are running totals, so the order of the steps matters. The second silent map adds
    // nothing to the first report, "kick=36" ends the silence, and the empty text, which is silent
    // for this kit, is reported anew and brings the total to 2.
    const struct
    {
        const char* text;
        std::size_t notices;
    } steps[] = {{"kick=-\n", 1}, {"kick=-\nsnare=-\n", 1}, {"kick=36\n", 1}, {"", 2}};
    for (const auto& step : steps)
    {
        applied = step.text;
        refresh.refresh();
        EXPECT_EQ(notices.size(), step.notices) << step.text;
    }
    EXPECT_EQ(notices[0].id, "map-silent");
    EXPECT_EQ(notices[0].title, "This map plays nothing");
    EXPECT_EQ(notices[0].text, "Pick another map, or assign keys on the Settings page.");
    EXPECT_EQ(notices[0].kind, 1);
    EXPECT_EQ(notices[0].seenScope, 0);
    // The groove is reloaded on each of the four refreshes, whether or not a notice was sent.
    EXPECT_EQ(grooveReloads, 4);
    // The listener heard two reports, but the centre holds a single pending entry.
    ASSERT_EQ(centre.pendingNotices().size(), 1u);
    EXPECT_EQ(centre.pendingNotices()[0].id, "map-silent");
}

TEST_F(RefreshFixture, SharedNoteIsPlayedByTheLaterAndNamedByTheEarlierTrigger)
{
    // Triggers count from 0 in kit order, so snare is 1 and side is 2. Both claim note 38: the
    // table ends with 2 because the later entry overwrites it, while the name stays with snare.
    // Kick has no line here, so its note 36 reads -1.
    applied = "snare=38\nside=38,40\n";
    refresh.refresh();
    auto& table = host.live->noteTable();
    EXPECT_EQ(table[38].load(), 2);
    EXPECT_EQ(table[40].load(), 2);
    EXPECT_EQ(table[36].load(), -1);
    EXPECT_EQ(refresh.noteName(38), "snare name");
    EXPECT_EQ(refresh.noteName(40), "side name");
    // Notes end at 127, and a number past that gives an empty name instead of reading out of
    // bounds.
    EXPECT_EQ(refresh.noteName(128), "");
    EXPECT_EQ(hostCalls, 1);

    refresh.refresh(); // names unchanged: the host is not told again
    EXPECT_EQ(hostCalls, 1);

    // Snare and side belong to the same piece, so both keys get the snare colour 4 whichever
    // trigger owns the note.
    const auto colours = keyLightColours(surface.assignTargets(), surface.pieces(), refresh.mappedRows(), {});
    EXPECT_EQ(colours[38], 4);
    EXPECT_EQ(colours[40], 4);

    // Without a kit nothing is written, the names empty and no silence is reported.
    host.live.reset();
    refresh.refresh();
    EXPECT_EQ(refresh.noteName(38), "");
    // Going from names to no names counts as a change, so the host is told a second time.
    EXPECT_EQ(hostCalls, 2);
    EXPECT_TRUE(notices.empty());
}

TEST(KeyColours, PieceTypesIdsAndOverrides)
{
    struct Case
    {
        const char* type;
        const char* id;
        int colour;
    };
    // The type sets the group, and for hi-hats and cymbals the id refines it. Ids are compared
    // with their case: "china" gives 13, but "China" misses that match and gets 11.
    const Case cases[] = {{"kick", "kick", 1},     {"snare", "snare", 4},    {"tom", "tom_1", 2},
                          {"ride", "ride", 15},    {"hihat", "xhat", 6},     {"hihat", "hihat", 7},
                          {"cymbal", "china", 13}, {"cymbal", "splash", 10}, {"cymbal", "stack", 9},
                          {"cymbal", "bell", 12},  {"cymbal", "gong", 8},    {"cymbal", "crash", 11},
                          {"cymbal", "China", 11}, {"trig", "kick_trig", 0}, {"other", "cowbell", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(pieceColour(c.type, c.id), c.colour) << c.type << " " << c.id;

    // Kick, snare, cross-stick hi-hat and a trigger without a piece; overrides by piece, then trigger id.
    const std::vector<AssignTarget> targets{{"kick", "", -1, "kick", "", 0},
                                            {"snare", "", -1, "snare", "", 0},
                                            {"xhat_tip", "", -1, "xhat", "", 0},
                                            {"pedal", "", -1, "", "", 3},
                                            {"pedal2", "", -1, "", "", 3}};
    std::vector<PieceRow> pieces(3);
    pieces[0].id = "kick";
    pieces[0].type = "kick";
    pieces[1].id = "snare";
    pieces[1].type = "snare";
    pieces[2].id = "xhat";
    pieces[2].type = "hihat";
    // The first number of an entry is an index into targets. Index 9 lies past the five targets,
    // so note 50 keeps colour 0.
    const std::vector<NoteEntry> entries{{0, {36}}, {1, {38, 36}}, {2, {42}}, {3, {44}}, {4, {45}}, {9, {50}}};
    auto colours = keyLightColours(targets, pieces, entries, {});
    EXPECT_EQ(colours[36], 1); // the first entry keeps a shared note
    EXPECT_EQ(colours[38], 4);
    EXPECT_EQ(colours[42], 6);
    EXPECT_EQ(colours[44], 8);
    EXPECT_EQ(colours[50], 0);
    // "snare" matches a piece id and "pedal2" a trigger id. The first pedal is not listed, so note
    // 44 stays at 8 while 45 becomes 3.
    colours = keyLightColours(targets, pieces, entries, {{"snare", 16}, {"pedal2", 3}, {"kick", 5}});
    EXPECT_EQ(colours[36], 5);
    EXPECT_EQ(colours[38], 16);
    EXPECT_EQ(colours[44], 8);
    EXPECT_EQ(colours[45], 3);
}

TEST(NoteKinds, TheFirstEntryNamingANoteGivesItsTriggersKind)
{
    const std::vector<AssignTarget> targets{{"kick", "", -1, "kick", "", 0},
                                            {"choke", "", -1, "crash", "", 1},
                                            {"chokeShort", "", -1, "crash", "ChokeShort", 2},
                                            {"pedal", "", -1, "", "", 3}};
    // A kind-0 entry naming 60 first keeps it at 0 although the pedal names it later; out-of-range notes and
    // triggers are passed over.
    const std::vector<NoteEntry> entries{{0, {36, 60}},          {1, {49, 61}}, {2, {50}},
                                         {3, {60, 44, 128, -1}}, {1, {44}},     {7, {70}}};
    struct Case
    {
        int note;
        int kind;
    };
    // Note 44 is named by the pedal before the choke, so it has kind 3 and not 1. Trigger 7 lies
    // past the four targets, which leaves 70 at 0, the same as notes nobody names.
    const Case cases[] = {{36, 0}, {60, 0}, {49, 1}, {61, 1}, {50, 2}, {44, 3}, {70, 0}, {0, 0}, {127, 0}};
    const auto kinds = noteKinds(targets, entries);
    for (const auto& c : cases)
        EXPECT_EQ(kinds[(size_t)c.note], c.kind) << c.note;
}

TEST(NoteTable, PlayedNotesFollowFallbacksAndSilencedPieces)
{
    auto kit = test::makeKit({{"snare", PieceType::snare}, {"snare2", PieceType::snare}},
                             {{"snare", "snare"}, {"snare2", "snare2"}, {"pedal", "", TriggerKind::hihatCC}});
    const std::vector<NoteEntry> mapped{{0, {38}}, {1, {40}}, {2, {44}}};
    // The first callback redirects trigger 0 to trigger 1, and the second says which pieces play,
    // here piece 0 alone. Trigger 0 is judged by the piece of its fallback: piece 1 does not play,
    // so the result is -1 although its own piece 0 does.
    const auto played = playedNotes(
        *kit, mapped, [](int t) { return t == 0 ? 1 : t; }, [](int piece) { return piece == 0; });
    // snare falls back to snare2, which plays nothing either; the pedal has no piece and plays.
    EXPECT_EQ(played[0].trigger, -1);
    EXPECT_EQ(played[1].trigger, -1);
    EXPECT_EQ(played[2].trigger, 2);

    NoteTable table;
    // Filled with 7 so that a note the write leaves untouched would show; note 0, named by no
    // entry, must come back as -1.
    for (auto& entry : table)
        entry.store(7);
    // Note 200 is out of range and skipped, trigger -1 writes silence to 40, and 38 is named
    // twice, so the last entry wins with 2.
    writeNoteTable(table, {{0, {38, 200}}, {-1, {40}}, {2, {38}}});
    EXPECT_EQ(table[38].load(), 2);
    EXPECT_EQ(table[40].load(), -1);
    EXPECT_EQ(table[0].load(), -1);
}
} // namespace
} // namespace halvek::drums
