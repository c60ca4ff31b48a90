/*
 * Greets the user from the editor's tick. tickSplash() decides once whether the splash appears,
 * then feeds it readiness, status and bounds until it reports its end. tickUpdateNotice() holds
 * back until that decision is made, no splash remains and the content is idle, then turns update
 * news into a dialog. Dialog answers may arrive after this object is gone, so their callbacks keep
 * no unguarded use of it.
 */
#include "product/WelcomeSteps.h"

#include "content/UpdateTracking.h"
#include "platform/Shell.h"
#include "ui/DesktopOpen.h"
#include "ui/Dialog.h"

namespace tavu
{
namespace
{
constexpr float noticeDim = 0.65f;
} // namespace

std::atomic<bool>& WelcomeSteps::processSplashShown()
{
    // One flag for all editors that use the default argument, so a second editor does not show the
    // splash again.
    static std::atomic<bool> flag{false};
    return flag;
}

bool isDownloadAddress(const juce::String& address)
{
    const juce::URL url(address);
    return address.startsWithIgnoreCase("https://") && url.getDomain().isNotEmpty();
}

WelcomeSteps::WelcomeSteps(WelcomeHost& h, std::atomic<bool>& flag) : host(h), shownFlag(flag) {}

// Dialog callbacks share this flag and may run later than the destructor.
WelcomeSteps::~WelcomeSteps()
{
    *alive = false;
}

// Each failed condition leaves without a splash, and tickSplash() does not ask again. The process
// flag is set after the movie has proved usable, so a failed attempt does not use up the one
// showing.
void WelcomeSteps::decide()
{
    auto& content = host.content();
    auto& queue = content.kitQueue();
    auto& state = content.contentState();
    if (! host.insideWrapper() || shownFlag.load() || ! state.welcomeVideo.get() || queue.anyActive() ||
        queue.resumePending())
        return;
    for (const auto& kit : content.factoryKits())
        if (queue.isBusy(kit))
            return;
    if (! host.splashWanted())
        return;

    auto splash = std::make_unique<TavuSplash>(TavuSplash::firstLoad, movieFile);
    // A missing, short or damaged movie shows nothing.
    if (! splash->hasMovie())
        return;
    shownFlag.exchange(true);
    // The splash calls this from its own code and must not be destroyed there; the flag lets a
    // later tickSplash() remove it.
    splash->onClose = [this] { closeSplash = true; };
    // The box is the inverse of the stored setting. It is set without notification so that
    // onDontShow does not write the setting back.
    splash->dontShowBox().setToggleState(! state.welcomeVideo.get(), juce::dontSendNotification);
    splash->onDontShow = [&state](bool dontShow) { state.welcomeVideo.set(! dontShow, {}); };
    splash->paintOver = [this](juce::Graphics& g) { host.paintOverSplash(g); };
    host.kitManager().setWelcome(true);
    auto& parent = host.splashParent();
    parent.addAndMakeVisible(*splash);
    splash->setBounds(parent.getLocalBounds());
    // Keyboard focus can be taken only by a component that is on screen.
    if (splash->isShowing())
        splash->grabKeyboardFocus();
    splash->markShown();
    splash->movie().restart();
    shown = std::move(splash);
}

void WelcomeSteps::tickSplash()
{
    // Set before deciding, so the decision is made once whatever its outcome.
    if (! checked)
    {
        checked = true;
        decide();
    }
    if (shown == nullptr)
        return;

    if (shown->splashMode() == TavuSplash::firstLoad && (shown->state().shown || shown->isDismissed()))
    {
        // Counts idle ticks in a row: a busy tick after 19 idle ones starts again at 0, and the
        // twentieth makes the splash ready. This bridges short pauses between loads.
        if (host.contentBusy())
            ready = 0;
        else if (++ready >= readyAfterTicks)
            shown->setReady();
    }
    if (closeSplash)
    {
        shown.reset();
        // Undoes the setWelcome(true) from decide().
        host.kitManager().setWelcome(false);
        return;
    }
    const auto area = host.splashParent().getLocalBounds();
    if (shown->getBounds() != area)
        shown->setBounds(area);
    // Keeps the splash above children added since, without taking the focus.
    shown->toFront(false);

    float progress = -1.0f;
    juce::String status;
    if (shown->splashMode() == TavuSplash::firstLoad && ready >= readyAfterTicks)
    {
        status = "Ready";
        progress = 1.0f;
    }
    else
        status = host.loadingStatus(progress);
    shown->step(status, progress);
}

void WelcomeSteps::tickUpdateNotice()
{
    // A notice that cannot be shown yet is put off, not dropped: these early returns leave
    // noticeDone false for the next tick.
    if (noticeDone || ! checked || shown != nullptr || host.contentBusy())
        return;
    auto& content = host.content();
    if (content.kitQueue().state() != 2)
        return;
    auto* dialogHost = host.dialogHost();
    if (dialogHost == nullptr || dialogHost->getNumChildComponents() > 0)
        return;

    const auto news = takeNewUpdates(content);
    if (news.kits.isEmpty() && ! news.app)
    {
        noticeDone = true;
        return;
    }
    // Kit news goes before program news; with both at hand, this tick shows the kits.
    if (! news.kits.isEmpty())
    {
        auto& manager = host.kitManager();
        const int mode = manager.mode();
        // The kit manager already shows the updates: they count as told.
        if (manager.isVisible() && (mode == KitManagerModel::fullScreenMode || mode == KitManagerModel::overlayMode))
            return;
        showKitNotice(news.kits, news.label, dialogHost);
    }
    else
        showAppNotice(*news.app, dialogHost);
}

void WelcomeSteps::showKitNotice(const juce::StringArray& kits, const juce::String& label, juce::Component* dialogHost)
{
    const bool one = kits.size() == 1;
    // Two kits "A" and "B" with the label "2.1" read "A and B 2.1 are ready with the latest
    // fixes."
    const auto names = kits.joinIntoString(" and ");
    auto dialog = halvek::Dialog::confirm(
        one ? names + " update available" : juce::String("Kit updates available"),
        names + " " + label + (one ? " is" : " are") + " ready with the latest fixes.", "Manage Kits", "Later");
    halvek::DialogOverlayOptions options;
    options.dim = noticeDim;
    options.closeOnOutsideClick = false;
    halvek::Dialog::showOverlay(
        dialogHost, std::move(dialog),
        [token = alive, &h = host](halvek::Dialog::Result result)
        {
            // The token is tested before the host is used: it turns false when the steps are
            // destroyed, after which the host reference may dangle.
            if (result.accepted && *token)
                h.openKitManager();
        },
        options);
}

void WelcomeSteps::showAppNotice(const AppUpdate& update, juce::Component* dialogHost)
{
    auto dialog =
        halvek::Dialog::confirm("A newer version of Tavu Drums is available",
                                "Update Tavu Drums to get the " + update.label + " kit updates.", "Download", "Later");
    // "Download" is the default button, which the product's dialog look draws in its accent.
    halvek::DialogOverlayOptions options;
    options.dim = noticeDim;
    options.closeOnOutsideClick = false;
    // The callback owns a copy of the address and a pointer that clears itself when the dialog
    // host is deleted. It uses nothing of this object, so it needs no alive token.
    halvek::Dialog::showOverlay(
        dialogHost, std::move(dialog),
        [address = update.url,
         host = juce::Component::SafePointer<juce::Component>(dialogHost)](halvek::Dialog::Result result)
        {
            // Only an https address with a host goes to the web browser.
            if (result.accepted && isDownloadAddress(address))
                halvek::openAddress(host.getComponent(), juce::URL(address));
        },
        options);
}
} // namespace tavu
