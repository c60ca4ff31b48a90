/*
 * Tests the drum editor headlessly, through a test product's editor on a processor whose clock
 * moves only when a test advances it. A test opens an editor, changes the plug-in state, the
 * header's callbacks or the product's fields, and runs one timer tick by hand. It then reads the
 * result from the component bounds, the footer's texts, the stored scale or the processor's log.
 * Most sizes come from the same heights: a 36 pixel header, a 22 pixel footer, and between them
 * either a 640 pixel generic view or the kit's canvas. The display area has to be set before the
 * editor finishes opening, because the first layout already depends on it.
 */
#include "ui/DrumEditor.h"

#include "processor/StopState.h"
#include "tools/DemoKitWriter.h"
#include "ui/DrawingProbe.h"
#include "ui/EditorFixture.h"
#include "ui/HeaderBar.h"
#include "ui/TestHooks.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <future>

namespace halvek::test
{
namespace
{
using drums::DrumEditor;

// A header of the product's kind: its own height and fader, and a record of what the editor told it.
class OwnHeader : public drums::DrumHeader
{
public:
    // Differs from the generic bar's 36, so the editor's height tells which header was asked.
    int barHeight() override { return 40; }
    // The header keeps ownership of the fader; the editor only binds it to a parameter.
    juce::Slider* masterSlider() override { return &fader; }
    void refreshStatus(double nowMs) override { refreshed.push_back(nowMs); }
    void setCollapsed(bool collapsed) override { collapsedNow = collapsed; }

    juce::Slider fader;
    std::vector<double> refreshed;
    bool collapsedNow = false;
};

// A popup row that brings its own footer hint.
class HintedRow : public juce::Component, public drums::FooterHintSource
{
public:
    // Stands in no editor in these tests, so its hint can only come from the FooterHintSource
    // interface.
    juce::String footerHint() const override { return "Downloads the rest of the kit"; }
};

// Builds the event by hand instead of moving a real mouse. Press and release share one point and
// one time, so the last argument alone decides whether the event counts as a click or as the end
// of a drag.
juce::MouseEvent clickOn(juce::Component& c, bool dragged)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> p(5.0f, 5.0f);
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c,
                            &c, now, p, now, 1, dragged);
}

// Lists the rows of the top level only, as the iterator does not enter submenus unless told to.
juce::StringArray menuTexts(juce::PopupMenu& menu)
{
    juce::StringArray texts;
    // The iterator starts before the first row, so next() has to succeed before getItem() may be
    // used.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        texts.add(it.getItem().text);
    return texts;
}

// Member order matters here: the typeface and the settings are in place before the processor is
// made and go after it. Editors are locals of the tests, so they are destroyed before the
// processor they refer to.
struct DrumEditorTest : testing::Test
{
    // Creates the message manager if there is none yet, since JUCE components and timers need one.
    DrumEditorTest() { juce::MessageManager::getInstance(); }

    // An opened editor of a design size (0 x 0: the generic view) on a display without a user area.
    std::unique_ptr<ProductEditor> open(int width = 0, int height = 0, float storedScale = 0.0f,
                                        std::optional<juce::Rectangle<int>> display = std::nullopt)
    {
        // The stored scale goes in before the editor exists, so the opening layout already uses
        // it; 0 means that no scale was ever stored.
        p.pluginState().skinScale.set(storedScale);
        auto editor = std::make_unique<ProductEditor>(p, width, height);
        // Has to come before finishOpening(), which lays the editor out within the limits of this
        // display.
        editor->displayArea = displayOf(display);
        editor->finishOpening();
        return editor;
    }

    // The prefix of a processor's own log lines, for example "[3] " for instance 3, so that a
    // count takes in this instance only.
    juce::String tag() const { return "[" + juce::String(p.instanceNumber()) + "] "; }

    ScopedDefaultTypeface typeface;
    PrivateSettings settings;
    std::unique_ptr<EditorProcessor> processor = makeProcessor();
    // Refers to what processor owns, so it has to stay declared after it.
    EditorProcessor& p = *processor;
};

// Splits construction from opening: the constructor builds the bars but starts no timer, and
// finishOpening() sizes the editor, starts the timer and logs. Closing has to be repeatable, as
// closeDown() may run before the destructor.
TEST_F(DrumEditorTest, OpeningBuildsTheBarsSizesTheEditorAndLogsOpeningAndClosingOnce)
{
    {
        // The inner scope ends the editor's life before the closing lines are counted, so a second
        // line from the destructor would be noticed.
        ProductEditor editor(p);
        auto* bar = dynamic_cast<drums::HeaderBar*>(&editor.headerBar());
        ASSERT_NE(bar, nullptr) << "without a header the editor builds the generic header bar";
        EXPECT_EQ(bar->barHeight(), 36);
        EXPECT_EQ(editor.footerBar().barHeight(), 22);
        EXPECT_EQ(editor.tooltipWindow(), nullptr) << "hover texts go to the footer";
        EXPECT_FALSE(editor.isTimerRunning()) << "the constructor starts nothing";

        editor.displayArea = displayOf(std::nullopt);
        editor.finishOpening();
        EXPECT_EQ(editor.getWidth(), 1100);
        // 698 in all: both bars take 58 and the generic view 640.
        EXPECT_EQ(editor.getHeight(), 36 + 22 + 640);
        EXPECT_TRUE(editor.isTimerRunning());

        const auto lines = logTexts(p);
        ASSERT_EQ(countContaining(lines, tag() + "editor opened: "), 1);
        for (const auto& line : lines)
        {
            if (line.contains("editor opened: "))
            {
                EXPECT_TRUE(line.startsWith(tag() + "editor opened: VST3, ")) << line;
            }
        }

        editor.closeDown();
        editor.closeDown();
        EXPECT_FALSE(editor.isTimerRunning());
        // closeDown() takes the editor's own look off, and a component with no look and no parent
        // falls back to JUCE's default one.
        EXPECT_EQ(&editor.getLookAndFeel(), &juce::LookAndFeel::getDefaultLookAndFeel());
    }
    EXPECT_EQ(countContaining(logTexts(p), tag() + "editor closed"), 1) << "twice closed, once destroyed";
}

