#include "product/TavuEditor.h"

#include "content/GrooveFolders.h"
#include "product/ProductFixture.h"
#include "product/Style.h"
#include "product/TavuProcessor.h"
#include "skin/SkinCache.h"
#include "support/MessagePump.h"
#include "tools/DemoKitWriter.h"
#include "ui/ComponentAudit.h"
#include "ui/DevCommands.h"
#include "ui/HeaderBar.h"
#include "ui/MenuPresentation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace halvek::test
{
namespace
{
using halvek::e2e::DevCommands;

// The product's editor as the processor makes it, over a processor of its own.
class TavuEditorTest : public ProductFixture
{
protected:
    TavuEditor& open()
    {
        editor.reset(dynamic_cast<TavuEditor*>(processor->createEditor()));
        return *editor;
    }

    // The texts of the settings menu's product rows.
    juce::StringArray productRows()
    {
        juce::PopupMenu menu;
        editor->productHeader().productMenuItems(menu);
        juce::StringArray texts;
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            texts.add(it.getItem().text);
        return texts;
    }

    DevCommands::Reply command(const juce::String& name, const juce::String& argument = {})
    {
        return DevCommands::instance().call(name, argument);
    }

    std::unique_ptr<TavuProcessor> processor = std::make_unique<TavuProcessor>();
    std::unique_ptr<TavuEditor> editor;
};

TEST_F(TavuEditorTest, TheProcessorsEditorOpensAtItsDesignSizeWithTheProductParts)
{
    processor->pluginState().skinScale.set(1.0f);
    processor->pluginState().keysOpen.set(false);
    auto& e = open();
    ASSERT_NE(e.canvas(), nullptr);
    EXPECT_EQ(e.canvas()->getWidth(), 1000);
    EXPECT_EQ(e.canvas()->getHeight(), 630);
    EXPECT_EQ(e.getWidth(), 1000);
    EXPECT_EQ(e.getHeight(), 60 + 630 + 32);
    EXPECT_NE(dynamic_cast<tavu::TavuHeader*>(&e.headerBar()), nullptr);
    EXPECT_NE(dynamic_cast<tavu::TavuFooter*>(&e.footerBar()), nullptr);
    EXPECT_EQ(e.getProperties()["test-id"].toString(), "editor");
    EXPECT_EQ(e.keys().getProperties()["test-id"].toString(), "keys");
    EXPECT_EQ(e.hintsLayer().getBounds(), e.getLocalBounds());
    EXPECT_TRUE(e.welcome().splashChecked());
    EXPECT_EQ(e.welcome().splash(), nullptr) << "outside any wrapper";
    EXPECT_FALSE(processor->pluginState().keyIcons.get());
    EXPECT_TRUE(processor->product().userGroovesFolder.isDirectory());
}

// A VST3 host on Linux drives the plug-in's timers itself only a moment after it attached the editor; until then
// they run on the plug-in's own message thread, and a resize from there reached the host's window code beside the
// host's own thread (it crashed the host). A size asked for on another thread waits for a tick on the host's.
TEST_F(TavuEditorTest, ASizeAskedForOnAnotherThreadWaitsForATickOnTheThreadThatBuiltTheEditor)
{
    processor->pluginState().skinScale.set(1.0f);
    processor->pluginState().keysOpen.set(false);
    auto& e = open();
    ASSERT_EQ(e.getWidth(), 1000);
    processor->pluginState().skinScale.set(1.25f);

    std::thread([&] { e.applyLayout(); }).join();
    EXPECT_EQ(e.getWidth(), 1000) << "resized on a thread the host does not take window changes on";
    std::thread([&] { e.tick(0.0); }).join();
    EXPECT_EQ(e.getWidth(), 1000);

    e.tick(0.0);
    EXPECT_EQ(e.getWidth(), 1250);
    EXPECT_EQ(e.getHeight(), juce::roundToInt(1250.0 * (60 + 630 + 32) / 1000.0));
}

TEST_F(TavuEditorTest, ADrumEditorThatBuildsItsOwnHeaderGetsTheProgramsSettingsMenuFromTheProduct)
{
    drums::DrumEditor generic(*processor, nullptr, nullptr);
    ASSERT_NE(dynamic_cast<drums::HeaderBar*>(&generic.headerBar()), nullptr);
    EXPECT_TRUE(generic.headerBar().settingsMenu) << "the settings button opens the settings menu";
    generic.closeDown();

    // The drum layer alone has no settings menu to give.
    drums::DrumProcessor plain(drums::tavuProduct());
    drums::DrumEditor bare(plain, nullptr, nullptr);
    EXPECT_FALSE(bare.headerBar().settingsMenu);
    bare.closeDown();
}

TEST_F(TavuEditorTest, WhileTheKitsSkinIsDecodedTheFooterSaysTheKitIsLoading)
{
    const auto kit = fixtures::writeDemoKit(dir.path().string(), fixtures::smallKitOptions("Skinned", 0.1));
    processor->kitSession().loadKit(juce::String(kit.description));
    ASSERT_TRUE(processor->waitUntilReady(60.0));
    ASSERT_EQ(processor->kitSurface().loadedKitName(), "Skinned");

    // The skin's reading waits until the test lets it run.
    auto& cache = drums::skin::sharedSkinCache();
    const auto launch = cache.launch;
    std::vector<std::function<void()>> held;
    cache.launch = [&held](std::function<void()> job) { held.push_back(std::move(job)); };
    struct Release
    {
        drums::skin::SkinCache& cache;
        const drums::skin::SkinCache::Launcher launch;
        std::vector<std::function<void()>>& held;
        ~Release()
        {
            cache.launch = launch;
            for (auto& job : std::exchange(held, {}))
                job();
        }
    };
    std::unique_ptr<Release> release(new Release{cache, launch, held});

    auto& e = open();
    // The kit's skin is found off the message thread first.
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            e.timerCallback();
            return ! held.empty();
        },
        10000))
        << "the skin was asked for";
    e.timerCallback();
    auto& footer = e.footerBar();
    EXPECT_EQ(footer.detailText, "Loading Skinned...");
    EXPECT_FLOAT_EQ(footer.progress, -1.0f);

    release.reset();
    EXPECT_TRUE(pumpUntil(
        [&]
        {
            e.timerCallback();
            return ! e.kitPages().isSkinLoading() && e.kitPage() != nullptr;
        },
        10000));
    EXPECT_NE(footer.detailText, "Loading Skinned...");
    ASSERT_TRUE(drums::skin::sharedSkinCache().waitIdle(5000));
}

