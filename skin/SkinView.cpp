/*
 * Sets up a kit page from its parsed skin, caches its art, paints its background and answers which
 * parameter or tip belongs to a widget. The constructor applies the style, seeds state and sorts
 * the image names before it calls buildPage; later lookups read the same state, items and
 * attachments. Pictures go from skin.images through bitmap() into ScaledSheets, which are cached
 * per build position for widgets and per page and layer for backgrounds. Widgets, look and
 * attachments depend on each other, so the destructor takes them down in a fixed order.
 */
#include "skin/SkinView.h"

#include "kithost/KitSurface.h"
#include "platform/FileNames.h"
#include "skin/Conditions.h"
#include "skin/MapMenus.h"
#include "skin/PageImages.h"
#include "skin/SkinArt.h"

namespace halvek::drums::skin
{
namespace
{
// A name can land in both sets, when one element needs it in every state and another only in some;
// the constructor sorts that out afterwards.
void collect(const std::vector<Element>& elements, std::set<std::string>& always, std::set<std::string>& conditional)
{
    for (const auto& element : elements)
        (dependsOnState(element) ? conditional : always).merge(imageNames(element));
}
} // namespace

SkinView::SkinView(KitSurface& surface, ParamSet& parameters, Skin description)
    : kitSurface(surface), params(parameters), skin(std::move(description))
{
    look.applyStyle(skin);
    setLookAndFeel(&look);
    maps = std::make_unique<MapMenus>(*this, kitSurface, skin.menuText);
    // The map menu and the note pickers build their own popups, whose rows act themselves.
    setMenuKind("mapPresets", {[this](const Element&, juce::Component* widget) { maps->openMapMenu(widget); }, {}});
    setMenuKind(
        "notes",
        {[this](const Element& e, juce::Component* widget) { maps->openNoteMenu(expandState(e.bind), widget); }, {}});
    attachments.indexResolver = kitSurface.automationHooks.hostIndexOfParameter;

    if (! skin.pages.empty())
        state["ui.page"] = skin.pages.front().id;
    // Runs after the first page is set, so a skin variable named "ui.page" replaces that choice,
    // and before "ui.canAddGrooves", which therefore wins over a variable of that name.
    for (const auto& [name, value] : skin.vars)
        state[name] = value;
    if (kitSurface.userGroovesFolder != juce::File())
        state["ui.canAddGrooves"] = "1";
    // The argument true also counts presses on child widgets, not just on the view itself.
    mouseHeld = [this] { return isMouseButtonDown(true); };
    grooveRequestsSeen = kitSurface.grooveChangeCounter;
    // Hits played before the page existed light nothing.
    kitSurface.poll();
    // The position is absolute, counted over dropped hits as well: with 5 dropped and 3 still
    // queued it becomes 8, just past the newest. The poll has to come first so that waiting hits
    // are included.
    kitSurface.hitConsumer = kitSurface.droppedHits() + static_cast<std::int64_t>(kitSurface.hits().size());

    std::set<std::string> always, conditional;
    if (! skin.popupImage.empty())
        always.insert(skin.popupImage);
    for (const auto& page : skin.pages)
    {
        for (const auto& background : page.backgrounds)
            (background.visibleWhen.empty() ? always : conditional).insert(background.image);
        collect(page.elements, always, conditional);
    }
    collect(skin.overlay, always, conditional);
    // An image that some element or layer shows unconditionally is left out, even if another use
    // of it depends on state.
    for (const auto& name : conditional)
        if (always.count(name) == 0)
            pageOnlyImages.insert(name);

    for (const auto& problem : look.fontProblems)
        noteProblem(problem);
    for (const auto& [name, image] : skin.images)
        unsettledArt.insert(name);

    // Has to precede the first cut background: backgroundSheet cuts to the view's current width
    // and height and keeps the result.
    setSize(std::max(1, skin.canvasWidth), std::max(1, skin.canvasHeight));
    buildPage();
    collectArtProblems();
}

// Attachments go while their widgets still exist, and the widgets leave the view before items
// destroys them. The look is a member, so the component must let go of it before the members are
// destroyed.
SkinView::~SkinView()
{
    cancelLearn();
    attachments.clear();
    removeAllChildren();
    items.clear();
    setLookAndFeel(nullptr);
}

// A look lent by productLook is preferred; when the function is unset or returns null, menus use
// the skin's own.
juce::LookAndFeel* SkinView::menuLookAndFeel()
{
    if (productLook)
        if (auto* lent = productLook())
            return lent;
    return &look;
}

// ---- Page art

juce::Image SkinView::bitmap(const std::string& imageName)
{
    if (const auto found = bitmaps.find(imageName); found != bitmaps.end())
        return found->second;
    juce::Image image;
    if (const auto entry = skin.images.find(imageName); entry != skin.images.end())
        image = preparedImage(entry->second);
    // The null image of an unknown name is stored too, so asking for it again ends at the find
    // above.
    bitmaps[imageName] = image;
    return image;
}

int SkinView::frameCount(const std::string& imageName) const
{
    // At least 1, also for an unknown image or a count of zero or less, so a sheet is never made
    // with no frames.
    const auto entry = skin.images.find(imageName);
    return entry == skin.images.end() ? 1 : std::max(1, entry->second.frames);
}

std::shared_ptr<ScaledSheet> SkinView::sheet(const std::string& imageName)
{
    if (! building)
        return std::make_shared<ScaledSheet>(bitmap(imageName), frameCount(imageName));
    // The counter gives each request in a build its own sheet, even for the same image, as in
    // "main#3#knob". A rebuild finds its old sheets only if the counter restarts and the widgets
    // ask in the same order.
    const auto key = pageShown + "#" + std::to_string(buildCounter++) + "#" + imageName;
    auto& cached = imageSheets[key];
    if (cached == nullptr)
        cached = std::make_shared<ScaledSheet>(bitmap(imageName), frameCount(imageName));
    return cached;
}

std::pair<std::shared_ptr<ScaledSheet>, juce::Rectangle<float>> SkinView::backgroundSheet(const Page& page, int index)
{
    const auto key = page.id + "#" + std::to_string(index);
    if (const auto found = backgroundSheets.find(key); found != backgroundSheets.end())
        return found->second;
    const auto& layer = page.backgrounds[static_cast<std::size_t>(index)];
    const int scale = std::max(1, skin.scale);
    const auto source = bitmap(layer.image);
    // Offsets and view size are in skin units, the picture in pixels. At scale 2, offset 10 and
    // width 600 cut 1200 pixels from pixel 20, and the area below turns them back into 600.
    // getClippedImage stops at the picture's edge, so a smaller picture gives a smaller area; an
    // invalid one gives an empty area, which paint skips.
    const auto cut = source.isValid()
                         ? source.getClippedImage(juce::Rectangle<int>(layer.offset.x * scale, layer.offset.y * scale,
                                                                       getWidth() * scale, getHeight() * scale))
                         : juce::Image();
    auto result = std::make_pair(
        std::make_shared<ScaledSheet>(cut, 1),
        juce::Rectangle<float>(0.0f, 0.0f, static_cast<float>(cut.getWidth()) / static_cast<float>(scale),
                               static_cast<float>(cut.getHeight()) / static_cast<float>(scale)));
    backgroundSheets[key] = result;
    return result;
}

// ---- Painting

void SkinView::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff000000));
    if (currentBackground != nullptr && ! currentBackgroundArea.isEmpty())
        currentBackground->draw(g, *this, 0, currentBackgroundArea, 1.0f, 0.0f);

    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    auto* top = getTopLevelComponent();
    const auto inTop = top == this ? getLocalBounds() : top->getLocalArea(this, getLocalBounds());
    // The view's place in its top-level component, in physical pixels: 600 x 400 at (0, 30) and
    // scale 1.5 gives 900 x 600 at (0, 45). Ordinary repaints leave it unchanged and return below;
    // a move, resize or new scale runs the warm-up again.
    const auto pixels = inTop.toFloat().transformedBy(juce::AffineTransform::scale(pixelScale)).toNearestInt();
    if (pixels == lastPaintPixels)
        return;
    lastPaintPixels = pixels;

    for (const auto& page : skin.pages)
        for (std::size_t i = 0; i < page.backgrounds.size(); ++i)
        {
            if (! visible(page.backgrounds[i].visibleWhen, state))
                continue;
            const auto entry = skin.images.find(page.backgrounds[i].image);
            // Readiness is asked before backgroundSheet, because that call prepares the picture
            // and caches the cut.
            if (entry != skin.images.end() && entry->second.art != nullptr && skin::artReady(*entry->second.art))
            {
                const auto [backgroundSheet_, area] = backgroundSheet(page, static_cast<int>(i));
                if (backgroundSheet_->isValid() && ! area.isEmpty() && artVisible())
                    backgroundSheet_->warmUp(g, *this, area);
            }
            // Only the first layer whose condition holds counts for a page, whether it was warmed
            // or not; the loop then goes on to the next page.
            break;
        }
}