// The closing line is the counterpart of the opening one: without finishOpening() neither appears,
// even though closeDown() and the destructor both run.
TEST_F(DrumEditorTest, ClosingAnEditorThatNeverOpenedLogsNothing)
{
    {
        ProductEditor editor(p);
        editor.closeDown();
    }
    EXPECT_EQ(countContaining(logTexts(p), "editor closed"), 0);
    EXPECT_EQ(countContaining(logTexts(p), "editor opened"), 0);
}

// The host asks which parameter a component stands for. The answer is the output's index for the
// fader and its children, and -1 for anything bound to no parameter.
TEST_F(DrumEditorTest, TheMasterFaderStandsForOutputAndNothingElseDoes)
{
    auto editor = open();
    auto& fader = *editor->headerBar().masterSlider();
    auto& output = *p.parameters().output;
    // Seen as the base class, the parameter gives and takes the normalised value from 0 to 1,
    // while the fader works in the parameter's own units.
    auto& plain = static_cast<juce::AudioProcessorParameter&>(output);
    const int outputIndex = p.hostParameterIndexOf(output);
    ASSERT_GE(outputIndex, 0) << "the host's master parameter carries the output level";

    juce::Component grip;
    // The child is never shown, so the index has to be found through its parent and not through
    // what is visible.
    fader.addChildComponent(grip);
    EXPECT_EQ(editor->getControlParameterIndex(fader), outputIndex);
    EXPECT_EQ(editor->getControlParameterIndex(grip), outputIndex) << "a part of the fader stands for its parameter";
    EXPECT_EQ(editor->getControlParameterIndex(editor->footerBar()), -1);
    EXPECT_EQ(editor->getControlParameterIndex(*editor), -1);
    fader.removeChildComponent(&grip);

    EXPECT_EQ(fader.getTooltip(), "Master volume");
    EXPECT_EQ(fader.getDescription(), "Master volume");
    EXPECT_TRUE((bool)fader.getProperties()["internal-parameter"]);
    EXPECT_EQ(fader.getProperties()[e2e::testIdProperty].toString(), "output");
    EXPECT_EQ(fader.getTitle(), output.getName(256));

    // Bound both ways.
    plain.setValueNotifyingHost(0.25f);
    EXPECT_NEAR(fader.getValue(), output.convertFrom0to1(0.25f), 1e-4);
    // The synchronous notification runs the slider's listeners before setValue() returns, so the
    // parameter can be read on the next line.
    fader.setValue(output.convertFrom0to1(0.75f), juce::sendNotificationSync);
    EXPECT_NEAR(plain.getValue(), 0.75f, 1e-4);
}

// The editor fills in a tooltip only where the header's fader has none, and the description
// follows whichever tooltip is in force.
TEST_F(DrumEditorTest, AHeadersOwnFaderTooltipStays)
{
    auto header = std::make_unique<OwnHeader>();
    // The header itself moves into the editor; this pointer stays good for as long as the editor
    // lives.
    auto* own = header.get();
    own->fader.setTooltip("Level of everything");
    ProductEditor editor(p, 0, 0, std::move(header));
    editor.displayArea = displayOf(std::nullopt);
    editor.finishOpening();
    EXPECT_EQ(own->fader.getTooltip(), "Level of everything");
    EXPECT_EQ(own->fader.getDescription(), "Level of everything");
    // 702 in all, as the editor asks the header for its height instead of assuming 36.
    EXPECT_EQ(editor.getHeight(), 40 + 22 + 640);

    // The kit's controls are bound again when the kit changes: the fader stays bound and keeps its tooltip.
    editor.checkKit();
    EXPECT_EQ(editor.getControlParameterIndex(own->fader), p.hostParameterIndexOf(*p.parameters().output));
    EXPECT_EQ(own->fader.getTooltip(), "Level of everything");
}

