/*
 * Assembles the product's window on top of the drum editor and keeps its layers, keyboard focus
 * and footer status in step with the processor. The constructor hooks callbacks into the header,
 * footer, kit manager, plug-in state and developer commands; the destructor takes back those held
 * by objects that outlive the editor. From then on productTick drives the work: it syncs the kit
 * manager first, then lifts the hint layer over it, and then runs the splash, notices and kit
 * preparation. downloadStatus and productTick share statusShown, which decides whether a click on
 * the footer reaches statusClicked.
 */
#include "product/TavuEditor.h"

#include "content/DownloadStatus.h"
#include "content/GrooveFolders.h"
#include "content/UpdateTracking.h"
#include "platform/FileFacts.h"
#include "platform/Shell.h"
#include "product/ProductResources.h"
#include "product/Style.h"
#include "product/TavuProcessor.h"
#include "settings/AudioSettingsCard.h"
#include "settings/StandaloneOptions.h"
#include "skin/SkinView.h"
#include "ui/ComponentAudit.h"
#include "ui/DesktopOpen.h"
#include "ui/DevCommands.h"
#include "ui/Dialog.h"
#include "ui/TestHooks.h"

#include <utility>

namespace
{
constexpr int designWidth = 1000;
constexpr int designHeight = 630;
constexpr int stripHeight = 78;
const juce::Colour updateDot(0xffd75547);

// The settings menu's dot that marks "Manage Kits..." while a kit has an update.
std::unique_ptr<juce::Drawable> updateIcon()
{
    auto dot = std::make_unique<juce::DrawablePath>();
    juce::Path circle;
    circle.addEllipse(0.0f, 0.0f, 8.0f, 8.0f);
    dot->setPath(circle);
    dot->setFill(updateDot);
    return dot;
}

} // namespace

bool TavuEditor::isBrowserLink(const juce::String& link)
{
    return tavu::isDownloadAddress(link) && halvek::platform::Shell::targetFor(juce::URL(link)).isNotEmpty();
}

// The processor's editor is made here, beside the editor, so that the processor's files need not know it.
juce::AudioProcessorEditor* TavuProcessor::createEditor()
{
    // The caller takes ownership of the new editor.
    return new TavuEditor(*this);
}

TavuEditor::TavuEditor(TavuProcessor& p)
    : DrumEditor(p, std::make_unique<tavu::TavuHeader>(p), std::make_unique<tavu::TavuFooter>(p)), tavuProcessor(p),
      contentPanel(p), keysStrip(p), valueHints(*this), pages(*this, p)
{
    tavu::style::installDialogLook();
    // File facts come from the cache and content answers are memoised while the editor is built.
    const halvek::drums::FileFacts::Scope noDiskReads;
    // Both scopes last to the end of the constructor, so the first sync of the kit manager and the
    // first splash step run under them too.
    const TavuProcessor::MemoScope memo(tavuProcessor);

    editorLook().setTheme(tavu::style::editorTheme());
    // This product's audio settings card: its sections one below the other, 500 wide.
    auto& audioCard = halvek::audioSettingsCardMetrics();
    audioCard.oneColumn = true;
    audioCard.minColumnWidth = 500.0f;

    // Added hidden: syncContentPanel decides whether it shows.
    addChildComponent(contentPanel);
    addProductLayer(contentPanel);
    contentPanel.model().dialogHost = [this] { return hostComponent(); };

    auto& state = tavuProcessor.pluginState();
    state.keyIcons.set(false);
    tavuProcessor.product().userGroovesFolder.createDirectory();
    // A skin that gives no page is settled too: its problems stand on the placeholder in place of the page, and the
    // kit manager's blank cover (a page still on its way) would hide them.
    contentPanel.model().hasKitPage = [this]
    { return showingSkin() && (kitPage() != nullptr || ! pages.placeholderNote().lines().empty()); };

    addChildComponent(keysStrip);
    // This layer covers the whole editor, so clicks must pass through it and its children to the
    // controls below.
    hintLayer.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(hintLayer);
    valueHints.setPopupParent(&hintLayer);
    // Hovering alone never shows a popup hint: touching the control does, and it stays 600 ms.
    valueHints.setTiming(0, {-1, 600, false, 600});

    // The callback reports changes only, so the stored value is applied once by hand.
    state.showValues.onChange = [this](bool on) { applyShowValues(on); };
    applyShowValues(state.showValues.get());

    // The children added above landed on top, so the dialog layer has to be lifted over them
    // again.
    raiseDialogLayer();
    halvek::e2e::tagComponent(keysStrip, "keys");
    keysStrip.pageHook = [this] { return pages.isSkinLoading(); };
    // The footer and the state line tell while the kit's skin is decoded.
    setPageLoader(&pages);
    productFooter().onKeysClicked = [this]
    {
        auto& open = tavuProcessor.pluginState().keysOpen;
        // Flip first, then lay out: keysHeight and placeKeys read this flag.
        open.set(! open.get());
        applyLayout();
    };
    halvek::e2e::tagComponent(*this, "editor");
    registerCommands();
    installHeaderHooks();

    // The first editor of the process lets the queue resume the downloads an earlier run left.
    tavuProcessor.kitDownloads().editorOpened();
    finishOpening();
    syncContentPanel();
    greeting.tickSplash();
}