TEST_F(TavuEditorTest, TheEditorsLookAndItsHeaderMenusCarryTheExternalLinkIcon)
{
    auto& e = open();
    // Without the icon the news and update rows of the settings menu would show no link mark.
    const auto icon = tavu::style::iconPath();
    auto* look = dynamic_cast<LookAndFeel*>(&e.getLookAndFeel());
    ASSERT_NE(look, nullptr);
    EXPECT_TRUE(look->theme.linkIcon == icon);
    auto* menus = dynamic_cast<LookAndFeel*>(e.headerBar().menuLook());
    ASSERT_NE(menus, nullptr) << "the settings menu wears the program's look";
    EXPECT_TRUE(menus->theme.linkIcon == icon);
}

TEST_F(TavuEditorTest, TheKeysButtonOpensTheStripUnderTheFooter)
{
    processor->pluginState().skinScale.set(1.0f);
    processor->pluginState().keysOpen.set(false);
    auto& e = open();
    EXPECT_FALSE(e.keys().isVisible());
    EXPECT_EQ(e.keysHeight(), 0);
    EXPECT_EQ(e.getHeight(), 722);

    e.productFooter().onKeysClicked();
    EXPECT_TRUE(processor->pluginState().keysOpen.get());
    EXPECT_TRUE(e.keys().isVisible());
    EXPECT_TRUE(e.productFooter().keysButton().getToggleState());
    EXPECT_EQ(e.getHeight(), 722 + 78);
    EXPECT_EQ(e.keys().getBounds(), juce::Rectangle<int>(0, 722, 1000, 78));

    // At another scale the strip keeps its design size and is scaled with the editor.
    e.setSkinScale(1.5f);
    EXPECT_EQ(e.keys().getHeight(), 78);
    EXPECT_FLOAT_EQ(e.keys().getTransform().mat00, e.uiScale());

    e.productFooter().onKeysClicked();
    EXPECT_FALSE(e.keys().isVisible());
    EXPECT_FALSE(e.productFooter().keysButton().getToggleState());
}