// The stored scale, or the default when it is 0, is raised to at least 0.75 and held below a
// largest scale. That largest scale is what fits 92 % of the display, but never under 1.0 or over
// 2.0.
TEST_F(DrumEditorTest, KitViewScaleFollowsTheStoredScaleAndTheDisplay)
{
    // A canvas of 1000 x 630 under 36 + 22 pixels of bars: 688 design units high.
    struct Case
    {
        const char* what;
        // 0 stands for a scale that was never set and makes defaultScale count.
        float stored;
        float defaultScale;
        std::optional<juce::Rectangle<int>> display;
        float scale;
        // The upper limit that the display allows, which the constrainer has to carry even when
        // the scale in use is smaller.
        float largest;
    };
    // For the 3000 x 1047 display the height decides: 92 % of 1047 is about 963, and 963 / 688
    // gives 1.4, while the width would allow 2.76. For 800 x 600 the width would give 0.736, which
    // is lifted to 1.0.
    const Case cases[] = {
        {"below the smallest scale", 0.5f, 1.0f, std::nullopt, 0.75f, 2.0f},
        {"limited by the display's 92 % area", 3.0f, 1.0f, juce::Rectangle<int>(0, 0, 3000, 1047), 1.4f, 1.4f},
        {"a small display still allows 1.0", 3.0f, 1.0f, juce::Rectangle<int>(0, 0, 800, 600), 1.0f, 1.0f},
        {"no display allows 2.0", 3.0f, 1.0f, std::nullopt, 2.0f, 2.0f},
        {"never set: the default scale", 0.0f, 1.25f, std::nullopt, 1.25f, 2.0f},
        {"within the limits", 1.3f, 1.0f, juce::Rectangle<int>(0, 0, 3000, 1047), 1.3f, 1.4f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        p.pluginState().defaultSkinScale.set(c.defaultScale);
        auto editor = open(1000, 630, c.stored, c.display);
        EXPECT_NEAR(editor->uiScale(), c.scale, 0.001);
        const int width = juce::roundToInt(1000.0f * editor->uiScale());
        EXPECT_EQ(editor->getWidth(), width);
        // The height follows from the rounded width and not from the scale, which keeps the ratio:
        // at 1.4 the width is 1400 and the height 963.2, rounded to 963.
        EXPECT_EQ(editor->getHeight(), juce::roundToInt((float)width * 688.0f / 1000.0f));
        EXPECT_TRUE(editor->isResizable());
        EXPECT_TRUE(editor->placeholderCanvas().isVisible());

        auto* limits = editor->getConstrainer();
        ASSERT_NE(limits, nullptr);
        EXPECT_NEAR(limits->getFixedAspectRatio(), 1000.0 / 688.0, 1e-6);
        // The smallest scale of 0.75 applied to 1000 x 688 gives 750 x 516, whatever the display
        // is.
        EXPECT_EQ(limits->getMinimumWidth(), 750);
        EXPECT_EQ(limits->getMinimumHeight(), 516);
        // A pixel of tolerance, because the exact limit of the 1047 high display lies slightly
        // above 1.4.
        EXPECT_NEAR(limits->getMaximumWidth(), 1000.0f * c.largest, 1.0f);
        EXPECT_NEAR(limits->getMaximumHeight(), 688.0f * c.largest, 1.0f);
        // A stored 3.0 stays 3.0 even where the display cuts the shown scale to 1.4 or 1.0.
        EXPECT_NEAR(p.pluginState().skinScale.get(), c.stored, 1e-6) << "the layout stores nothing";
    }
}

// Every layout rounds to whole pixels, so a size set by the host may differ a little from the
// stored scale without anybody having resized the editor. The threshold keeps such rounding out of
// the stored state.
TEST_F(DrumEditorTest, AResizeByTheHostIsStoredOnlyWhenTheScaleMovesByMoreThanAThousandth)
{
    // A canvas 2000 wide: one pixel is half a thousandth of the scale.
    auto editor = open(2000, 1000, 1.0f);
    ASSERT_EQ(editor->getWidth(), 2000);
    // 1000 for the canvas and 58 for the bars.
    ASSERT_EQ(editor->getHeight(), 1058);

    // 2001 / 2000 is 1.0005, a move of half a thousandth, so nothing is stored.
    editor->setSize(2001, 1058);
    EXPECT_FLOAT_EQ(p.pluginState().skinScale.get(), 1.0f);
    // 2004 / 2000 is 1.002, two thousandths away from the stored 1.0, so it is stored.
    editor->setSize(2004, 1060);
    EXPECT_NEAR(p.pluginState().skinScale.get(), 1.002f, 1e-5);
    EXPECT_NEAR(editor->uiScale(), 1.002f, 1e-5);

    // A layout within a pixel of the current width keeps the width and fits the height to it.
    editor->setSize(2004, 1200);
    EXPECT_NEAR(p.pluginState().skinScale.get(), 1.002f, 1e-5) << "the width gives the same scale";
    // 1.0025 asks for a width of 2005, one pixel from the present 2004, so the width stays. The
    // height becomes 2004 * 1058 / 2000 = 1060.1, rounded to 1060, which also mends the 1200 set
    // before.
    editor->setSkinScale(1.0025f);
    EXPECT_EQ(editor->getWidth(), 2004);
    EXPECT_EQ(editor->getHeight(), 1060);
}

// The generic view has a fixed scale, so a size from the host says nothing about the kit view's
// scale, and the stored 0 keeps its meaning of never set.
TEST_F(DrumEditorTest, TheGenericViewNeverStoresAScale)
{
    auto editor = open(0, 0, 0.0f);
    editor->setSize(1300, 800);
    EXPECT_FLOAT_EQ(p.pluginState().skinScale.get(), 0.0f);
    EXPECT_FALSE(editor->isResizable());
}

// Collapsing takes the canvas out of the height but keeps the width and the scale, so expanding
// again leads back to exactly the earlier size.
TEST_F(DrumEditorTest, CollapsedTheEditorIsTheBarsAndKeysTimesTheScaleAndCannotBeResized)
{
    auto editor = open(1000, 630, 1.5f);
    editor->keys = 20;
    // The editor was laid out on opening, before it had keys, so their 20 units count only after
    // another layout.
    editor->applyLayout();
    juce::Component layer;
    editor->addChildComponent(layer);
    editor->addProductLayer(layer);
    ASSERT_EQ(editor->getWidth(), 1500);
    // 58 + 20 + 630 are 708 design units, and at 1.5 that is 1062 pixels.
    ASSERT_EQ(editor->getHeight(), juce::roundToInt(1500.0f * (58 + 20 + 630) / 1000.0f));

    // Calls what the header's arrow would call; the editor is laid out again before the call
    // returns.
    editor->headerBar().onToggleCollapsed();
    ASSERT_TRUE(p.pluginState().collapsed.get());
    EXPECT_EQ(editor->getWidth(), 1500);
    // 78 design units at 1.5 are 117 pixels.
    EXPECT_EQ(editor->getHeight(), juce::roundToInt((58 + 20) * 1.5f));
    EXPECT_FALSE(editor->isResizable());
    EXPECT_FALSE(editor->placeholderCanvas().isVisible());
    auto& arrow = dynamic_cast<drums::HeaderBar&>(editor->headerBar()).collapseButton();
    EXPECT_EQ(arrow.direction(), DirectionButton::down) << "the header's arrow points down";
    EXPECT_EQ(arrow.getTooltip(), "Show the whole plug-in");
    EXPECT_EQ(layer.getHeight(), 0) << "the footer follows the header directly";
    // The keys come after both bars: 58 * 1.5 = 87 down, and 20 * 1.5 = 30 high.
    EXPECT_EQ(editor->keysArea, juce::Rectangle<int>(0, 87, 1500, 30));

    // A host that resizes the collapsed editor anyway gets its size back on the next tick.
    editor->setSize(1500, 200);
    editor->tick(p.clock.load());
    EXPECT_EQ(editor->getHeight(), juce::roundToInt((58 + 20) * 1.5f));

    editor->headerBar().onToggleCollapsed();
    EXPECT_EQ(editor->getHeight(), juce::roundToInt(1500.0f * (58 + 20 + 630) / 1000.0f));
    EXPECT_EQ(arrow.direction(), DirectionButton::up);
    EXPECT_EQ(arrow.getTooltip(), "Collapse to this bar");
    EXPECT_TRUE(editor->isResizable());
    EXPECT_TRUE(editor->placeholderCanvas().isVisible());
    editor->removeChildComponent(&layer);
}

// The bars and the canvas keep their bounds in design units, one below the other, and each carries
// the same scaling transform. A change of scale therefore leaves their inner layout alone.
TEST_F(DrumEditorTest, TheKitViewScalesHeaderCanvasAndFooterAsOneColumn)
{
    auto editor = open(1000, 630, 1.5f);
    juce::Component layer;
    editor->addChildComponent(layer);
    editor->addProductLayer(layer);

    const auto scaled = juce::AffineTransform::scale(1.5f);
    auto& placeholder = editor->placeholderCanvas();
    EXPECT_EQ(placeholder.getBounds(), juce::Rectangle<int>(0, 36, 1000, 630));
    EXPECT_EQ(placeholder.getTransform(), scaled);
    EXPECT_EQ(editor->headerBar().getBounds(), juce::Rectangle<int>(0, 0, 1000, 36));
    EXPECT_EQ(editor->headerBar().getTransform(), scaled);
    // 36 + 630 = 666 is where the canvas ends, still in design units.
    EXPECT_EQ(editor->footerBar().getBounds(), juce::Rectangle<int>(0, 666, 1000, 22));
    EXPECT_EQ(editor->footerBar().getTransform(), scaled);
    EXPECT_EQ(layer.getBounds(), placeholder.getBounds()) << "product layers cover the canvas";
    EXPECT_EQ(layer.getTransform(), scaled);
    // Wider than 972 design units: dialogs scale by the width over 972, times 1.12.
    EXPECT_NEAR(editor->dialogs().effectiveScale(), 1500.0f / 972.0f * 1.12f, 1e-4);
    editor->removeChildComponent(&layer);

    auto narrow = open(800, 500, 1.5f);
    // The dialog scale divides the editor's width by the canvas width or by 972, whichever is
    // smaller. Here 1200 / 800 * 1.12 gives 1.68; the 1000 wide canvas above gave 1500 / 972 *
    // 1.12, about 1.73.
    EXPECT_NEAR(narrow->dialogs().effectiveScale(), 1.5f * 1.12f, 1e-4) << "a narrow canvas: width over its width";
}

TEST_F(DrumEditorTest, TheGenericViewShowsTheProductPanelBetweenHeaderAndFooter)
{
    // Declared before the editor, so it outlives the pointer that the editor keeps to it.
    juce::Component panel;
    auto editor = open(1000, 630, 1.0f);
    editor->keys = 20;
    editor->panel = &panel;
    editor->addChildComponent(panel);

    juce::PopupMenu menu;
    editor->headerBar().editorMenuItems(menu);
    EXPECT_TRUE(menuTexts(menu).isEmpty()) << "no view entry without a kit page";

    editor->replaceKitPage(std::make_unique<FakeKitPage>(1000, 630), "Studio");
    menu.clear();
    editor->headerBar().editorMenuItems(menu);
    // The entry names the view it switches to, not the one that is showing.
    ASSERT_EQ(menuTexts(menu), juce::StringArray({"Generic view"}));
    juce::PopupMenu::MenuItemIterator it(menu);
    ASSERT_TRUE(it.next());
    // Runs the row's own action, as choosing it in the open menu would.
    it.getItem().action();

    EXPECT_FALSE(editor->showingSkin());
    EXPECT_EQ(editor->getWidth(), 1100);
    EXPECT_EQ(editor->getHeight(), 58 + 20 + 640);
    EXPECT_FALSE(editor->isResizable());
    EXPECT_TRUE(panel.isVisible());
    EXPECT_FALSE(editor->kitPage()->isVisible());
    EXPECT_EQ(panel.getBounds(), juce::Rectangle<int>(0, 36, 1100, 640));
    EXPECT_EQ(editor->headerBar().getBounds(), juce::Rectangle<int>(0, 0, 1100, 36));
    EXPECT_TRUE(editor->headerBar().getTransform().isIdentity());
    EXPECT_EQ(editor->footerBar().getBounds(), juce::Rectangle<int>(0, 676, 1100, 22));
    // Below the footer: 36 + 640 + 22 = 698. The generic view has no scale, so the 20 units are 20
    // pixels.
    EXPECT_EQ(editor->keysArea, juce::Rectangle<int>(0, 698, 1100, 20));
    EXPECT_FLOAT_EQ(editor->uiScale(), 1.0f);
    EXPECT_NEAR(editor->dialogs().effectiveScale(), 1.12f, 1e-5);

    menu.clear();
    editor->headerBar().editorMenuItems(menu);
    EXPECT_EQ(menuTexts(menu), juce::StringArray({"Kit view"}));
    editor->removeChildComponent(&panel);
}

// A new page brings its own design size, takes the placeholder's place and answers for the
// parameters of its controls. It does so only while the kit view is showing.
TEST_F(DrumEditorTest, ANewKitPageReplacesThePlaceholderAndAnswersForItsControls)
{
    auto editor = open(1000, 630, 1.0f);
    auto page = std::make_unique<FakeKitPage>(900, 600);
    // The editor takes the page over below, and the test goes on looking at it through this
    // pointer.
    auto* kitPage = page.get();
    juce::Component knob;
    kitPage->addAndMakeVisible(knob);
    kitPage->indexes[&knob] = 7;
    editor->replaceKitPage(std::move(page), "Studio");

    EXPECT_EQ(editor->skinned, std::vector<drums::KitPage*>{kitPage}) << "the product sees every new page";
    EXPECT_EQ(editor->canvas(), kitPage);
    EXPECT_TRUE(kitPage->isVisible());
    EXPECT_FALSE(editor->placeholderCanvas().isVisible());
    EXPECT_EQ(editor->getWidth(), 900);
    for (auto* other : std::initializer_list<juce::Component*>{kitPage, &editor->headerBar(), &editor->footerBar()})
        EXPECT_GT(editor->getIndexOfChildComponent(&editor->dialogs()), editor->getIndexOfChildComponent(other))
            << "the dialog layer stays above the page and the bars";
    EXPECT_EQ(editor->getControlParameterIndex(knob), 7);

    // Called directly, as no message loop runs here to fire the timer.
    editor->timerCallback();
    ASSERT_EQ(kitPage->ticks.size(), 1u);
    EXPECT_EQ(editor->productTicks, 1);

    editor->headerBar().onToggleCollapsed();
    editor->timerCallback();
    EXPECT_EQ(kitPage->ticks.size(), 1u) << "a collapsed editor ticks neither the page";
    EXPECT_EQ(editor->productTicks, 1) << "nor the product";
    // Expanded again, so that the -1 below comes from the generic view and not from the collapsed
    // state.
    editor->headerBar().onToggleCollapsed();

    editor->setKitView(false);
    EXPECT_EQ(editor->getControlParameterIndex(knob), -1) << "the generic view does not show the page";
    knob.getParentComponent()->removeChildComponent(&knob);
}

// All times come from the processor's clock, which stands still between calls to advance(), so the
// logged milliseconds are exact.
TEST_F(DrumEditorTest, TicksLogTheFirstTickAResumeAfterAGapAndASlowTickThroughTheProbe)
{
    auto editor = open(1000, 630, 1.0f);
    p.advance(20);
    editor->timerCallback();
    // Ticks 16 ms apart are the regular pace and must add no line to the log.
    for (int i = 0; i < 5; ++i)
    {
        p.advance(16);
        editor->timerCallback();
    }
    p.advance(600); // the host hid the editor
    editor->timerCallback();
    p.advance(16);
    editor->timerCallback();

    auto lines = logTexts(p);
    EXPECT_EQ(countContaining(lines, "editor first tick"), 1);
    EXPECT_TRUE(lines.contains(tag() + "editor first tick 20 ms after opening"));
    ASSERT_EQ(countContaining(lines, "editor ticks resumed after"), 1);
    for (const auto& line : lines)
    {
        if (line.contains("resumed after"))
        {
            // Only the start is compared, because the rest of the line is not fixed by this test.
            EXPECT_TRUE(line.startsWith(tag() + "editor ticks resumed after 600 ms (showing 0, ")) << line;
        }
    }
    EXPECT_EQ(countContaining(lines, "editor tick took"), 0);

    // The clock moves while the tick is under way, so the tick itself seems to last 250 ms. A gap
    // before a tick would be logged as a resume instead.
    editor->onProductTick = [this](double) { p.advance(250); };
    editor->timerCallback();
    EXPECT_TRUE(logTexts(p).contains(tag() + "editor tick took 250 ms"));

    // Nine ticks ran in this test, yet the state stayed the same, so one line is enough.
    EXPECT_EQ(countContaining(logTexts(p), tag() + "state: "), 1) << "the state line is logged when it changes";
    EXPECT_EQ(countContaining(logTexts(p), tag() + "state: idle, kit "), 1);
    EXPECT_EQ(countContaining(logTexts(p), ", skin none"), 1);
}

// The final size is the loaded megabytes times total over done: 120.4 * 40 / 10 = 481.6, shown as
// 482. With nothing done, no total or no megabytes there is no estimate. When more is done than
// expected, the estimate does not fall below what is loaded: 10 and not 6.7.
TEST_F(DrumEditorTest, LoadingTextsEstimateTheFinalSize)
{
    struct Case
    {
        int done, total;
        double megabytes;
        const char* text;
        float progress;
    };
    for (const auto& c :
         {Case{10, 40, 120.4, "Loading Kit: 120 of ~482 MB", 0.25f}, Case{0, 40, 0.0, "Loading Kit...", 0.0f},
          Case{10, 40, 0.0, "Loading Kit...", 0.25f}, Case{10, 0, 5.0, "Loading Kit...", 0.0f},
          Case{60, 40, 10.0, "Loading Kit: 10 of ~10 MB", 1.5f}})
    {
        EXPECT_EQ(DrumEditor::loadingText("Kit", c.done, c.total, c.megabytes), c.text);
        EXPECT_FLOAT_EQ(DrumEditor::loadingProgress(c.done, c.total), c.progress);
    }
}

TEST_F(DrumEditorTest, TheFooterShowsTheProductsDownloadWhileNoKitLoads)
{
    auto editor = open();
    editor->timerCallback();
    EXPECT_TRUE(editor->footerBar().detailText.isEmpty());
    // -1 means that there is no progress to show, unlike 0, which is a load that has just begun.
    EXPECT_FLOAT_EQ(editor->footerBar().progress, -1.0f);

    editor->download = "Downloading Jazz";
    editor->downloadProgress = 0.4f;
    editor->timerCallback();
    EXPECT_EQ(editor->footerBar().detailText, "Downloading Jazz");
    EXPECT_FLOAT_EQ(editor->footerBar().progress, 0.4f);
}

// Decoding the kit's skin goes before the product's download in the footer, and each change of
// state adds one line to the log.
TEST_F(DrumEditorTest, WhileTheKitsSkinIsDecodedTheFooterAndTheStateLineSaySo)
{
    TempDir dir;
    loadSmallKit(p, dir.path().string(), "Skin Kit");
    struct Loader : drums::KitPageLoader
    {
        bool loading = true;
        bool isSkinLoading() override { return loading; }
    } loader;
    auto editor = open();
    editor->download = "Downloading Jazz";
    editor->downloadProgress = 0.4f;
    // The editor gets only a pointer to this local object. It was declared before the editor, and
    // the test detaches it at the end.
    editor->setPageLoader(&loader);
    auto& footer = editor->footerBar();

    editor->timerCallback();
    EXPECT_EQ(footer.detailText, "Loading Skin Kit...");
    EXPECT_FLOAT_EQ(footer.progress, -1.0f) << "no share of a skin is counted";
    EXPECT_EQ(countContaining(logTexts(p), tag() + "state: decoding skin, kit Skin Kit"), 1);

    // Decoded: the product's status has the footer again.
    loader.loading = false;
    editor->timerCallback();
    EXPECT_EQ(footer.detailText, "Downloading Jazz");
    EXPECT_FLOAT_EQ(footer.progress, 0.4f);
    EXPECT_EQ(countContaining(logTexts(p), tag() + "state: idle, kit Skin Kit"), 1);
    editor->setPageLoader(nullptr);
}

// The tick turns the stop state into the footer's alert, and a click on the footer goes the other
// way and resets that state.
TEST_F(DrumEditorTest, TheFootersAlertFollowsTheDropoutStateAndAClickClearsIt)
{
    auto editor = open();
    auto& stops = p.stopState();
    stops.events.store(2);
    stops.reason.store(3);
    stops.eventTime.store(83.4);
    editor->timerCallback();

    auto& footer = editor->footerBar();
    // The text is built from the same three values, so the test holds whatever the wording for a
    // reason is.
    EXPECT_EQ(footer.alertText, drums::dropoutNotice(2, 3, 83.4));
    EXPECT_TRUE(footer.alertText.startsWith("Stopped"));
    EXPECT_TRUE(footer.alertText.endsWith(". Click to play again."));
    EXPECT_EQ(footer.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));

    footer.mouseUp(clickOn(footer, true));
    EXPECT_EQ(stops.events.load(), 2) << "a press dragged away is no click";
    footer.mouseUp(clickOn(footer, false));
    EXPECT_EQ(stops.events.load(), 0);
    // -1 marks that no event is recorded; 0 would be a valid time.
    EXPECT_EQ(stops.eventTime.load(), -1.0);

    // The alert is taken from the state on a tick, so another one runs before the text is read.
    editor->timerCallback();
    EXPECT_TRUE(footer.alertText.isEmpty());
    EXPECT_EQ(footer.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::NormalCursor));
}