TavuEditor::~TavuEditor()
{
    // The state belongs to the processor and outlives the editor. This callback and the developer
    // commands capture the editor, so they must go before it does.
    tavuProcessor.pluginState().showValues.onChange = nullptr;
    for (const auto& name : commandNames())
        halvek::e2e::DevCommands::instance().remove(name);
    closeDown();
    // The loader is a member and is destroyed before the base class, which must not be left
    // holding a pointer to it.
    setPageLoader(nullptr);
}

tavu::TavuHeader& TavuEditor::productHeader()
{
    // The cast holds because the constructor hands the base a TavuHeader; the footer's cast rests
    // on the same rule.
    return static_cast<tavu::TavuHeader&>(headerBar());
}

tavu::TavuFooter& TavuEditor::productFooter()
{
    return static_cast<tavu::TavuFooter&>(footerBar());
}

void TavuEditor::applyShowValues(bool on)
{
    valueHints.setEnabled(on);
    if (! on)
        valueHints.refresh();
}

// Header and menus ----------------------------------------------------------------------------------------------

void TavuEditor::expand()
{
    auto& collapsed = tavuProcessor.pluginState().collapsed;
    if (! collapsed.get())
        return;
    collapsed.set(false);
    applyLayout();
}

void TavuEditor::installHeaderHooks()
{
    auto& bar = productHeader();
    bar.productMenuItems = [this](juce::PopupMenu& menu) { addMenuExtras(menu); };
    bar.menuLook = [this] { return headerLook(); };
    bar.onKitChosen = [this](const juce::String& kit)
    {
        contentPanel.selectKit(kit);
        expand();
        // Shows the panel's new state at once instead of at the next tick.
        syncContentPanel();
    };
    bar.onPresetChanged = [this] { expand(); };
    bar.currentKitName = [this] { return contentPanel.presentedKit(); };
    bar.defaultPresetKit = [this] { return tavuProcessor.installedFactoryKits().focusKit(); };
    bar.isBusy = [this]
    {
        // One ready factory kit is enough to end the busy state, even while the other is still
        // missing.
        return contentPanel.mode() == 1 && ! tavuProcessor.factoryKitReady(TavuProcessor::factoryKitTable[0]) &&
               ! tavuProcessor.factoryKitReady(TavuProcessor::factoryKitTable[1]);
    };
    bar.badge = [this]
    {
        const int state = contentPanel.mode();
        return tavuProcessor.hasUnseenNews(state != 1 && state != 2);
    };
    bar.beforeSettingsMenu = [this] { tavu::markUpdatesSeen(tavuProcessor); };
}

