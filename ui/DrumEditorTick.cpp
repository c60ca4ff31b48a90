// The drum editor's 60 Hz tick: its timing reports, the footer's texts, the state line of the diagnostics log,
// the dropout alert, the page watch and the ticks of the kit page and the product.
#include "ui/DrumEditor.h"

#include "platform/FileFacts.h"
#include "processor/DrumProcessor.h"
#include "processor/StopState.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace halvek::drums
{
namespace
{
// A page the kit page was asked for and does not show after this long is logged.
constexpr double pageLateMs = 1000.0;

int roundedMegabytes(double megabytes)
{
    return (int)std::lround(megabytes);
}
} // namespace

// The estimate assumes that the remaining files are as large on average as those read: 30 of 120
// files with 45 MB gives 45 of ~180 MB. Limiting done to total keeps the estimate from falling
// below what is already loaded.
juce::String DrumEditor::loadingText(const juce::String& name, int done, int total, double megabytes)
{
    if (done <= 0 || total <= 0 || megabytes <= 0.0)
        return "Loading " + name + "...";
    // The final size is estimated from the share already loaded.
    const double estimate = (double)total * megabytes / (double)std::min(total, done);
    return "Loading " + name + ": " + juce::String(roundedMegabytes(megabytes)) + " of ~" +
           juce::String(roundedMegabytes(estimate)) + " MB";
}

float DrumEditor::loadingProgress(int done, int total)
{
    return total < 1 ? 0.0f : (float)done / (float)total;
}

// The tick gets its time from the probe's own clock, and the begin and end calls must enclose all
// of its work for the timing to be right.
void DrumEditor::timerCallback()
{
    auto& probe = processorRef.tickProbe();
    probe.editorTickBegin(isShowing() ? 1 : 0);
    tick(probe.now());
    probe.editorTickEnd();
}

void DrumEditor::tick(double nowMs)
{
    // File-fact lookups answer from their cache while the tick runs.
    const FileFacts::Scope noDiskReads;

    processorRef.editorTickSync();
    // The kit check comes before the footer texts, the state line and the page ticks, so that they
    // work with the controls already bound to the current kit.
    checkKit();
    header->refreshStatus(nowMs);
    tickHoverHint();
    tickLoadingStatus();
    tickStateLine();
    tickDropoutAlert();
    footer->refreshReadout(nowMs);

    // The exchange clears the request even if the editor was expanded in the meantime, as it
    // concerns only the collapsed bar. A waiting size is retried only on the building thread;
    // elsewhere setOwnSize would just put it off again.
    if (std::exchange(relayoutWhenCollapsed, false) && isCollapsed())
        applyLayout();
    else if (sizeWaits && std::this_thread::get_id() == builtOn)
        applyLayout();

    layoutProductLayers();
    tickKeys(nowMs);
    watchPages(nowMs);

    if (! isCollapsed())
    {
        // showingSkin() is also true for the placeholder, which has no page to tick, hence the
        // second test.
        if (showingSkin() && skinView != nullptr)
            skinView->tickAt(nowMs);
        productTick(nowMs);
    }
}

void DrumEditor::tickHoverHint()
{
    juce::String hint;
    // A menu's hint comes first, but only while its own check still confirms it. Otherwise it is
    // cleared below, so an old hint cannot come back.
    if (kitSurface.menuHint.isNotEmpty() && kitSurface.menuHintValid && kitSurface.menuHintValid())
    {
        hint = kitSurface.menuHint;
    }
    else
    {
        kitSurface.menuHint.clear();
        auto* c = componentUnderMouse ? componentUnderMouse() : nullptr;
        // Hint sources are asked before the isParentOf test, because menus open as windows of
        // their own and their rows are not children of the editor.
        if (auto* row = dynamic_cast<FooterHintSource*>(c))
        {
            hint = row->footerHint();
        }
        else if (c != nullptr && isParentOf(c))
        {
            if (skinView != nullptr && (c == skinView.get() || skinView->isParentOf(c)))
                hint = skinView->tipFor(*c);
            // The search climbs from the component towards the editor and takes the first tooltip
            // that is not empty, so a part without one shows its parent's.
            for (auto* p = c; hint.isEmpty() && p != nullptr && p != this; p = p->getParentComponent())
                if (auto* client = dynamic_cast<juce::TooltipClient*>(p))
                    hint = client->getTooltip();
        }
    }
    // At 60 ticks a second, the footer is repainted only when its text really changed.
    if (footer->statusText != hint)
    {
        footer->statusText = hint;
        footer->repaint();
    }
}

// The footer has room for one status, so the first match wins: the kit, then a piece, then the
// skin, then the product's download. A progress of -1 means none, which is what the skin keeps, as
// nothing is counted for it.
void DrumEditor::tickLoadingStatus()
{
    juce::String text;
    float progress = -1.0f;
    auto& session = processorRef.kitSession();
    auto& kits = processorRef.kits();
    if (session.kitStatus() == KitHost::loading || kits.isLoading())
    {
        const int done = (int)kits.filesRead();
        const int total = (int)kits.filesTotal();
        text = loadingText(session.loadingKitName(), done, total, (double)kits.bytesRead() / 1000000.0);
        progress = loadingProgress(done, total);
    }
    else if (const auto status = kitSurface.loadStatus())
    {
        text = loadingText(status->label, status->done, status->total, status->megabytes);
        progress = loadingProgress(status->done, status->total);
    }
    else if (isSkinLoading())
    {
        text = "Loading " + kitSurface.loadedKitName() + "...";
    }
    else
    {
        text = downloadStatus(&progress);
    }

    if (footer->detailText != text || footer->progress != progress)
    {
        footer->detailText = text;
        footer->progress = progress;
        footer->repaint();
    }
}

// The words follow the same order as the footer's status, but tell a kit being loaded from one
// whose files are still being read after the session has left its loading state.
void DrumEditor::tickStateLine()
{
    auto& session = processorRef.kitSession();
    juce::String word = "idle";
    if (session.kitStatus() == KitHost::loading)
        word = "loading kit";
    else if (processorRef.kits().isLoading())
        word = "filling kit";
    else if (kitSurface.loadStatus())
        word = "loading piece";
    else if (isSkinLoading())
        word = "decoding skin";

    // The first name is the kit in the plug-in state, the second the kit the page was built for,
    // so the two can differ while a page is being replaced.
    const auto line = word + ", kit " + processorRef.pluginState().kitName.get() + ", skin " +
                      (skinView != nullptr ? kitName : juce::String("none")) + (showingSkin() ? "" : " (hidden)");
    auto& probe = processorRef.tickProbe();
    if (probe.takeStateText(line))
        diagPrint(processorRef.diagnostics(), "[%d] state: %s", probe.getInstance(), line.toRawUTF8());
}

void DrumEditor::tickDropoutAlert()
{
    const auto& stops = processorRef.stopState();
    const auto text = dropoutNotice(stops.events.load(), stops.reason.load(), stops.eventTime.load());
    // Comparing with the text already shown spares the cursor change and the repaint on ticks
    // without news.
    if (text == footer->alertText)
        return;
    footer->alertText = text;
    footer->setMouseCursor(text.isNotEmpty() ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    footer->repaint();
}

// A request is timed from the tick that first sees it. Asked at 5000 ms and still not up, a page
// is reported at the first tick after 6000 ms, once; the next different request arms the report
// again.
void DrumEditor::watchPages(double nowMs)
{
    if (skinView == nullptr)
        return;
    auto& log = processorRef.diagnostics();
    const auto asked = skinView->askedPage();
    const auto up = skinView->shownPage();
    if (asked != pageWatch.asked)
    {
        diagPrint(log, "skin page asked: %s (up: %s)", asked.c_str(), up.c_str());
        pageWatch.asked = asked;
        pageWatch.requestedAt = nowMs;
        pageWatch.reported = false;
    }
    if (up != pageWatch.shown)
    {
        diagPrint(log, "skin page up: %s", up.c_str());
        pageWatch.shown = up;
    }
    if (asked != up && ! pageWatch.reported && nowMs - pageWatch.requestedAt > pageLateMs)
    {
        pageWatch.reported = true;
        // A kit plays; it is live while no other kit is on its way, else the kit is being switched.
        const bool loaded = processorRef.kits().loadedKit() != nullptr;
        const bool pending = processorRef.kitSession().kitStatus() == KitHost::loading;
        // The last two values are never both 1, and both are 0 when no kit is loaded.
        diagPrint(
            log, "skin page %s not up after 1 s (up: %s): showing skin %d, collapsed %d, kit live %d, switching kit %d",
            asked.c_str(), up.c_str(), showingSkin() ? 1 : 0, isCollapsed() ? 1 : 0, loaded && ! pending ? 1 : 0,
            loaded && pending ? 1 : 0);
    }
}
} // namespace halvek::drums