// Checks the order of the sources: a highlighted menu row's hint first, then what the component
// under the mouse offers, be it the page's hint, a tooltip or its own footer hint.
TEST_F(DrumEditorTest, TheFootersHintIsWhatTheMouseIsOver)
{
    auto editor = open(1000, 630, 1.0f);
    juce::Component* under = nullptr;
    // Replaces the editor's look at the real mouse, so each check can name the component that is
    // supposed to be under it.
    editor->componentUnderMouse = [&under] { return under; };
    auto& footer = editor->footerBar();
    // The footer's hint changes on a tick, so each check sets the component, ticks once and reads
    // the text.
    const auto hintOver = [&](juce::Component* c)
    {
        under = c;
        editor->timerCallback();
        return footer.statusText;
    };

    auto page = std::make_unique<FakeKitPage>(1000, 630);
    juce::Component pad;
    juce::TextButton button;
    button.setTooltip("Solo the kick");
    page->addAndMakeVisible(pad);
    page->addAndMakeVisible(button);
    page->tips[&pad] = "Kick volume";
    auto* kitPage = page.get();
    editor->replaceKitPage(std::move(page), "Studio");

    juce::Component outside;
    outside.setHelpText("nothing");
    HintedRow row;
    EXPECT_EQ(hintOver(editor->headerBar().masterSlider()), "Master volume");
    EXPECT_EQ(hintOver(&pad), "Kick volume") << "the kit page's own hint";
    EXPECT_EQ(hintOver(&button), "Solo the kick") << "a tooltip inside the page";
    EXPECT_EQ(hintOver(kitPage), "");
    EXPECT_EQ(hintOver(&outside), "") << "outside the editor";
    // This row is outside the editor as well, but it offers a footer hint itself, and that is
    // taken.
    EXPECT_EQ(hintOver(&row), "Downloads the rest of the kit");

    auto& surface = p.kitSurface();
    bool valid = true;
    surface.menuHint = "Plays the brush kit";
    // The hint counts only while this says so, and it is asked again on later ticks: once it
    // returns false, the text is cleared.
    surface.menuHintValid = [&valid] { return valid; };
    EXPECT_EQ(hintOver(&pad), "Plays the brush kit") << "a highlighted menu row's hint wins";
    valid = false;
    EXPECT_EQ(hintOver(&pad), "Kick volume");
    EXPECT_TRUE(surface.menuHint.isEmpty()) << "a hint that no longer holds is dropped";
    // The function refers to a local variable, while the surface belongs to the processor and
    // outlives this test's body.
    surface.menuHintValid = nullptr;

    kitPage->removeChildComponent(&pad);
    kitPage->removeChildComponent(&button);
}

