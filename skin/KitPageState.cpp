/*
 * Keeps the page's state as lines of text in the plugin state and merges it back into a new page.
 * One field holds the current kit's name followed by its "key=value" lines; others remember a page
 * and chosen values per kit, and settings that belong to no kit. Writers rebuild a field by
 * copying the lines of other kits or keys and appending their own. Restoring first decides whether
 * the text belongs to the same kit and whether this instance wrote it, then drops what the new
 * page doesn't know.
 */
#include "platform/FileNames.h"
#include "processor/DrumProcessor.h"
#include "skin/KitPageHost.h"
#include "skin/SkinView.h"
#include "state/PluginState.h"

namespace halvek::drums::skin
{
namespace
{
// The lines of a field's text, each ended by a line feed; a last line without one counts too.
std::vector<std::string> linesOf(const juce::String& text)
{
    std::vector<std::string> lines;
    const auto bytes = text.toStdString();
    std::size_t start = 0;
    while (start < bytes.size())
    {
        auto end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        lines.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

juce::String textOf(const std::string& text)
{
    return platform::shownText(text);
}

// Split at the first "=": the whole line before it when there is none, and nothing after it.
std::pair<std::string, std::string> atFirst(const std::string& line)
{
    const auto equals = line.find('=');
    if (equals == std::string::npos)
        return {line, {}};
    return {line.substr(0, equals), line.substr(equals + 1)};
}

// Split at the last "=": the whole line on both sides when there is none.
std::pair<std::string, std::string> atLast(const std::string& line)
{
    // Kit names may hold "=" themselves: "A=B=main" has to give "A=B" and "main".
    const auto equals = line.rfind('=');
    if (equals == std::string::npos)
        return {line, line};
    return {line.substr(0, equals), line.substr(equals + 1)};
}

bool startsWith(const std::string& text, const std::string& head)
{
    return text.compare(0, head.size(), head) == 0;
}
} // namespace

void KitPageHost::saveUiState()
{
    auto* view = page();
    if (view == nullptr)
        return;
    auto& state = processor.pluginState();
    std::string text = kitName + "\n";
    for (const auto& [key, value] : view->uiState())
        text += key + "=" + value + "\n";
    // The copy must equal what goes into the field, because restoreUiState compares the two to
    // tell this instance's own text from text set by something else, such as a loaded project.
    processor.lastUiText = textOf(text);
    state.skinVars.set(textOf(text));

    saveKitVars();

    // An overlay lies over a kit's page, so the page behind it is the one remembered for the kit.
    auto shown = view->stateValue("ui.page");
    if (view->overlayPageIds().count(shown) != 0)
        shown = view->stateValue("ui.returnPage");
    if (kitName.empty() || shown.empty() || kitPageFor(kitName) == shown)
        return;
    std::string result;
    // The kit's old line and lines without "=" are dropped, and the new line goes to the end.
    for (const auto& line : linesOf(state.kitPages.get()))
        if (line.find('=') != std::string::npos && atLast(line).first != kitName)
            result += line + "\n";
    result += kitName + "=" + shown + "\n";
    state.kitPages.set(textOf(result));
}

void KitPageHost::saveKitVars()
{
    auto* view = page();
    const auto& keys = processor.product().kitUiKeys;
    if (view == nullptr || kitName.empty() || keys.empty())
        return;
    auto& state = processor.pluginState();
    // The tab closes the name, so "Jazz" doesn't match the lines of "Jazz Brush".
    const auto prefix = kitName + "\t";
    std::string result;
    for (const auto& line : linesOf(state.kitVars.get()))
        if (line.find('=') != std::string::npos && ! startsWith(line, prefix))
            result += line + "\n";
    // A key with an empty value gets no line, which also removes the one it had.
    for (const auto& key : keys)
        if (const auto value = view->stateValue(key); ! value.empty())
            result += prefix + key + "=" + value + "\n";
    // The field is written on a real change only, as this runs with each save of the page.
    if (textOf(result) != state.kitVars.get())
        state.kitVars.set(textOf(result));
}

// This reads the field directly, so it works before there is a page; requestSkin uses it to choose
// the art to decode.
std::string KitPageHost::savedPage() const
{
    for (const auto& line : linesOf(processor.pluginState().skinVars.get()))
        if (startsWith(line, "ui.page="))
            return atFirst(line).second;
    return {};
}

std::string KitPageHost::kitPageFor(const std::string& name) const
{
    for (const auto& line : linesOf(processor.pluginState().kitPages.get()))
        if (line.find('=') != std::string::npos && atLast(line).first == name)
            return atLast(line).second;
    return {};
}

std::map<std::string, std::string> KitPageHost::kitVarsFor(const std::string& name) const
{
    std::map<std::string, std::string> values;
    const auto prefix = name + "\t";
    // The "=" is looked for after the tab and the rest is split at its first one, so
    // "A=B\tui.mic=2" gives "ui.mic" and "2" for kit "A=B". If a key occurs twice, the later line
    // wins.
    for (const auto& line : linesOf(processor.pluginState().kitVars.get()))
        if (startsWith(line, prefix) && line.find('=', prefix.size()) != std::string::npos)
        {
            const auto [key, value] = atFirst(line.substr(prefix.size()));
            values[key] = value;
        }
    return values;
}

std::optional<std::string> KitPageHost::skinSetting(const std::string& key) const
{
    // A key stored with an empty value returns an empty string, not nullopt, so the caller's
    // fallback applies only to a key that isn't stored.
    for (const auto& line : linesOf(processor.pluginState().skinSettings.get()))
        if (line.find('=') != std::string::npos && atFirst(line).first == key)
            return atFirst(line).second;
    return std::nullopt;
}

void KitPageHost::setSkinSetting(const std::string& key, const std::string& value)
{
    auto& field = processor.pluginState().skinSettings;
    std::string result;
    for (const auto& line : linesOf(field.get()))
        if (line.find('=') != std::string::npos && atFirst(line).first != key)
            result += line + "\n";
    result += key + "=" + value + "\n";
    field.set(textOf(result));
}

void KitPageHost::restoreUiState(SkinView& view)
{
    const auto& product = processor.product();
    const auto text = processor.pluginState().skinVars.get();
    const auto lines = linesOf(text);
    // With nothing saved, the page keeps the defaults it was given before this call.
    if (lines.empty())
        return;
    // The first line may name the kit or hold the skin's path; both count as the same kit.
    const bool sameKit = lines.front() == kitName || lines.front() == shownSkinPath;
    const bool external = text != processor.lastUiText;

    std::map<std::string, std::string> state;
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (lines[i].find('=') != std::string::npos)
        {
            const auto [key, value] = atFirst(lines[i]);
            state[key] = value;
        }

    const auto isOverlay = [&product](const std::string& page) { return product.overlayPages.count(page) != 0; };
    // For another kit, the page, the return page and the global keys carry over, and the rest is
    // replaced by what this kit had saved.
    if (! sameKit)
    {
        for (auto it = state.begin(); it != state.end();)
        {
            const bool kept =
                it->first == "ui.page" || it->first == "ui.returnPage" || product.globalUiKeys.count(it->first) != 0;
            it = kept ? std::next(it) : state.erase(it);
        }
        for (const auto& [key, value] : kitVarsFor(kitName))
            if (product.kitUiKeys.count(key) != 0)
                state[key] = value;
        if (const auto remembered = kitPageFor(kitName); ! remembered.empty() && view.hasPage(remembered))
        {
            // With an overlay open, the remembered page goes behind it, so changing kits doesn't
            // close the overlay.
            const auto page = state.find("ui.page");
            if (page != state.end() && isOverlay(page->second))
                state["ui.returnPage"] = remembered;
            else
                state["ui.page"] = remembered;
        }
    }
    // Text from elsewhere doesn't reopen an overlay or change global keys. The return page must be
    // read before it is erased; without one, the page becomes empty and is left to the check
    // below.
    if (external)
    {
        if (const auto page = state.find("ui.page"); page != state.end() && isOverlay(page->second))
        {
            const auto back = state.find("ui.returnPage");
            page->second = back != state.end() ? back->second : std::string();
        }
        state.erase("ui.returnPage");
        for (const auto& key : product.globalUiKeys)
            state.erase(key);
    }
    if (const auto page = state.find("ui.page"); page != state.end() && ! view.hasPage(page->second))
        state.erase(page);
    // The page was checked above and is exempt here; other entries stay only if findPage accepts
    // their key and value.
    for (auto it = state.begin(); it != state.end();)
        it = it->first != "ui.page" && ! view.findPage(it->first, it->second) ? state.erase(it) : std::next(it);
    view.restoreState(state);
}
} // namespace halvek::drums::skin