void TavuEditor::addMenuExtras(juce::PopupMenu& menu)
{
    juce::PopupMenu::Item manage("Manage Kits...");
    manage.action = [this]
    {
        contentPanel.open();
        syncContentPanel();
    };
    const int state = contentPanel.mode();
    // The dot is left out in the same two modes for which the header's badge passes false.
    if (state != 1 && state != 2 && ! tavu::outdatedKits(tavuProcessor).isEmpty())
        manage.image = updateIcon();
    menu.addItem(std::move(manage));
    // The menu answers later, when the editor may be gone; the safe pointer is null by then and
    // the choice does nothing.
    menu.addItem("User Manual",
                 [safe = juce::Component::SafePointer<TavuEditor>(this)]
                 {
                     if (safe != nullptr)
                         tavu::openUserManual(halvek::tellingNear(safe->hostComponent()));
                 });
    // The label is fixed when the menu is built. The click goes through the header's own hook,
    // which is tested first because calling an empty std::function throws.
    menu.addItem(tavuProcessor.pluginState().collapsed.get() ? "Expand" : "Collapse",
                 [safe = juce::Component::SafePointer<TavuEditor>(this)]
                 {
                     if (safe != nullptr && safe->headerBar().onToggleCollapsed)
                         safe->headerBar().onToggleCollapsed();
                 });
}

juce::LookAndFeel* TavuEditor::headerLook()
{
    const auto font = editorLook().font(16.0f * uiScale());
    const float h = font.getHeight();
    // A font height of 21 gives scale 1. The look is rebuilt only when the scale moves by more
    // than 0.001; the editor owns it, so a pointer returned earlier dies with the rebuild.
    const float scale = (h - 1.0f) / 20.0f;
    if (headerMenuLook == nullptr || std::abs(headerMenuLook->scale - scale) > 0.001f)
        headerMenuLook = std::make_unique<halvek::HeaderMenuLook::Look>(scale);
    // Set on each call, not just on a rebuild, so a reused look follows a changed theme. With a
    // look of another type the previous theme stays.
    if (auto* used = dynamic_cast<halvek::LookAndFeel*>(&getLookAndFeel()))
        headerMenuLook->setTheme(used->theme);
    headerMenuLook->markColumnWidth = 22.0f;
    headerMenuLook->setColour(halvek::LookAndFeel::tickedTextColourId, juce::Colour(0xffd4b26a));
    headerMenuLook->headerHeightFactor = 0.75f;
    // Dividing by h - 1 makes the factor relative to the same base as the scale: for h = 21 it is
    // (15.12 + 1) / 20 = 0.806.
    headerMenuLook->headerFontFactor = (h * 0.72f + 1.0f) / (h - 1.0f);
    return headerMenuLook.get();
}

juce::LookAndFeel* TavuEditor::skinLook()
{
    return halvek::LookAndFeel::forScale(skinMenuLook, *this, editorLook().font(12.48f * uiScale()));
}

void TavuEditor::productSkin(halvek::drums::KitPage& page)
{
    // Pages of another type, and a cast that fails, are left as they are.
    auto* view = dynamic_cast<halvek::drums::skin::SkinView*>(&page);
    if (view == nullptr)
        return;
    // The editor's value hints serve the page.
    view->valueHints().setEnabled(false);
    view->valueHints().refresh();
    view->productLook = [this] { return skinLook(); };
}

// Layout -----------------------------------------------------------------------------------------------------

void TavuEditor::defaultSize(int& width, int& height)
{
    width = designWidth;
    height = designHeight;
}

int TavuEditor::keysHeight()
{
    return tavuProcessor.pluginState().keysOpen.get() ? stripHeight : 0;
}

void TavuEditor::placeKeys(juce::Rectangle<int> area, float scale)
{
    if (! tavuProcessor.pluginState().keysOpen.get())
        return;
    // Bounds are given before the transform, so position and width are divided by the scale. At
    // 1.5, an area at y 945 and 1500 wide gives y 630 and width 1000, which the transform brings
    // back to 945 and 1500; the 78 high strip shows as 117.
    keysStrip.setTransform(juce::AffineTransform::scale(scale));
    keysStrip.setBounds(0, juce::roundToInt((float)area.getY() / scale),
                        juce::roundToInt((float)area.getWidth() / scale), stripHeight);
}

void TavuEditor::resized()
{
    DrumEditor::resized();
    hintLayer.setBounds(getLocalBounds());
    if (auto* splash = greeting.splash())
        splash->setBounds(getLocalBounds());
}

void TavuEditor::applyKeysVisible()
{
    const bool open = tavuProcessor.pluginState().keysOpen.get();
    keysStrip.setVisible(open);
    // Without a notification the button only mirrors the flag. A notification could count as a
    // click and flip the strip back.
    productFooter().keysButton().setToggleState(open, juce::dontSendNotification);
    syncContentPanel();
}

