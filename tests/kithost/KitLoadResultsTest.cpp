/*
 * Checks the texts and notices that follow a kit load, first as plain functions and then through a
 * real host. In the host test the load callback passes each outcome to the reporting functions,
 * whose log lines and notices are collected in one recorder. The recorder is emptied before each
 * further request, so every check sees the output of one load. The requests build on each other:
 * the last check needs the kit that the second one made live.
 */
#include "KitHostFixture.h"

#include "kithost/KitHost.h"
#include "kithost/KitLoadResults.h"
#include "platform/MessageCenter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace halvek::drums
{
using test::json;

namespace
{
MissingSample sample(int n)
{
    // The velocity range 1-64 and the round robin number n appear in the description; the 2
    // between them does not.
    return {"Snare", "Maple", "Hit", "a", 1, 64, 2, n, "Top", "snare/" + std::to_string(n) + ".wav"};
}

// What one load result reported: log lines and notices in order.
struct Heard
{
    std::vector<std::string> lines;
    std::vector<Notice> notices;
    LogLine log()
    {
        // Both callbacks hold this object's address, so it must stay in place while they can be
        // called. Assigning a fresh value to it keeps that address valid.
        return [this](const std::string& line) { lines.push_back(line); };
    }
    void listen(MessageCenter& centre)
    {
        centre.listener = [this](const Notice& n) { notices.push_back(n); };
    }
};
} // namespace

TEST(KitLoadResults, MissingSampleLists)
{
    EXPECT_EQ(describeMissingSample(sample(3)), "Snare / Maple / Hit / a / vel 1-64 / RR 3 / Top: snare/3.wav");

    std::vector<MissingSample> three{sample(1), sample(2), sample(3)};
    EXPECT_EQ(listWithMore(three, 100000), describeMissingSample(sample(1)) + "\n" + describeMissingSample(sample(2)) +
                                               "\n" + describeMissingSample(sample(3)));
    // A limit of 1 shows one of the three samples and counts the other two in a closing line.
    EXPECT_EQ(listWithMore(three, 1), describeMissingSample(sample(1)) + "\n... and 2 more");
    EXPECT_EQ(listWithMore({}, 10), "");

    std::vector<MissingSample> many(100002, sample(1));
    const std::string text = listWithMore(many, missingSamplesLogLimit);
    // The limit is 100000, so 100002 samples give 100000 lines plus the closing one. That is
    // 100001 lines with 100000 breaks between them, and none at the end.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 100000);
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), "... and 2 more");
}

