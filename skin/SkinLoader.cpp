#include "skin/SkinLoader.h"

#include "kits/KitDocument.h"
#include "library/GrooveLibrary.h"
#include "sampler/KitFile.h"
#include "skin/ElementParser.h"
#include "skin/SkinJson.h"
#include "skin/SkinValues.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace halvek::drums::skin
{
namespace
{
// The folder of the description, which every file a skin names must lie in, and the folder below it against
// which the paths of one description resolve.
struct SkinFolder
{
    juce::File root;
    std::vector<std::string> base; // segments below root

    struct Place
    {
        juce::File file;
        std::vector<std::string> segments; // below root
    };

    // What a written path names, or nothing when the path is absolute or climbs out of root. Purely lexical:
    // nothing is looked up on disk.
    std::optional<Place> resolve(const std::string& written) const
    {
        std::string path = written;
        std::replace(path.begin(), path.end(), '\\', '/');
        const bool absolute = ! path.empty() && (path[0] == '/' || (path.size() > 1 && path[1] == ':'));
        if (absolute || root.getFullPathName().isEmpty())
            return std::nullopt;
        Place place{{}, base};
        std::size_t start = 0;
        while (start <= path.size())
        {
            const auto end = std::min(path.find('/', start), path.size());
            const auto segment = path.substr(start, end - start);
            if (segment == "..")
            {
                if (place.segments.empty())
                    return std::nullopt;
                place.segments.pop_back();
            }
            else if (! segment.empty() && segment != ".")
                place.segments.push_back(segment);
            start = end + 1;
        }
        // Built as one full path, so that no segment can be taken for a home folder or a root of its own.
        auto full = root.getFullPathName().toStdString();
        for (const auto& segment : place.segments)
            full += (full.back() == '/' ? "" : "/") + segment;
        place.file = juce::File(juce::String::fromUTF8(full.c_str()));
        return place;
    }

    // The folder of a file found here, as the base of the paths that file names.
    SkinFolder holding(const Place& place) const
    {
        SkinFolder folder{root, place.segments};
        if (! folder.base.empty())
            folder.base.pop_back();
        return folder;
    }
};

std::string missingFile(const std::string& path)
{
    return "missing file " + path;
}

// The file a written path names when it lies inside the skin's folder and exists there (plainly or as a
// kit file's member); otherwise the problem is recorded under path.
std::optional<SkinFolder::Place> existingFile(ParseContext& context, const SkinFolder& folder,
                                              const std::string& written, const std::string& path)
{
    auto place = folder.resolve(written);
    if (! place)
    {
        context.problem(path, missingFile(written));
        return std::nullopt;
    }
    const auto fullPath = place->file.getFullPathName().toStdString();
    if (! detail::fileOrKitMemberExists(fullPath))
    {
        context.problem(path, missingFile(fullPath));
        return std::nullopt;
    }
    return place;
}

void readImages(ParseContext& context, const juce::var& images, const std::string& prefix, const SkinFolder& folder)
{
    auto* dynamic = images.getDynamicObject();
    if (dynamic == nullptr)
        return;
    for (const auto& property : dynamic->getProperties())
    {
        const auto name = property.name.toString();
        if (isCommentKey(name))
            continue;
        const auto& image = property.value;
        const auto path = prefix + "." + name.toStdString();
        checkKeys(context, image, {"file", "frames", "horizontal"}, path);
        const auto place = existingFile(context, folder, textOf(member(image, "file")), path);
        if (! place)
            continue;
        SkinImage entry;
        entry.file = place->file;
        entry.frames = std::max(1, intOf(member(image, "frames"), 1));
        entry.horizontal = flagOf(member(image, "horizontal"), false);
        context.skin.images[name.toStdString()] = std::move(entry);
    }
}

void readIncludes(ParseContext& context, const juce::var& includes, const SkinFolder& folder)
{
    const auto* items = includes.getArray();
    if (items == nullptr)
        return;
    for (int i = 0; i < items->size(); ++i)
    {
        const auto path = "include[" + std::to_string(i) + "]";
        const auto place = existingFile(context, folder, textOf(items->getReference(i)), path);
        if (! place)
            continue;
        juce::var parsed;
        if (const auto result = readSkinJson(sampler::readFileText(place->file.getFullPathName()), parsed);
            result.failed())
        {
            context.problem(path, result.getErrorMessage().toStdString());
            continue;
        }
        readImages(context, member(parsed, "images"), path + ".images", folder.holding(*place));
    }
}

std::optional<juce::File> fontFile(ParseContext& context, const juce::var& object, const SkinFolder& folder,
                                   const std::string& path)
{
    if (! hasMember(object, "font"))
        return std::nullopt;
    if (const auto place = existingFile(context, folder, textOf(member(object, "font")), path))
        return place->file;
    return std::nullopt;
}

void readValuePopup(ParseContext& context, const juce::var& v, const SkinFolder& folder)
{
    checkKeys(context, v,
              {"font", "fill", "border", "borderWidth", "text", "radius", "knobTextSize", "faderTextSize",
               "knobPadding", "faderPadding", "minWidth", "arrow", "gap", "shadow", "shadowOffset", "shadowBlur"},
              "style.valuePopup");
    auto& popup = context.skin.valuePopup;
    popup.enabled = true;
    if (const auto font = fontFile(context, v, folder, "style.valuePopup.font"))
        popup.font = *font;
    popup.fill = parseColour(member(v, "fill"), popup.fill);
    popup.border = parseColour(member(v, "border"), popup.border);
    popup.text = parseColour(member(v, "text"), popup.text);
    popup.shadow = parseColour(member(v, "shadow"), popup.shadow);
    const auto number = [&v](const char* key, float& field)
    { field = static_cast<float>(numberOf(member(v, key), field)); };
    number("radius", popup.radius);
    number("borderWidth", popup.borderWidth);
    number("knobTextSize", popup.knobTextSize);
    number("faderTextSize", popup.faderTextSize);
    number("knobPadding", popup.knobPadding);
    number("faderPadding", popup.faderPadding);
    number("minWidth", popup.minWidth);
    number("gap", popup.gap);
    number("shadowOffset", popup.shadowOffset);
    number("shadowBlur", popup.shadowBlur);
    if (double width = 0, height = 0; readPair(member(v, "arrow"), width, height))
    {
        popup.arrowWidth = static_cast<float>(width);
        popup.arrowHeight = static_cast<float>(height);
    }
}

void readStyle(ParseContext& context, const juce::var& style, const SkinFolder& folder)
{
    if (! style.isObject())
        return;
    checkKeys(context, style,
              {"font", "menuBackground", "menuText", "menuHighlight", "menuHighlightText", "valueText", "menuFontSize",
               "valueFontSize", "popupImage", "popupHoldMs", "valuePopup"},
              "style");
    auto& skin = context.skin;
    if (const auto font = fontFile(context, style, folder, "style.font"))
        skin.font = *font;
    skin.menuBackground = parseColour(member(style, "menuBackground"), skin.menuBackground);
    skin.menuText = parseColour(member(style, "menuText"), skin.menuText);
    skin.menuHighlight = parseColour(member(style, "menuHighlight"), skin.menuHighlight);
    skin.menuHighlightText = parseColour(member(style, "menuHighlightText"), skin.menuHighlightText);
    skin.valueText = parseColour(member(style, "valueText"), skin.valueText);
    skin.menuFontSize = static_cast<float>(numberOf(member(style, "menuFontSize"), skin.menuFontSize));
    skin.valueFontSize = static_cast<float>(numberOf(member(style, "valueFontSize"), skin.valueFontSize));
    skin.popupImage = textOf(member(style, "popupImage"));
    if (! skin.popupImage.empty() && ! context.knownImage(skin.popupImage))
    {
        context.problem("style.popupImage", "unknown image '" + skin.popupImage + "'");
        skin.popupImage.clear();
    }
    skin.popupHoldMs = numberOf(member(style, "popupHoldMs"), skin.popupHoldMs);
    if (const auto& popup = member(style, "valuePopup"); popup.isObject())
        readValuePopup(context, popup, folder);
}

Page readPage(ParseContext& context, const juce::var& v, const std::string& path)
{
    checkKeys(context, v, {"id", "background", "elements"}, path);
    Page page;
    page.id = textOf(member(v, "id"));
    if (page.id.empty())
        context.problem(path, "missing id");
    for (const auto& layer : oneOrMany(member(v, "background")))
    {
        if (! layer.isObject())
            continue;
        checkKeys(context, layer, {"image", "offset", "visibleWhen"}, path + ".background");
        Background background{textOf(member(layer, "image")), pointOf(member(layer, "offset")),
                              textOf(member(layer, "visibleWhen"))};
        if (context.knownImage(background.image))
            page.backgrounds.push_back(std::move(background));
        else
            context.problem(path + ".background", "unknown image '" + background.image + "'");
    }
    page.elements = parseElements(context, member(v, "elements"), path + ".elements", false);
    return page;
}
} // namespace

Skin loadSkin(const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (! detail::fileOrKitMemberExists(path.toStdString()))
    {
        Skin missing;
        missing.errors.push_back("skin.json: " + missingFile(path.toStdString()));
        return missing;
    }
    return parseSkin(sampler::readFileText(path), file.getParentDirectory());
}

Skin parseSkin(const juce::String& text, const juce::File& folder)
{
    Skin skin;
    juce::var root;
    if (const auto result = readSkinJson(text, root); result.failed())
    {
        skin.errors.push_back("skin.json: " + result.getErrorMessage().toStdString());
        return skin;
    }
    ParseContext context{skin};
    const SkinFolder skinFolder{folder, {}};
    const auto m = [&root](const char* key) -> const juce::var& { return member(root, key); };

    checkKeys(context, root,
              {"format", "version", "scale", "canvas", "include", "images", "style", "vars", "pages", "overlay"},
              "skin");
    if (textOf(m("format")) != "halvek-skin")
        context.problem("format", R"(expected "halvek-skin")");

    const auto canvas = pointOf(m("canvas"));
    skin.canvasWidth = canvas.x;
    skin.canvasHeight = canvas.y;
    if (canvas.x < 1 || canvas.y < 1)
        context.problem("canvas", "expected [width, height]");

    skin.scale = intOf(m("scale"), 1);
    if (skin.scale < 1 || skin.scale > 4)
    {
        context.problem("scale", "expected 1 to 4");
        skin.scale = std::clamp(skin.scale, 1, 4);
    }

    readIncludes(context, m("include"), skinFolder);
    readImages(context, m("images"), "images", skinFolder);
    readStyle(context, m("style"), skinFolder);

    auto* vars = m("vars").getDynamicObject();
    if (vars != nullptr)
        for (const auto& property : vars->getProperties())
            if (! isCommentKey(property.name.toString()))
                skin.vars[property.name.toString().toStdString()] = textOf(property.value);

    if (const auto* pages = m("pages").getArray())
        for (int i = 0; i < pages->size(); ++i)
            skin.pages.push_back(readPage(context, pages->getReference(i), "pages[" + std::to_string(i) + "]"));
    if (skin.pages.empty())
        context.problem("pages", "a skin needs at least one page");

    skin.overlay = parseElements(context, m("overlay"), "overlay", false);
    return skin;
}
} // namespace halvek::drums::skin