void TavuEditor::tickKeys(double nowMs)
{
    if (keysStrip.isVisible())
        keysStrip.refresh(nowMs);
}

// The tick ---------------------------------------------------------------------------------------------------

void TavuEditor::syncContentPanel()
{
    const bool show = contentPanel.update();
    contentPanel.setVisible(show);
    // Raised only when a layer other than the hints, the dialogs or the splash covers it, so an
    // ordinary tick leaves the order alone. The dialogs then go back on top.
    if (show && halvek::detail::hasCoveringChild(*this, contentPanel, &hintLayer, &dialogs(), greeting.splash()))
    {
        contentPanel.toFront(false);
        raiseDialogLayer();
    }
    // The manager over the page and the kit prompt take the keyboard when they come up, so Escape reaches them.
    const int mode = contentPanel.mode();
    const bool answersEscape = show && (mode == 2 || mode == 3);
    // The exchange remembers the mode, so the focus is taken once per change: going from 0 to 2
    // grabs it, staying at 2 does not, and 2 to 3 grabs it again.
    if (answersEscape && std::exchange(keyboardMode, mode) != mode && contentPanel.isShowing())
        contentPanel.grabKeyboardFocus();
    // The window may hand the keyboard back to the component that had it before a menu opened the manager: it goes
    // to the manager again, unless a dialog is over it.
    if (answersEscape && contentPanel.isShowing() && hasKeyboardFocus(true) && ! contentPanel.hasKeyboardFocus(true) &&
        dialogs().getNumChildComponents() == 0)
        contentPanel.grabKeyboardFocus();
    if (! answersEscape)
        keyboardMode = 0;
}

bool TavuEditor::keyPressed(const juce::KeyPress& key)
{
    const int mode = contentPanel.mode();
    // Reached when the focus sits elsewhere in the editor. An open dialog keeps its keys, and a
    // key the panel declines goes on to the base.
    if ((mode == 2 || mode == 3) && contentPanel.isShowing() && dialogs().getNumChildComponents() == 0 &&
        contentPanel.keyPressed(key))
        return true;
    return DrumEditor::keyPressed(key);
}

void TavuEditor::productTick(double nowMs)
{
    juce::ignoreUnused(nowMs);
    const TavuProcessor::MemoScope memo(tavuProcessor);
    // The flag is set before the work, so it runs once per editor whatever the outcome.
    if (! std::exchange(grooveFoldersTried, true))
    {
        const auto& product = tavuProcessor.product();
        tavu::prepareGrooveFoldersOnce(
            tavu::grooveFoldersOf(product.productName, product.groovesFolder, product.userGroovesFolder));
    }
    syncContentPanel();
    // Comes after the sync, which may just have put the kit manager above the hints.
    if (halvek::detail::hasCoveringChild(*this, hintLayer, nullptr, &dialogs(), greeting.splash()))
    {
        hintLayer.toFront(false);
        raiseDialogLayer();
    }
    greeting.tickSplash();
    // Notices wait until the splash question is settled and no splash is up. The presenter is made
    // at that point, so a mute asked for earlier is kept in noticesMuted and applied here.
    if (greeting.splashChecked() && greeting.splash() == nullptr)
    {
        if (notices == nullptr)
        {
            notices = std::make_unique<tavu::Notices>(tavuProcessor.messageCenter(), hostComponent());
            if (noticesMuted)
                notices->mute();
        }
        notices->tick();
    }
    greeting.tickUpdateNotice();
    keepFactoryKitsReady();

    auto& bar = productFooter();
    // downloadStatus sets the flag and each tick uses it up, so a status that is no longer
    // reported loses its click handler at the next tick.
    if (std::exchange(statusShown, false))
    {
        if (! bar.onStatusClicked)
            bar.onStatusClicked = [this](const juce::MouseEvent&) { statusClicked(); };
    }
    else
        bar.onStatusClicked = nullptr;
}

