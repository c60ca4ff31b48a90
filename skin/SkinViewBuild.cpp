/*
 * Turns the page named by the "ui.page" state value into widgets and decides on each refresh what
 * of it can be seen. buildPage collects elements and images through pageContents, holds back while
 * artReady reports art still to load, then replaces the old widgets and ends with refresh.
 * Elements that state hides at build time get no widget but wait in deferredElements. As soon as
 * one of them would show, refresh sets pendingRebuild and leaves the page alone until buildPage
 * runs again.
 */
#include "skin/SkinView.h"

#include "kithost/KitSurface.h"
#include "skin/Conditions.h"
#include "skin/PageImages.h"
#include "skin/SkinArt.h"
#include "skin/SkinCache.h"
#include "skin/SkinWidgets.h"

#include <algorithm>

namespace halvek::drums::skin
{
namespace
{
bool endsWith(const std::string& text, const std::string& tail)
{
    // The size test comes first: for a text shorter than the tail the subtraction would wrap round
    // and compare would throw.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}
} // namespace

bool SkinView::shows(const Element& element)
{
    if (element.visibleWhen.empty())
        return true;
    return evaluateCondition(expandState(element.visibleWhen),
                             [this](const std::string& name) { return bindingState(name); });
}

SkinView::PageContents SkinView::pageContents(const std::string& id)
{
    PageContents contents;
    // An id that matches no page leaves the pointer null, and the contents then hold only the
    // overlay and the popup image.
    for (const auto& page : skin.pages)
        if (page.id == id)
            contents.page = &page;
    const auto add = [&](const std::vector<Element>& elements)
    {
        for (const auto& element : elements)
        {
            if (element.type != "repeat")
            {
                contents.elements.push_back(element);
                continue;
            }
            // The copies take the repeater's own place in the list, which keeps the stacking order
            // among elements of one layer.
            for (auto& copy : expandRepeater(element, repeatSource(expandState(element.list))))
                contents.elements.push_back(std::move(copy));
        }
    };
    if (contents.page != nullptr)
    {
        add(contents.page->elements);
        // Only the first background whose condition holds is loaded, by the same rule
        // updateBackground uses to choose the one to draw.
        for (const auto& background : contents.page->backgrounds)
            if (visible(background.visibleWhen, state))
            {
                contents.images.insert(background.image);
                break;
            }
    }
    add(skin.overlay);
    if (! skin.popupImage.empty())
        contents.images.insert(skin.popupImage);
    for (const auto& element : contents.elements)
    {
        // An element is deferred only if it depends on state and is hidden now. One that is hidden
        // for another reason still gets its widget and images, so refreshVisibility can show it
        // without a new build. Each element adds one flag, which keeps both lists in step by
        // index.
        const bool deferred = dependsOnState(element) && ! shows(element);
        contents.deferred.push_back(deferred);
        if (! deferred)
            contents.images.merge(imageNames(element));
    }
    return contents;
}

bool SkinView::artReady(const std::set<std::string>& images)
{
    // False means "ask again later": either a batch is still running or one is started below. True
    // comes only when no image needs a job.
    if (artBusy())
        return false;
    auto jobs = artJobsFor(skin, images);
    if (jobs.empty())
        return true;
    busyToken = std::make_shared<std::atomic<bool>>(true);
    startArtBatch(sharedSkinCache(), std::move(jobs), busyToken);
    return false;
}

void SkinView::buildPage()
{
    const auto asked = stateValue("ui.page");
    auto contents = pageContents(asked);
    // Only a page already on screen waits for its art. Returning here leaves the old widgets,
    // pageShown and pendingRebuild as they were; a first build goes straight on to prepareArt.
    if (! pageShown.empty() && artVisible() && ! artReady(contents.images))
        return;

    // Attachments refer to sliders owned by the items, so they go while those sliders still exist.
    // removeAllChildren only detaches the widgets; clearing the items destroys them.
    attachments.clear();
    removeAllChildren();
    items.clear();

    pageShown = asked;
    builtGeneration = kitSurface.kitGeneration();
    currentBackgroundIndex = -1;
    backgrounds = contents.page != nullptr ? contents.page->backgrounds : std::vector<Background>();
    deferredElements.clear();
    pendingRebuild = false;
    contentSeen = -1;

    skin.prepareArt(contents.images);

    building = true;
    buildCounter = 0;
    for (std::size_t i = 0; i < contents.elements.size(); ++i)
    {
        if (contents.deferred[i])
            deferredElements.push_back(contents.elements[i]);
        else
            place(contents.elements[i]);
    }
    building = false;
    // Deferred elements are passed too, so an add button that is hidden for now still counts.
    offerAddEntries(contents.elements);

    releaseUnusedArt(contents.images);

    // The index is the position in placing order, taken before the sort below. valueSheet makes it
    // part of its cache keys.
    for (std::size_t i = 0; i < items.size(); ++i)
        items[i]->index = static_cast<int>(i);
    std::vector<Item*> stack;
    for (const auto& item : items)
        stack.push_back(item.get());
    // Equal layers keep their placing order. With A, B, C, D on layers 0, 2, 0, 1 the order
    // becomes A, C, D, B, and B ends up in front because it is raised last.
    std::stable_sort(stack.begin(), stack.end(),
                     [](const Item* a, const Item* b) { return a->element.layer < b->element.layer; });
    for (auto* item : stack)
        item->widget->toFront(false);

    hints.rescan();
    refresh();
    repaint();
}

void SkinView::releaseUnusedArt(const std::set<std::string>& needed)
{
    for (const auto& name : pageOnlyImages)
    {
        if (needed.count(name) != 0)
            continue;
        const auto entry = skin.images.find(name);
        if (entry == skin.images.end())
            continue;
        // The "#" belongs to the comparison: without it, releasing "knob" would also drop the
        // sheets of "bigknob".
        for (auto it = imageSheets.begin(); it != imageSheets.end();)
            it = endsWith(it->first, "#" + name) ? imageSheets.erase(it) : std::next(it);
        for (const auto& page : skin.pages)
            for (std::size_t i = 0; i < page.backgrounds.size(); ++i)
            {
                if (page.backgrounds[i].image != name)
                    continue;
                // Background sheets are keyed by page and position, not by image: the third
                // background of page "main" is "main#2".
                const auto key = page.id + "#" + std::to_string(i);
                const auto found = backgroundSheets.find(key);
                // The sheet of the background in use is kept, since updateBackground chooses the
                // next one only later in the build.
                if (found != backgroundSheets.end() && found->second.first != currentBackground)
                    backgroundSheets.erase(found);
            }
        bitmaps.erase(name);
        if (entry->second.art != nullptr)
            releaseIfReady(*entry->second.art);
    }
}

void SkinView::updateBackground()
{
    int index = -1;
    for (std::size_t i = 0; i < backgrounds.size(); ++i)
        if (visible(backgrounds[i].visibleWhen, state))
        {
            index = static_cast<int>(i);
            break;
        }
    if (index == currentBackgroundIndex)
        return;
    currentBackgroundIndex = index;
    currentBackground = nullptr;
    currentBackgroundArea = {};
    if (index >= 0)
        for (const auto& page : skin.pages)
            if (page.id == pageShown)
            {
                std::tie(currentBackground, currentBackgroundArea) = backgroundSheet(page, index);
                break;
            }
    repaint();
}

void SkinView::refresh()
{
    const bool current = ! isCurrent || isCurrent();
    // While the kit is not current the deferred elements are not tested, so a kit being replaced
    // cannot ask for a new build. An unset isCurrent counts as current.
    if (current && ! pendingRebuild)
        pendingRebuild = std::any_of(deferredElements.begin(), deferredElements.end(),
                                     [this](const Element& element) { return shows(element); });
    // A page waiting to be built again is left alone, unless the user holds a mouse button on it.
    if (pendingRebuild && ! (mouseHeld && mouseHeld()))
        return;

    updateBackground();
    // Pictures choose their images again only when a variant or user sample changed what the kit holds.
    bool contentChanged = false;
    if (current)
    {
        // The count is taken over only while the kit is current, so a change made during a
        // replacement is still noticed afterwards.
        contentChanged = kitSurface.soundChanges() != contentSeen;
        contentSeen = kitSurface.soundChanges();
    }
    refreshVisibility(current);
    refreshImages(contentChanged);
    refreshTexts();
    refreshControls();
    refreshButtons();
    refreshGrooves();
    refreshMeters();
    for (const auto& item : items)
        if (auto* spinner = dynamic_cast<Spinner*>(item->spinner.get()))
            spinner->advance(lastTick);
}

void SkinView::refreshVisibility(bool current)
{
    // A kit being replaced may lack pieces the page's conditions name: those conditions keep their last answer.
    const auto lookup = [this, current](const std::string& name)
    { return ! current && name.rfind("piece:", 0) == 0 ? std::string("?") : bindingState(name); };
    for (const auto& item : items)
    {
        const auto& condition = item->element.visibleWhen;
        if (condition.empty())
            continue;
        // Only an answer given before can be kept. A widget not evaluated yet goes on, and its
        // piece names then read as "?".
        if (! current && item->visibilityEvaluated && condition.find("piece:") != std::string::npos)
            continue;
        const bool show = evaluateCondition(expandState(condition), lookup);
        if (item->widget->isVisible() != show)
            item->widget->setVisible(show);
        item->visibilityEvaluated = true;
    }
}
} // namespace halvek::drums::skin