// Climbs from the component to its parents, so a part inside a widget, such as a slider's text
// box, finds that widget's item. The view itself and components outside the items give null.
const SkinView::Item* SkinView::itemOf(juce::Component& component) const
{
    for (auto* c = &component; c != nullptr && c != this; c = c->getParentComponent())
        for (const auto& item : items)
            if (item->widget.get() == c)
                return item.get();
    return nullptr;
}

// The nearest attached component decides first. If its parameter has no host index, or nothing is
// attached, the element's expanded bind is looked up among the automation slots; -1 means neither
// way led to a host parameter.
int SkinView::controlParameterIndex(juce::Component& component)
{
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (const auto* parameter = attachments.parameterOf(*c))
        {
            if (const int index = attachments.hostIndexOf(*parameter); index >= 0)
                return index;
            break;
        }
    const auto& hooks = kitSurface.automationHooks;
    if (! hooks.slotOf || ! hooks.hostIndexOfSlot)
        return -1;
    const auto* item = itemOf(component);
    if (item == nullptr || item->element.bind.empty())
        return -1;
    const int slot = hooks.slotOf(platform::shownText(expandState(item->element.bind)));
    return slot < 0 ? -1 : hooks.hostIndexOfSlot(slot);
}

// The first matching case wins: the drag source and tempo hints come before the skin's own tip,
// and that comes before the generated ones. An element with a bind returns from its branch even
// with an empty text, so the audition and piece cases are reached only without one.
juce::String SkinView::tipFor(juce::Component& component)
{
    const auto* item = itemOf(component);
    if (item == nullptr)
        return {};
    const auto& e = item->element;
    if (e.type == "dragsource" && kitSurface.grooveName.empty())
        return "No groove loaded yet. Click to choose one.";
    if (e.type == "text" && e.source == "tempo")
        return item->widget->isEnabled() ? "Groove tempo: drag up or down, or double-click to type"
                                         : "Grooves follow your DAW's tempo";
    if (! e.tip.empty())
        return platform::shownText(expandState(e.tip));
    if (e.type == "menu" && e.list == "outputs")
        return routingText(expandState(e.bind));
    const auto displayName = [this](const std::string& address)
    {
        return kitSurface.automationTargetName ? kitSurface.automationTargetName(platform::shownText(address))
                                               : juce::String();
    };
    if (! e.bind.empty())
    {
        const auto key = expandState(e.bind);
        auto text = displayName(key);
        if (auto* parameter = attachments.lookup(KitSurface::settingParameter(e.bind)))
        {
            if (text.isEmpty())
                text = parameter->getName(64);
            if (text.isNotEmpty())
                text << ": " << parameter->getCurrentValueAsText();
        }
        if (kitSurface.isControl(e.bind) && text.isNotEmpty())
            text << ": " << kitSurface.valueText(key);
        if (const auto& slotOf = kitSurface.automationHooks.slotOf)
            if (const int slot = slotOf(platform::shownText(key)); slot >= 0)
                text << ", on Automation " << (slot + 1);
        return text;
    }
    if (e.action.rfind("audition", 0) == 0)
    {
        // The trigger's name up to the next space; the label is its first note's name less " Note 1".
        const auto action = expandState(e.action);
        const auto at = action.find("trigger=");
        // The 8 is the length of "trigger=". In "audition trigger=kick velocity=90" it is found at
        // 9 and the next space at 21, so 21 - 9 - 8 = 4 characters from 17 give "kick". Without a
        // later space the count is huge and substr stops at the end of the text.
        const auto name =
            at == std::string::npos ? std::string() : action.substr(at + 8, action.find(' ', at) - at - 8);
        const auto label = displayName("map:" + name + ".0");
        if (label.isEmpty())
            return {};
        const int note = label.lastIndexOf(" Note");
        return "Play " + (note < 0 ? label : label.substring(0, note));
    }
    if (e.type == "menu" && e.list.rfind("piece:", 0) == 0)
    {
        const auto list = expandState(e.list);
        // Swaps the last part of the address: "piece:kick.samples" asks for the name of
        // "piece:kick.sound".
        return displayName(list.substr(0, list.rfind('.')) + ".sound");
    }
    return {};
}

// Rows keep the surface's order, with the identifier first and the readable name second; an
// unknown list name gives no rows.
std::vector<RepeaterItem> SkinView::repeatSource(const std::string& list) const
{
    std::vector<RepeaterItem> rows;
    if (list == "buses")
        for (const auto& bus : kitSurface.buses())
            rows.push_back({bus.name, bus.label});
    else if (list == "pieces")
        for (const auto& piece : kitSurface.pieces())
            rows.push_back({piece.id, piece.name});
    else if (list == "triggers")
        for (const auto& trigger : kitSurface.triggers())
            rows.push_back({trigger.id, trigger.name});
    return rows;
}
} // namespace halvek::drums::skin