TEST(KitLoadResults, RepairTextsAndNotices)
{
    struct Case
    {
        juce::String kit, manager, text;
    };
    // Either name may be empty: without a manager the advice is to install, and without a kit name
    // it says "it".
    const Case cases[] = {
        {"Rock Kit", "Manage Kits", "Download Rock Kit again in Manage Kits to fix it."},
        {"Rock Kit", "", "Install Rock Kit again to fix it."},
        {"", "Manage Kits", "Download it again in Manage Kits."},
        {"", "", "Install it again."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(repairText(c.kit, c.manager), c.text);

    struct NoticeCase
    {
        Notice notice;
        const char *id, *title, *text;
        int repeat;
    };
    // An empty kit name also reaches the notice text, as in the kit-load case. The variant notice
    // puts the piece into its id, so notices for different pieces stay distinct.
    const NoticeCase notices[] = {
        {kitIncompleteNotice("Rock", ""), "kit-incomplete", "Some drums are missing", "Install Rock again to fix it.",
         1},
        {kitMissingSamplesNotice("Rock", ""), "kit-missing-samples", "Some sounds are missing",
         "Install Rock again to fix it.", 1},
        {kitSamplesNotice("Rock"), "kit-samples", "Samples not found",
         "The samples for Rock are not in any sample folder. Use Settings > Sample folders > Locate samples.", 2},
        {kitLoadNotice(""), "kit-load", "Couldn't load the kit", "Install it again.", 2},
        {kitMissingNotice("Rock"), "kit-missing", "Kit not found",
         "\"Rock\" is not in your kit folders. It loads once it is back.", 1},
        {variantLoadNotice("snare"), "variant-load-snare", "Couldn't load this snare sound",
         "Try another sound, or download the kit again.", 1},
    };
    for (const auto& c : notices)
    {
        EXPECT_EQ(c.notice.id, c.id);
        EXPECT_EQ(c.notice.title, c.title);
        EXPECT_EQ(c.notice.text, c.text);
        EXPECT_EQ(c.notice.seenScope, c.repeat);
        EXPECT_EQ(c.notice.kind, 1);
    }
}

TEST(KitLoadResultsConcurrency, LoadedAndFailedLoadsReportThroughTheLogAndTheNotices)
{
    test::TempDir dir;
    const std::string good = test::writeLoadableKit(dir);
    const std::string incomplete = test::writeLoadableKit(dir, test::kitDocument(), "Gaps.json");
    // The removed file belongs to the Maple variant, which is not the default, so the report
    // covers variants that are not being loaded.
    std::filesystem::remove(dir.path() / "Gaps-samples" / "kick" / "m1.wav");
    json unfound = test::kitDocument();
    unfound["samples"] = "Nowhere.hsamples";
    const std::string unfoundPath = test::writeKit(dir, unfound, "Unfound.json");
    // An empty array is valid JSON but not a kit document, so this load fails after parsing
    // succeeds.
    test::writeText(dir.file("Damaged.json"), "[]");

    KitHost host;
    MessageCenter centre{juce::File()};
    Heard heard;
    heard.listen(centre);
    host.onKitLoaded = [&](const std::string& path, bool ok)
    {
        if (ok)
            reportKitLoaded(*host.loadedKit(), path, centre, heard.log());
        else
            reportKitFailed(host, centre, heard.log());
    };

    host.request(good, 48000.0);
    ASSERT_TRUE(test::pollUntil(host, [&] { return host.status() == KitHost::ready; }));
    EXPECT_EQ(heard.lines, (std::vector<std::string>{"kit loaded: " + good}));
    EXPECT_TRUE(heard.notices.empty());

    heard = {};
    heard.listen(centre);
    host.request(incomplete, 48000.0);
    // Waits for the live path because the ready status was already reached by the previous kit.
    ASSERT_TRUE(test::pollUntil(host, [&] { return test::livePath(host) == incomplete; }));
    ASSERT_EQ(heard.lines.size(), 2u);
    EXPECT_EQ(heard.lines[0], "missing samples:\nkick / Maple / Hit / a / vel 1-127 / RR 1 / OH: kick/m1.wav");
    EXPECT_EQ(heard.lines[1], "kit loaded: " + incomplete);
    ASSERT_EQ(heard.notices.size(), 1u);
    EXPECT_EQ(heard.notices[0].id, "kit-missing-samples");
    EXPECT_EQ(heard.notices[0].text, "Install Rock again to fix it.");

    heard = {};
    heard.listen(centre);
    host.request(unfoundPath, 48000.0);
    ASSERT_TRUE(test::pollUntil(host, [&] { return host.status() == KitHost::failed; }));
    // Samples that cannot be found at all produce a notice but no log line, unlike the damaged
    // file below.
    EXPECT_TRUE(heard.lines.empty());
    ASSERT_EQ(heard.notices.size(), 1u);
    EXPECT_EQ(heard.notices[0].id, "kit-samples");

    heard = {};
    heard.listen(centre);
    host.request(dir.file("Damaged.json"), 48000.0);
    // The previous request already left the status at failed, so the wait also needs a new notice
    // to show that this load has reported.
    ASSERT_TRUE(test::pollUntil(host, [&] { return host.status() == KitHost::failed && ! heard.notices.empty(); }));
    ASSERT_EQ(heard.lines.size(), 1u);
    // Searching backwards from position 0 tests for a prefix. The next check makes sure that a
    // reason follows it.
    EXPECT_EQ(heard.lines[0].rfind("kit not loaded: ", 0), 0u);
    EXPECT_NE(heard.lines[0], "kit not loaded: ");
    EXPECT_EQ(heard.notices[0].id, "kit-load");
    EXPECT_EQ(test::livePath(host), incomplete); // still playing
}
} // namespace halvek::drums