TEST_F(TavuEditorTest, CollapsedTheStatusLineIsEmptyAndTheMenuOffersExpand)
{
    auto& e = open();
    EXPECT_EQ(productRows(), (juce::StringArray{"Manage Kits...", "User Manual", "Collapse"}));
    processor->pluginState().collapsed.set(true);
    float progress = 0.5f;
    EXPECT_EQ(e.downloadStatus(&progress), "");
    EXPECT_EQ(progress, -1.0f);
    EXPECT_EQ(productRows(), (juce::StringArray{"Manage Kits...", "User Manual", "Expand"}));

    // Choosing a preset while collapsed shows the whole plug-in again.
    e.productHeader().onPresetChanged();
    EXPECT_FALSE(processor->pluginState().collapsed.get());
}

// Pixels of the area that something was painted on.
int opaqueIn(const juce::Image& image, juce::Rectangle<int> area)
{
    int ink = 0;
    area = area.getIntersection(image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            ink += image.getPixelAt(x, y).getAlpha() > 0x40 ? 1 : 0;
    return ink;
}

// A first start in a wrapper: a factory kit is installed but none plays yet, so a slow load is coming and the
// welcome splash covers the editor; notices wait until it has faded out.
TEST_F(TavuEditorTest, TheWelcomeSplashCoversTheEditorAndNoticesWaitUntilItCloses)
{
    const WelcomeMovieScope movie(kits().getSiblingFile("welcome.hmovie"));
    fixtures::writeDemoKit(kits().getFullPathName().toStdString(), {"DorvGroove", 48000.0, 1, 1, 0, 0, 0.1, true});
    processor = madeInWrapper<TavuProcessor>(juce::AudioProcessor::wrapperType_Standalone);
    processor->pluginState().skinScale.set(1.25f);
    auto& e = open();
    auto* splash = e.welcome().splash();
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(splash->getParentComponent(), &e);
    EXPECT_EQ(splash->getBounds(), e.getLocalBounds());
    EXPECT_TRUE(e.kitManager().isWelcome());
    EXPECT_TRUE(tavu::WelcomeSteps::processSplashShown().load());

    // Over its veil the splash has the editor paint the header's logo and wordmark where the scaled header shows
    // them, and nothing else while the kit manager is closed.
    const auto paintedOver = [&e]
    {
        juce::Image image(juce::Image::ARGB, e.getWidth(), e.getHeight(), true);
        juce::Graphics g(image);
        e.paintOverSplash(g);
        return image;
    };
    auto& header = e.productHeader();
    const auto logo = e.getLocalArea(&header, header.logoArea().getUnion(header.wordmarkArea()));
    ASSERT_GT(std::sqrt(std::abs(header.getTransform().getDeterminant())), 1.2f);
    const auto closed = paintedOver();
    EXPECT_GT(opaqueIn(closed, logo), 100);
    EXPECT_EQ(opaqueIn(closed, closed.getBounds()), opaqueIn(closed, logo));

    // With the kit manager open over the editor its welcome heading is painted over the veil too, inside its card.
    e.openKitManager();
    ASSERT_TRUE(e.kitManager().isVisible());
    const auto opened = paintedOver();
    const auto card = e.getLocalArea(&e.kitManager(), e.kitManager().contentArea());
    const int heading = opaqueIn(opened, card);
    EXPECT_GT(heading, 200);
    EXPECT_EQ(opaqueIn(opened, opened.getBounds()), opaqueIn(opened, logo) + heading);
    e.kitManager().model().closeManager();
    e.syncContentPanel();

    processor->messageCenter().report({2, "kit-missing", "Kit missing", "The kit is gone.", 1});
    pumpMessages(5);
    double now = 1000.0;
    e.productTick(now);
    EXPECT_EQ(e.noticePresenter(), nullptr);

    // Escape dismisses it; it fades out, closes and takes the welcome heading with it.
    EXPECT_TRUE(splash->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    for (int i = 0; i < 40 && e.welcome().splash() != nullptr; ++i)
        e.productTick(now += 33.0);
    EXPECT_EQ(e.welcome().splash(), nullptr);
    EXPECT_FALSE(e.kitManager().isWelcome());
    EXPECT_EQ(e.getIndexOfChildComponent(splash), -1);
    e.productTick(now += 33.0);
    ASSERT_NE(e.noticePresenter(), nullptr);
    pumpMessages(5);
    e.productTick(now += 33.0);
    EXPECT_EQ(command("notices").message, "Kit missing");
    EXPECT_EQ(command("notices", "off").message, "Kit missing");

    // A second editor of the process shows none.
    editor.reset();
    EXPECT_EQ(open().welcome().splash(), nullptr);
}

// An editor's first tick puts the groove folders in their current layout: the user's grooves leave the old place
// for "User Grooves" and the factory grooves are installed. Once that worked, no editor of the process does it again.
TEST_F(TavuEditorTest, TheFirstTickPreparesTheGrooveFoldersOncePerProcess)
{
    auto& prepared = tavu::grooveFoldersPrepared();
    const bool before = prepared.exchange(false);
    const auto& product = processor->product();
    const auto folders = tavu::grooveFoldersOf(product.productName, product.groovesFolder, product.userGroovesFolder);
    ASSERT_TRUE(folders.factoryGrooves.deleteRecursively());
    ASSERT_TRUE(folders.oldGrooves.createDirectory().wasOk());
    ASSERT_TRUE(folders.oldGrooves.getChildFile("Mine.mid").replaceWithText("groove"));
    const auto marker = folders.factoryGrooves.getChildFile(".pack");

    auto& e = open();
    EXPECT_FALSE(marker.exists()) << "not while the editor is built";
    e.productTick(1000.0);
    EXPECT_TRUE(marker.existsAsFile());
    EXPECT_TRUE(folders.userGrooves.getChildFile("Mine.mid").existsAsFile());
    EXPECT_FALSE(folders.oldGrooves.exists());
    EXPECT_TRUE(prepared.load());

    ASSERT_TRUE(folders.factoryGrooves.deleteRecursively());
    e.productTick(1030.0);
    open().productTick(2000.0);
    EXPECT_FALSE(folders.factoryGrooves.exists());
    prepared.store(before);
}

TEST_F(TavuEditorTest, AClosedEditorLeavesNoCommandOfItsOwn)
{
    auto first = std::unique_ptr<TavuEditor>(dynamic_cast<TavuEditor*>(processor->createEditor()));
    for (const auto& name : TavuEditor::commandNames())
        EXPECT_TRUE(DevCommands::instance().contains(name)) << name;
    auto second = std::unique_ptr<TavuEditor>(dynamic_cast<TavuEditor*>(processor->createEditor()));
    first.reset();
    for (const auto& name : TavuEditor::commandNames())
        EXPECT_FALSE(DevCommands::instance().contains(name)) << name;
    second.reset();
    EXPECT_TRUE(DevCommands::instance().contains("kit")) << "the processor's own command stays";
}

TEST_F(TavuEditorTest, CommandsReadAndDriveTheEditor)
{
    processor->pluginState().skinScale.set(1.0f);
    auto& e = open();
    EXPECT_EQ(command("palette").message, "#1c1c1e #d2dce1 #3a3d43 #c9a04a");
    EXPECT_TRUE(command("palette").ok);

    const auto skin = command("skin", "ui.page");
    EXPECT_FALSE(skin.ok);
    EXPECT_EQ(skin.message, "no skin, or not name=value");

    // Back to front: the placeholder canvas, the header, the footer, the keys and the kit manager, which shows
    // its welcome while no factory kit is installed and is kept above the keys.
    processor->pluginState().keysOpen.set(false);
    e.applyLayout();
    const juce::String manager = e.kitManager().isVisible() ? ",content" : "";
    EXPECT_EQ(command("layers").message, "-,-,-" + manager);
    processor->pluginState().keysOpen.set(true);
    e.applyLayout();
    EXPECT_EQ(command("layers").message, "-,-,-,keys" + manager);
    processor->setHihatController(11);
    EXPECT_EQ(command("keys").message, "open cc=11 tinted=0 pedal=0");

    const auto menus = command("menus");
    EXPECT_TRUE(menus.ok);
    EXPECT_TRUE(menus.message.startsWith("ok ")) << menus.message;
    EXPECT_GT(menus.message.substring(3).getIntValue(), 5);

    EXPECT_EQ(command("size", "1.25").message, "1.25");
    EXPECT_FLOAT_EQ(processor->pluginState().skinScale.get(), 1.25f);
    EXPECT_EQ(e.getWidth(), 1250);
}

TEST_F(TavuEditorTest, TheCcCommandQueuesAControlChange)
{
    fixtures::DemoKitOptions options;
    options.name = "Command Kit";
    options.layers = 1;
    options.robins = 1;
    options.lengthScale = 0.05;
    const auto kit = fixtures::writeDemoKit(dir.path().string(), options);
    processor->kitSession().loadKit(juce::String(kit.description));
    ASSERT_TRUE(processor->waitUntilReady(60.0));
    open();
    processor->prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(processor->getTotalNumOutputChannels(), 256);
    juce::MidiBuffer midi;
    const auto pedalAfter = [&](const juce::String& argument)
    {
        EXPECT_EQ(command("cc", argument).message, argument);
        processor->processBlock(buffer, midi);
        return processor->blockRenderer().controllerValue.load();
    };
    EXPECT_EQ(pedalAfter("4=127"), 127);
    processor->setHihatController(64);
    EXPECT_EQ(pedalAfter("64=90"), 90);
    EXPECT_EQ(pedalAfter("64"), 0) << "a missing value reads as 0";
}

TEST(TavuEditorLinks, OnlyHttpsAddressesWithAHostGoToTheBrowser)
{
    struct Case
    {
        const char* link;
        bool browser;
    };
    for (const auto c :
         {Case{"https://example.com/download", true}, Case{"http://example.com/", false}, Case{"https://", false},
          Case{"file:///etc/passwd", false}, Case{"javascript:alert(1)", false}, Case{"", false}})
        EXPECT_EQ(TavuEditor::isBrowserLink(c.link), c.browser) << c.link;
}

// A presenter whose controls open menus in their own look, scaled by 1.2 as a whole.
class Presenter : public juce::Component, public MenuPresentation
{
public:
    int hostMode() override { return 0; }
    juce::Component* menuParent() override { return nullptr; }
};

class RowLook : public juce::LookAndFeel_V4
{
public:
    explicit RowLook(int h) : height(h) {}
    void getIdealPopupMenuItemSize(const juce::String&, bool, int, int& w, int& h) override
    {
        w = 80;
        h = height;
    }
    int height;
};

TEST(MenuSizeAudit, AControlWhoseMenusRowsDifferFromItsNeighboursIsNamed)
{
    juce::Component top;
    top.setBounds(0, 0, 400, 400);
    Presenter first, second;
    first.setBounds(0, 0, 100, 100);
    first.setTransform(juce::AffineTransform::scale(1.2f));
    second.setBounds(200, 0, 100, 100);
    top.addAndMakeVisible(first);
    top.addAndMakeVisible(second);
    RowLook usual(20), taller(22);

    std::vector<std::unique_ptr<juce::TextButton>> buttons;
    const auto add = [&](Presenter& parent, const juce::String& name, RowLook& look)
    {
        auto& b = *buttons.emplace_back(std::make_unique<juce::TextButton>(name));
        b.setLookAndFeel(&look);
        b.setBounds(0, 10 * (int)buttons.size(), 20, 10);
        parent.addAndMakeVisible(b);
        return &b;
    };
    add(first, "a", usual);
    add(first, "b", usual);
    e2e::tagComponent(*add(first, "odd", taller), "odd.one");
    // Under the other presenter the taller rows are the usual ones.
    add(second, "c", taller);
    add(second, "d", taller);

    const auto report = testing::auditMenuSizes(top);
    EXPECT_EQ(report.total, 5);
    ASSERT_EQ(report.problems.size(), 1);
    EXPECT_EQ(report.problems[0], "odd [test-id odd.one] would open a menu with rows 26.4 px high where the controls "
                                  "around it open one with 24.0");

    taller.height = 20;
    usual.height = 20;
    EXPECT_TRUE(testing::auditMenuSizes(top).problems.isEmpty());
    for (auto& b : buttons)
        b->setLookAndFeel(nullptr);
}
} // namespace
} // namespace halvek::test