void TavuEditor::keepFactoryKitsReady()
{
    auto& state = tavuProcessor.pluginState();
    auto& kits = tavuProcessor.kits();
    const auto& names = TavuProcessor::factoryKitTable;
    const bool setting = state.defaultBothKits.get();
    // The spare is kept only when the setting is on and both factory kits are ready; otherwise it
    // is released at once.
    const bool both = setting && tavuProcessor.factoryKitReady(names[0]) && tavuProcessor.factoryKitReady(names[1]);
    kits.setKeepSpare(both);
    if (! both)
        kits.freeSpare();

    // Preparation waits until the current kit is ready and nothing else loads, so it does not
    // compete with that load.
    if (! setting || pages.isSkinLoading() || tavuProcessor.kitSession().kitStatus() != halvek::drums::KitHost::ready ||
        kits.isLoading())
        return;
    // This does not need both kits: with the setting on, a single ready one is still prepared. The
    // loop does not skip the kit in use, and it repeats on each tick that gets this far.
    for (const char* name : names)
    {
        if (! tavuProcessor.factoryKitReady(name))
            continue;
        const auto file = tavuProcessor.kitFile(name).getFullPathName().toStdString();
        pages.prefetchSkin(file);
        kits.prepare(file);
    }
}

void TavuEditor::statusClicked()
{
    // Tested first, as in downloadStatus, so the click acts on the message the footer shows.
    if (audioDeviceMissing())
    {
        halvek::openAudioSettings(hostComponent());
        return;
    }
    const TavuProcessor::MemoScope memo(tavuProcessor);
    // The call requires a progress variable; only the link matters here.
    float progress = -1.0f;
    juce::String link;
    tavu::updateStatusText(tavuProcessor, progress, &link);
    // Only a web address goes to the browser; any other link opens the kit manager.
    if (link.isNotEmpty() && isBrowserLink(link))
    {
        halvek::openAddress(hostComponent(), juce::URL(link));
        return;
    }
    contentPanel.open();
    syncContentPanel();
}

bool TavuEditor::audioDeviceMissing()
{
    // Only the standalone program opens a device of its own; a host's plug-in always plays through the host.
    const auto* devices = halvek::standaloneOptions().deviceManager;
    return devices != nullptr && devices->getCurrentAudioDevice() == nullptr;
}

juce::String TavuEditor::downloadStatus(float* progress)
{
    *progress = -1.0f;
    // Comes before the collapsed test, so a missing device is reported in a collapsed window too,
    // while download texts are not.
    if (audioDeviceMissing())
    {
        statusShown = true;
        return noAudioDeviceText;
    }
    if (tavuProcessor.pluginState().collapsed.get())
        return {};
    const TavuProcessor::MemoScope memo(tavuProcessor);
    auto text = tavu::updateStatusText(tavuProcessor, *progress);
    statusShown = text.isNotEmpty();
    return text;
}

bool TavuEditor::kitPending()
{
    const int status = tavuProcessor.kitSession().kitStatus();
    if (status == halvek::drums::KitHost::loading || tavuProcessor.kits().isLoading() ||
        tavuProcessor.kitSurface().loadStatus())
        return true;
    // Having no kit counts as pending only if a factory kit is ready to be loaded. With neither
    // ready this is false, so the splash does not wait on a download.
    return status == halvek::drums::KitHost::noKit &&
           (tavuProcessor.factoryKitReady(TavuProcessor::factoryKitTable[0]) ||
            tavuProcessor.factoryKitReady(TavuProcessor::factoryKitTable[1]));
}

juce::String TavuEditor::layerList()
{
    juce::StringArray words;
    auto* layer = hostComponent();
    for (auto* child : getChildren())
    {
        // The dialog layer can be visible yet empty, and then it is no layer the user sees.
        if (! child->isVisible() || child == &hintLayer ||
            dynamic_cast<juce::ResizableCornerComponent*>(child) != nullptr ||
            (child == layer && child->getNumChildComponents() == 0))
            continue;
        if (child == layer || dynamic_cast<halvek::DialogOverlay*>(child) != nullptr)
            words.add("dialog");
        else if (child == kitPage())
            words.add("skin");
        else
        {
            const auto id = child->getProperties()[halvek::e2e::testIdProperty].toString();
            // A visible child without a test id still gets a word, so the order and number of
            // layers stay readable.
            words.add(id.isNotEmpty() ? id : juce::String("-"));
        }
    }
    return words.joinIntoString(",");
}
