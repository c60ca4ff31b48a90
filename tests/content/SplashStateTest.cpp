/*
 * Steps a SplashState by hand, one call per simulated tick, and checks the plain values it leaves
 * behind: tick count, visibility and alpha of its children, eased status and progress, and the
 * closing fade. A step takes the status text, a progress that is negative when there is none, and
 * a width and height. Painting and closing are seen through callbacks that count or record. The
 * last test asks the free functions splashWanted and contentBusy directly.
 */
#include "content/SplashState.h"

#include <gtest/gtest.h>

using tavu::SplashState;

TEST(SplashState, ReadySplashFadesContinueAndTheTickBoxIn)
{
    SplashState s;
    s.shown = true;
    s.step({}, -1.0f, 1000, 500);
    EXPECT_EQ(s.ticks, 1);
    EXPECT_FALSE(s.children[SplashState::continueButton].visible);

    // Fifteen ready ticks reach half opacity; the 40 after them run past full, so the exact 1.0
    // below also checks that alpha stops there.
    s.ready = true;
    for (int i = 0; i < 15; ++i)
        s.step({}, -1.0f, 1000, 500);
    EXPECT_TRUE(s.children[SplashState::continueButton].visible);
    EXPECT_TRUE(s.children[SplashState::dontShowBox].visible);
    EXPECT_NEAR(s.children[SplashState::continueButton].alpha, 0.5f, 1e-4f);
    for (int i = 0; i < 40; ++i)
        s.step({}, -1.0f, 1000, 500);
    EXPECT_EQ(s.children[SplashState::dontShowBox].alpha, 1.0f);
    EXPECT_EQ(s.ticks, 56);
    // The message layer stays as the splash made it.
    EXPECT_FALSE(s.children[SplashState::messageLayer].visible);
}

TEST(SplashState, StatusVisibilityAndProgressAreSmoothed)
{
    SplashState s;
    std::vector<juce::Rectangle<int>> repainted;
    s.repaintArea = [&](juce::Rectangle<int> r) { repainted.push_back(r); };

    s.step({}, -1.0f, 800, 400);
    EXPECT_TRUE(repainted.empty()); // nothing to show and nothing fading

    s.step("Loading DorvGrande", 0.2f, 800, 400);
    // Visibility closes 12% of the gap to its target per step: 0 to 0.12 here, and 1.0 to 0.88 on
    // the way out.
    EXPECT_NEAR(s.statusVisibility, 0.12f, 1e-6f);
    EXPECT_EQ(s.progress, 0.2f); // from none, the first value is taken as it is
    EXPECT_EQ(s.lastStatus, "Loading DorvGrande");
    ASSERT_EQ(repainted.size(), 1u);
    EXPECT_EQ(repainted[0], juce::Rectangle<int>(0, 414, 800, 24));

    s.step("Loading DorvGrande", 0.6f, 800, 400);
    // A rise closes 15% of the gap: 0.2 + 0.4 * 0.15 = 0.26.
    EXPECT_NEAR(s.progress, 0.2f + 0.4f * 0.15f, 1e-6f);
    s.step("Loading DorvGrande", 0.1f, 800, 400); // backwards: taken at once
    EXPECT_EQ(s.progress, 0.1f);

    for (int i = 0; i < 60; ++i)
        s.step("Ready", 1.0f, 800, 400);
    // Easing by a fraction would only approach 1, hence the exact comparison.
    EXPECT_EQ(s.statusVisibility, 1.0f); // snapped
    s.step({}, -1.0f, 800, 400);
    EXPECT_EQ(s.progress, -1.0f);
    EXPECT_EQ(s.lastStatus, "Ready"); // the last text stays while it fades
    EXPECT_NEAR(s.statusVisibility, 0.88f, 1e-6f);
    for (int i = 0; i < 60; ++i)
        s.step({}, -1.0f, 800, 400);
    EXPECT_EQ(s.statusVisibility, 0.0f);
    const auto count = repainted.size();
    s.step({}, -1.0f, 800, 400);
    EXPECT_EQ(repainted.size(), count);
}

TEST(SplashState, DismissedSplashFadesOutThenCloses)
{
    SplashState s;
    s.shown = true;
    s.children[SplashState::continueButton] = {true, 0.4f};
    int closes = 0, repaints = 0;
    s.onClose = [&] { ++closes; };
    s.repaint = [&] { ++repaints; };
    s.dismissed = true;
    // The fade loses 1/15 per step, so 14 steps leave 1/15 and the next one reaches 0 and closes.
    for (int i = 0; i < 14; ++i)
        s.step("Loading", 0.5f, 1000, 500);
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(s.ticks, 0);
    EXPECT_NEAR(s.children[SplashState::movie].alpha, 1.0f / 15.0f, 1e-4f);
    EXPECT_EQ(s.children[SplashState::continueButton].alpha, s.children[SplashState::movie].alpha);
    EXPECT_EQ(s.lastStatus, ""); // a dismissed splash takes no status
    s.step({}, -1.0f, 1000, 500);
    EXPECT_EQ(s.fade, 0.0f);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(repaints, 15);
}

TEST(SplashState, SplashWantedForSlowLoadsOnly)
{
    struct Case
    {
        bool loading;
        int loadState;
        const char* focus;
        bool cached;
        bool wanted;
    };
    // With state 0 the cache decides, but an empty focus wants the splash even when the lookup
    // would say cached.
    const Case cases[] = {
        {false, 1, "DorvGrande", false, false},
        {true, 1, "DorvGrande", true, true},
        {true, 0, "DorvGrande", true, false},
        {true, 0, "DorvGrande", false, true},
        {true, 0, "", true, true},
    };
    for (const auto& c : cases)
    {
        juce::String asked;
        const bool wanted = tavu::splashWanted(c.loading, c.loadState, c.focus,
                                               [&](const juce::String& kit)
                                               {
                                                   asked = kit;
                                                   return c.cached;
                                               });
        EXPECT_EQ(wanted, c.wanted) << c.loading << c.loadState << c.focus << c.cached;
    }
    EXPECT_TRUE(tavu::contentBusy(false, true));
    EXPECT_FALSE(tavu::contentBusy(false, false));
}