// A page counts as asked for until the page showing is the same one. A request still open after a
// second is logged once, however many ticks follow, and a different request starts the wait anew.
TEST_F(DrumEditorTest, APageThatNeverComesUpIsLoggedOncePerRequest)
{
    auto editor = open(1000, 630, 1.0f);
    auto page = std::make_unique<FakeKitPage>(1000, 630);
    auto* kitPage = page.get();
    editor->replaceKitPage(std::move(page), "Studio");
    kitPage->asked = "mixer";

    // 200 * 16 ms are 3.2 s, so a report repeated every second would show up in the count.
    for (int i = 0; i < 200; ++i) // over three seconds of ticks
    {
        p.advance(16);
        editor->timerCallback();
    }
    auto lines = logTexts(p);
    // These lines carry no instance prefix, and contains() compares whole entries.
    EXPECT_TRUE(lines.contains("skin page asked: mixer (up: main)"));
    EXPECT_TRUE(lines.contains("skin page up: main"));
    EXPECT_EQ(countContaining(lines, "not up after 1 s"), 1);
    EXPECT_TRUE(lines.contains("skin page mixer not up after 1 s (up: main): showing skin 1, collapsed 0, kit live 0, "
                               "switching kit 0"));

    kitPage->asked = "effects";
    // 70 * 16 ms are 1.12 s, just past the one second limit.
    for (int i = 0; i < 70; ++i)
    {
        p.advance(16);
        editor->timerCallback();
    }
    lines = logTexts(p);
    EXPECT_TRUE(lines.contains("skin page asked: effects (up: main)"));
    EXPECT_EQ(countContaining(lines, "not up after 1 s"), 2) << "another request may be reported again";

    kitPage->shown = "effects";
    // Longer than the limit, but the page asked for is now up, so no third report may come.
    p.advance(2000);
    editor->timerCallback();
    EXPECT_EQ(countContaining(logTexts(p), "not up after 1 s"), 2);
    EXPECT_TRUE(logTexts(p).contains("skin page up: effects"));
}

