/*
 * Follows the kit on show and swaps the editor's page when that kit's skin can be painted. A
 * regular tick compares the pending kit, the skin path and the swap count with the values last
 * seen, and any difference leads to updateSkin. Loading is polled, not waited for: isReady moves a
 * request one stage on per call, from the parsed skin to the decoded art, and until it says yes
 * the old page stays. The shown skin path marks what has been dealt with, even when the skin
 * turned out unusable.
 */
#include "skin/KitPageHost.h"

#include "kithost/KitHost.h"
#include "kithost/KitList.h"
#include "kithost/KitSurface.h"
#include "kithost/SkinPaths.h"
#include "platform/FileNames.h"
#include "processor/DiagLog.h"
#include "processor/DrumProcessor.h"
#include "processor/KitSession.h"
#include "skin/PageImages.h"
#include "skin/SkinView.h"
#include "ui/DrumEditor.h"

#include <algorithm>

namespace halvek::drums::skin
{
KitPageHost::KitPageHost(DrumEditor& e, DrumProcessor& p, SkinCache& c) : editor(e), processor(p), cache(c) {}

KitPageHost::~KitPageHost()
{
    closeDown();
    if (auto* parent = note.getParentComponent())
        parent->removeChildComponent(&note);
}

// Each line carries the instance number, which tells several plugin instances apart in one log.
void KitPageHost::logProblem(const std::string& line)
{
    diagPrint(processor.diagnostics(), "[%d] skin problem: %s", processor.instanceNumber(), line.c_str());
}

void KitPageHost::showOnPlaceholder(const std::vector<std::string>& lines)
{
    note.setLines(lines);
    auto& placeholder = editor.placeholderCanvas();
    if (lines.empty())
    {
        placeholder.removeChildComponent(&note);
        return;
    }
    if (note.getParentComponent() != &placeholder)
        placeholder.addAndMakeVisible(note);
    note.setBounds(placeholder.getLocalBounds());
}

// Null when the editor has no page, or one of another type.
SkinView* KitPageHost::page() const
{
    return dynamic_cast<SkinView*>(editor.kitPage());
}

void KitPageHost::closeDown()
{
    // Results still on their way are skipped, because get would block the message thread until
    // they arrive.
    for (const auto& load : skinLoads)
        if (load->entry != nullptr && load->entry->result.valid() &&
            load->entry->result.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            load->entry->result.get().skin.releaseArt({});
}

void KitPageHost::checkKit()
{
    auto& surface = processor.kitSurface();
    const auto pending = surface.pendingKitPath();
    if (pending != pendingKit)
    {
        pendingKit = pending;
        updateSkin(true);
    }
    else if (const auto skinPath = KitSurface::skinPathFor(surface.shownKitPath());
             ! skinPath.empty() && skinPath != shownSkinPath && ! isSkinLoading())
    {
        updateSkin(false);
    }
    // The serial starts at -1, so a first count of 0 already differs and forces an update.
    if (const int serial = processor.kits().swapCount(); serial != kitSerial)
    {
        kitSerial = serial;
        updateSkin(true);
    }
}

KitPageHost::SkinLoad* KitPageHost::requestSkin(const std::string& skinPath)
{
    const auto found = std::find_if(skinLoads.begin(), skinLoads.end(),
                                    [&skinPath](const auto& load) { return load->path == skinPath; });
    if (found != skinLoads.end())
    {
        // The list runs from the least to the most recently wanted, so a request found again moves
        // to the end. The records are held by pointer, and moving them leaves earlier SkinLoad
        // pointers valid.
        std::rotate(found, found + 1, skinLoads.end());
        return skinLoads.back().get();
    }
    auto load = std::make_unique<SkinLoad>();
    load->path = skinPath;
    load->wantedPage = savedPage();
    load->entry = cache.request(skinPath, load->wantedPage, processor.installedKits().folders());
    processor.keepRecentSkins(load->entry);
    skinLoads.push_back(std::move(load));

    while (skinLoads.size() > 2)
    {
        // The oldest record that is ready and not on show goes; the newest is outside the search.
        // With A shown, B ready and C new, B is dropped; if B is still loading, all three stay for
        // now.
        const auto dropped =
            std::find_if(skinLoads.begin(), skinLoads.end() - 1,
                         [this](const auto& kept) { return isReady(*kept) && kept->path != shownSkinPath; });
        if (dropped == skinLoads.end() - 1)
            break;
        skinLoads.erase(dropped);
    }
    return skinLoads.back().get();
}

// Meant to be called again and again: false means ask later. The call that finds the skin parsed
// starts an art batch, later calls wait for its busy flag, and the load is ready once no art jobs
// are left. The answer is then kept.
bool KitPageHost::isReady(SkinLoad& load)
{
    if (load.artReady)
        return true;
    if (! load.entry->result.valid())
    {
        // A result that can never come: answer with the unreadable skin instead of throwing into the timer.
        std::promise<LoadResult> answer;
        answer.set_value(unreadableSkin());
        load.entry->result = answer.get_future().share();
    }
    if (load.entry->result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return false;
    if (load.artBusy != nullptr && load.artBusy->load())
        return false;
    const auto& skin = load.entry->result.get().skin;
    std::set<std::string> names;
    // Art is needed for the first page and for the page saved when the request was made, as either
    // may be the one that opens.
    if (! skin.pages.empty())
        names.merge(pageImages(skin, skin.pages.front().id));
    if (! load.wantedPage.empty())
        names.merge(pageImages(skin, load.wantedPage));
    auto jobs = artJobsFor(skin, names);
    if (jobs.empty())
    {
        load.artReady = true;
        return true;
    }
    load.artBusy = std::make_shared<std::atomic<bool>>(true);
    startArtBatch(cache, std::move(jobs), load.artBusy);
    return false;
}

bool KitPageHost::isSkinLoading()
{
    const auto skinPath = KitSurface::skinPathFor(processor.kitSurface().shownKitPath());
    for (const auto& load : skinLoads)
        if (load->path == skinPath)
            return ! isReady(*load);
    return false;
}

void KitPageHost::prefetchSkin(const std::string& kitPath)
{
    const auto skinPath = KitSurface::skinPathFor(kitPath);
    if (skinPath.empty())
        return;
    // A known skin is left alone, since requesting it would move it to the recent end of the list
    // and change which one is dropped next.
    if (std::none_of(skinLoads.begin(), skinLoads.end(), [&](const auto& load) { return load->path == skinPath; }))
        requestSkin(skinPath);
}

void KitPageHost::updateSkin(bool force)
{
    auto& surface = processor.kitSurface();
    const auto shownKit = surface.shownKitPath();
    const auto skinPath = KitSurface::skinPathFor(shownKit);
    SkinLoad* load = skinPath.empty() ? nullptr : requestSkin(skinPath);
    const bool loading = load != nullptr && ! isReady(*load);
    const bool hasPage = editor.kitPage() != nullptr;
    // An empty path may just mean that the kit isn't ready or its lookup is still running. The
    // page on screen then stays until the answer is known, so it doesn't flash to the placeholder.
    const bool waitingForLookup =
        skinPath.empty() && hasPage &&
        (processor.kitSession().kitStatus() != KitHost::ready || skinPathMemo()->isLookingUp(shownKit));
    const bool switching = hasPage && surface.isSwitchingKit();

    if (skinPath == shownSkinPath || loading || waitingForLookup || switching)
    {
        // The old page remains visible during a kit switch but takes no clicks, which would
        // otherwise go to a kit that is on its way out.
        if (auto* current = editor.kitPage())
            current->setInterceptsMouseClicks(! switching, ! switching);
        if (force)
            editor.applyLayout();
        return;
    }

    // Set before the result is looked at, so a skin that fails isn't tried again on each tick.
    shownSkinPath = skinPath;
    // The file name without folder or extension is the key under which the kit's page state is
    // saved.
    kitName = juce::File::createFileWithoutCheckingPath(platform::shownText(shownKit))
                  .getFileNameWithoutExtension()
                  .toStdString();
    skinErrors.clear();
    editor.replaceKitPage(nullptr, {});
    std::unique_ptr<SkinView> view;
    showOnPlaceholder({});
    if (load != nullptr)
    {
        // This copies the shared result, so the skin can be moved out of it below while the cache
        // entry keeps its own.
        auto result = load->entry->result.get();
        for (const auto& line : result.errors)
            skinErrors << platform::shownText(line) << "\n";
        if (! result.usable())
        {
            for (const auto& line : result.errors)
                logProblem(line);
            // The note names the kit as the kit list does, so a user who keeps several kits knows whose skin it is.
            const auto title = kitTitle(processor.installedKits().entries(), platform::shownText(shownKit));
            std::vector<std::string> lines{("The skin of \"" + title + "\" can't be shown:").toStdString()};
            lines.insert(lines.end(), result.errors.begin(), result.errors.end());
            showOnPlaceholder(lines);
        }
        else
        {
            const auto& product = processor.product();
            view = std::make_unique<SkinView>(surface, processor.storeParameterSet(), std::move(result.skin));
            view->setProblems(result.errors);
            for (const auto& line : view->problems())
                logProblem(line);
            view->problemFound = [this](const std::string& line) { logProblem(line); };
            // The kit path is captured by value: once the surface shows another kit, this answers
            // false for the old page.
            view->setChangeCallback([&surface, shownKit]
                                    { return surface.isKitLive() && surface.shownKitPath() == shownKit; });
            view->setOverlayPages(product.overlayPages);
            // The defaults go in first because the fallbacks below are read from them; the saved
            // state comes last and overrides them.
            view->restoreState(product.uiDefaults);
            for (const auto& key : product.settingUiKeys)
            {
                const auto fallback = view->stateValue(key);
                view->setVariable(key, {[this, key, fallback]
                                        {
                                            const auto value = skinSetting(key);
                                            return value ? *value : fallback;
                                        },
                                        [this, key](const std::string& value) { setSkinSetting(key, value); }});
            }
            restoreUiState(*view);
        }
    }
    // The pointer is taken before the view is moved into the editor.
    auto* built = view.get();
    editor.replaceKitPage(std::move(view), platform::shownText(kitName));
    if (built != nullptr)
    {
        // Saving works through page(), so the view must already be in the editor. The change
        // callback is set after that, so building and restoring the page doesn't trigger saves.
        saveUiState();
        built->setStateChanged([this] { saveUiState(); });
        built->setInterceptsMouseClicks(! surface.isSwitchingKit(), ! surface.isSwitchingKit());
    }
}
} // namespace halvek::drums::skin
