/*
 * Holds the skin's key and value state and the navigation built on it. Clicks go from applyClick
 * through applySet and goToPage to setState, which stores the value, refreshes and notifies. A key
 * registered as a variable is read and written through its functions instead of the state map.
 */
#include "skin/SkinView.h"

#include "kithost/KitSurface.h"
#include "skin/Conditions.h"

namespace halvek::drums::skin
{
namespace
{
// Whether an element (or a template below it) sets the key, and whether one sets it to the value.
void scanSets(const std::vector<Element>& elements, const std::string& key, const std::string& value, bool& setsKey,
              bool& setsValue)
{
    for (const auto& element : elements)
    {
        if (const auto assignment = parseSet(element.set); assignment && assignment->name == key)
        {
            setsKey = true;
            setsValue = setsValue || assignment->value == value;
        }
        scanSets(element.children, key, value, setsKey, setsValue);
    }
}
} // namespace

std::string SkinView::stateValue(const std::string& key) const
{
    // A variable hides any stored value of the same name. Without a getter it reads as empty, just
    // like an unknown key.
    if (const auto variable = variables.find(key); variable != variables.end())
        return variable->second.get ? variable->second.get() : std::string();
    const auto found = state.find(key);
    return found == state.end() ? std::string() : found->second;
}

void SkinView::cancelLearn()
{
    kitSurface.cancelLearn();
}

void SkinView::notifyChanged()
{
    // A page left over from a kit no longer shown must not write its state over the shown kit's.
    if (stateChanged && (! isCurrent || isCurrent()))
        stateChanged();
}

void SkinView::setState(const std::string& key, const std::string& value)
{
    if (const auto variable = variables.find(key); variable != variables.end())
    {
        // Without a setter the write is dropped. Variables aren't part of the stored state, so
        // notifyChanged isn't called.
        if (variable->second.set)
            variable->second.set(value);
        refresh();
        return;
    }
    // Compared before the new value is stored; setting the same page again leaves a learn running.
    if ((key == "ui.page" || key == "ui.settingsPage") && value != stateValue(key))
        cancelLearn();
    state[key] = value;
    refresh();
    notifyChanged();
}

void SkinView::goToPage(const std::string& key, const std::string& value)
{
    const auto current = stateValue("ui.page");
    // The return page is recorded only when entering an overlay from a normal page. Going from
    // "mix" to overlay "a" and on to overlay "b" keeps "mix".
    if (key == "ui.page" && isOverlayPage(value) && ! isOverlayPage(current) && value != current)
        state["ui.returnPage"] = current;
    setState(key, value);
}

void SkinView::applySet(const std::string& key, const std::string& value)
{
    // Choosing the overlay that is already open closes it. If the remembered page is missing or is
    // itself an overlay, the first page is used.
    if (key == "ui.page" && isOverlayPage(value) && stateValue("ui.page") == value)
    {
        const auto back = stateValue("ui.returnPage");
        const bool usable = hasPage(back) && ! isOverlayPage(back);
        goToPage("ui.page", usable ? back : (skin.pages.empty() ? std::string() : skin.pages.front().id));
        return;
    }
    goToPage(key, value);
}

void SkinView::applyClick(const Element& element)
{
    if (! element.set.empty())
    {
        const auto set = expandState(element.set);
        // Split at the first equals sign after expansion, so the value may contain more of them. A
        // set excludes toggle and action, while those two can both run.
        const auto equals = set.find('=');
        if (equals != std::string::npos)
            applySet(set.substr(0, equals), set.substr(equals + 1));
        return;
    }
    if (! element.toggle.empty())
    {
        const auto key = expandState(element.toggle);
        // Anything but "1", an unset key included, toggles to "1".
        goToPage(key, stateValue(key) == "1" ? "0" : "1");
    }
    if (! element.action.empty())
        runAction(element.action);
}

std::string SkinView::expandState(const std::string& text) const
{
    // The marker searched for below is five characters long, so shorter texts can't contain it.
    if (text.size() <= 4)
        return text;
    std::string out;
    std::size_t pos = 0;
    for (;;)
    {
        const auto start = text.find("${ui.", pos);
        if (start == std::string::npos)
            break;
        const auto end = text.find('}', start);
        if (end == std::string::npos)
            break;
        out.append(text, pos, start - pos);
        // Skips the dollar sign and brace: with ui.kit at "2", "pad_${ui.kit}" becomes "pad_2".
        // Inserted values aren't expanded again, and an unclosed marker is kept as text.
        out += stateValue(text.substr(start + 2, end - start - 2));
        pos = end + 1;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

void SkinView::restoreState(const std::map<std::string, std::string>& values)
{
    // setState rather than goToPage, so a restored return page isn't overwritten by navigation.
    for (const auto& [key, value] : values)
        setState(key, value);
    if (stateValue("ui.page") != pageShown)
        buildPage();
}

void SkinView::setVariable(const std::string& name, Variable variable)
{
    // Drop the stored value so the key lives only in the variable.
    state.erase(name);
    variables[name] = std::move(variable);
    refresh();
}

void SkinView::setChangeCallback(std::function<bool()> predicate)
{
    isCurrent = std::move(predicate);
    // Clear the flags first so that the refresh starts with no item marked as evaluated.
    for (const auto& item : items)
        item->visibilityEvaluated = false;
    refresh();
}

bool SkinView::findPage(const std::string& key, const std::string& value) const
{
    bool setsKey = false, setsValue = false;
    scanSets(skin.overlay, key, value, setsKey, setsValue);
    for (const auto& page : skin.pages)
        scanSets(page.elements, key, value, setsKey, setsValue);
    // A key that no element sets accepts any value; a key that is set somewhere accepts only
    // values some element gives it.
    return setsValue || ! setsKey;
}

bool SkinView::hasPage(const std::string& id) const
{
    return std::any_of(skin.pages.begin(), skin.pages.end(), [&id](const Page& page) { return page.id == id; });
}

void SkinView::excludeElements(std::set<std::string> ids)
{
    excluded = std::move(ids);
    // place checks the excluded ids while creating widgets, so a new set takes effect only through
    // a rebuild.
    buildPage();
}
} // namespace halvek::drums::skin