// The listener's return value tells whether the key was used. In a plug-in it has to be false, so
// that the host can still have the space bar for itself.
TEST_F(DrumEditorTest, TheSpaceBarTogglesTheGroovePlayerOnlyInTheStandaloneProgram)
{
    // Reads the normalised value through the base class: 1 while the groove player runs, 0 when it
    // is stopped.
    const auto groovePlay = [](EditorProcessor& owner)
    { return static_cast<juce::AudioProcessorParameter*>(owner.parameters().groovePlay)->getValue(); };

    auto standalone = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
    {
        ProductEditor editor(*standalone);
        auto& keys = editor.windowKeyListener();
        EXPECT_TRUE(keys.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey), &editor));
        EXPECT_EQ(groovePlay(*standalone), 1.0f);
        EXPECT_TRUE(keys.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey), &editor));
        EXPECT_EQ(groovePlay(*standalone), 0.0f);
        // A space with a modifier is another shortcut, so it is left alone and the player's state
        // does not change.
        for (const auto modifier :
             {juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::altModifier})
            EXPECT_FALSE(keys.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey, modifier, ' '), &editor));
        EXPECT_FALSE(keys.keyPressed(juce::KeyPress('a'), &editor));
        EXPECT_EQ(groovePlay(*standalone), 0.0f);
    }

    ProductEditor plugin(p);
    EXPECT_FALSE(plugin.windowKeyListener().keyPressed(juce::KeyPress(juce::KeyPress::spaceKey), &plugin));
    EXPECT_EQ(groovePlay(p), 0.0f) << "a plug-in never takes the space bar";
}

// The editor as a person sees it, painted headlessly: bars at top and bottom, the look's background between.
TEST_F(DrumEditorTest, PaintedWithoutAKitTheEditorShowsItsBarsAndTheBackgroundBetween)
{
    auto editor = open();
    editor->timerCallback();
    // Magenta is none of the expected colours, so a spot that the editor leaves unpainted fails
    // the checks.
    const auto image = paintComponent(*editor, juce::Colours::magenta);
    ASSERT_EQ(image.getWidth(), 1100);
    ASSERT_EQ(image.getHeight(), 698);

    const auto background = editor->editorLook().findColour(juce::ResizableWindow::backgroundColourId);
    for (const int x : {10, 400, 900})
    {
        SCOPED_TRACE(x);
        EXPECT_TRUE(near(image.getPixelAt(x, 0), juce::Colour(0xff26272b), 2)) << "the header's top";
        EXPECT_TRUE(near(image.getPixelAt(x, 34), juce::Colour(0xff17181b), 3)) << "the header's bottom";
        EXPECT_TRUE(near(image.getPixelAt(x, 35), juce::Colours::black, 0)) << "the header's bottom line";
        // The first, a middle and the last row between the bars: the header ends with row 35 and
        // the footer begins at 676.
        for (const int y : {36, 300, 675})
            EXPECT_TRUE(near(image.getPixelAt(x, y), background, 0)) << y;
        EXPECT_TRUE(near(image.getPixelAt(x, 676), juce::Colours::black, 0)) << "the footer's top line";
        EXPECT_TRUE(near(image.getPixelAt(x, 697), juce::Colour(0xff141517), 3)) << "the footer's bottom";
    }
}

// Holds the loader back, so that the state of a load with nothing read yet lasts long enough to be
// ticked and painted.
TEST_F(DrumEditorTest, AKitLoadShowsItsNameAndProgressInTheFooter)
{
    TempDir dir;
    auto small = fixtures::smallKitOptions("Kit", 0.1);
    const auto kit = fixtures::writeDemoKit(dir.path().string(), small);

    std::promise<void> gate;
    // The hook is stored as a copyable function, and a plain future cannot be copied; a shared one
    // can, and it can also be waited on more than once.
    auto opened = gate.get_future().share();
    p.kits().loadHook = [opened](const std::string&) { opened.wait(); };
    struct Opener
    {
        std::promise<void>& gate;
        // Lets the loader go on when the test's scope ends, however it ends. The gate is declared
        // earlier, so it still exists at that point.
        ~Opener() { gate.set_value(); }
    } opener{gate};

    auto editor = open();
    p.kitSession().loadKit(juce::String(kit.description));
    editor->timerCallback();
    auto& footer = editor->footerBar();
    EXPECT_EQ(footer.detailText, "Loading Kit...");
    // 0 and not -1: the load has begun and its share is known, unlike the decoding of a skin.
    EXPECT_FLOAT_EQ(footer.progress, 0.0f);
    EXPECT_EQ(countContaining(logTexts(p), tag() + "state: loading kit, "), 1);

    // The footer inside the editor draws what a footer of these texts draws.
    const auto image = paintComponent(*editor, juce::Colours::magenta);
    drums::FooterBar reference;
    // Colours and fonts come from the look, so without the editor's own one the two footers could
    // not be compared.
    reference.setLookAndFeel(&editor->editorLook());
    reference.setBounds(footer.getBounds());
    reference.detailText = footer.detailText;
    reference.progress = footer.progress;
    const auto expected = paintComponent(reference, juce::Colours::magenta);
    int differing = 0, textPixels = 0;
    for (int y = 0; y < expected.getHeight(); ++y)
        for (int x = 0; x < expected.getWidth(); ++x)
        {
            // The reference image starts at the footer's corner, so its pixels are shifted to the
            // footer's place in the editor's image. In the generic view no transform comes between
            // them.
            const auto shown = image.getPixelAt(footer.getX() + x, footer.getY() + y);
            // Edges drawn at another vertical offset may round one step apart.
            differing += near(shown, expected.getPixelAt(x, y), 2) ? 0 : 1;
            // The wide tolerance also takes in the softened edges of the letters. Only the right
            // half counts, which is where the loading text belongs.
            textPixels += near(shown, juce::Colour(0xffdf9f60), 40) && x > expected.getWidth() / 2 ? 1 : 0;
        }
    reference.setLookAndFeel(nullptr);
    EXPECT_EQ(differing, 0);
    EXPECT_GT(textPixels, 20) << "the loading text is drawn on the right";
}
} // namespace
} // namespace halvek::test
