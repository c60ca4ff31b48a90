/*
 * Turns a skin description, a JSON text whose images, fonts and includes may lie on disk or inside
 * a kit file, into a Skin. loadSkin and parseSkin both end in parseSkinBytes, which reads the
 * JSON, then the includes and images, and only then the style and pages, since those check image
 * names against what was read before. Image, font and include paths go through existingFile, which
 * resolves them against the folder of the description that names them and refuses what lies
 * outside AllowedFolders or does not exist. Once the text is parsed as JSON, a problem is recorded
 * through the ParseContext and reading goes on.
 */
#include "skin/SkinLoader.h"

#include "kits/KitDocument.h"
#include "library/GrooveLibrary.h"
#include "platform/FileNames.h"
#include "sampler/KitFile.h"
#include "skin/ElementParser.h"
#include "skin/SkinJson.h"
#include "skin/SkinValues.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halvek::drums::skin
{
namespace
{
// Where the files a skin names may lie: the folder of its description and the kit folders, each as the file
// system resolves it (links followed, ".." taken), so that neither a link nor a climb leads anywhere else.
class AllowedFolders
{
public:
    AllowedFolders(const juce::File& skinFolder, const std::vector<juce::File>& kitFolders)
    {
        add(skinFolder);
        for (const auto& folder : kitFolders)
            add(folder);
    }

    // Compares resolved paths on both sides, so a link inside a root that points elsewhere is
    // judged by its target. Touches the disk on each call.
    bool holds(const juce::File& file) const
    {
        const auto path = resolved(file.getFullPathName().toStdString());
        return std::any_of(roots.begin(), roots.end(),
                           [&path](const std::string& root) {
                               // The slash after the prefix keeps siblings apart: root "/kits/a"
                               // holds "/kits/a/x.png" but not "/kits/ab/x.png". The root "/"
                               // needs its own case, as the character after it is a name's first
                               // letter and not a slash.
                               return root == "/" || path == root ||
                                      (path.rfind(root, 0) == 0 && path[root.size()] == '/');
                           });
    }

private:
    void add(const juce::File& folder)
    {
        // An empty root would be a prefix of every path and let every absolute one through, so a
        // folder without a path adds nothing.
        if (folder.getFullPathName().isEmpty())
            return;
        auto root = resolved(folder.getFullPathName().toStdString());
        // holds expects the slash after the root, not in it; "/" alone is kept, as stripping it
        // would leave an empty root.
        while (root.size() > 1 && root.back() == '/')
            root.pop_back();
        roots.push_back(root);
    }

    // The path with its longest part that exists on disk resolved by the file system and the rest (names inside a
    // kit file, or files that are not there) appended as written. Looks at the disk, opens nothing.
    static std::string resolved(const std::string& path)
    {
        namespace fs = std::filesystem;
        std::error_code error;
        fs::path existing(path);
        std::vector<fs::path> rest;
        // Climbs until something exists. For "/kits/a.kit/skin/x.png", where a.kit is a file, it
        // sets aside "x.png", then "skin", and stops at "/kits/a.kit"; if "/kits" links to
        // "/data", the result is "/data/a.kit/skin/x.png". A path without a relative part, such as
        // "/" or an empty one, ends the climb too.
        while (existing.has_relative_path() && ! fs::exists(existing, error))
        {
            rest.push_back(existing.filename());
            existing = existing.parent_path();
        }
        auto real = fs::canonical(existing, error);
        // When the file system cannot resolve the part, it stands as written and is still compared
        // with the roots.
        if (error)
            real = existing;
        // The names were gathered last first, so they go back on in reverse.
        for (auto name = rest.rbegin(); name != rest.rend(); ++name)
            real /= *name;
        // Names appended after the resolved part may still hold "." or "..", which are taken out
        // here so that the prefix test sees where the path ends up.
        return real.lexically_normal().string();
    }

    // Resolved and never empty, without a trailing slash except for "/" itself; filled only by the
    // constructor.
    std::vector<std::string> roots;
};

// The folder a description's paths resolve against, and where they may lead.
struct SkinFolder
{
    juce::File folder;
    // Not owned: the AllowedFolders must outlive this and every copy made by holding.
    // parseSkinBytes keeps it on its stack for the whole parse.
    const AllowedFolders& allowed;

    // The file a written path names: against the folder, ".." stepping up and "." staying, built as one full path so
    // that no name is taken for a home folder or a root of its own; an absolute path as it is. Purely lexical.
    juce::File resolve(const std::string& written) const
    {
        // With the folder "/kits/a", the written path "..\b\x.png" becomes "../b/x.png", drops "a"
        // and gives "/kits/b/x.png". An empty written path gives the folder itself. Whether the
        // result may be used is for existingFile to decide.
        std::string path = written;
        std::replace(path.begin(), path.end(), '\\', '/');
        const bool absolute = ! path.empty() && path[0] == '/';
        std::vector<std::string> segments;
        if (! absolute)
            segments = split(folder.getFullPathName().toStdString());
        for (const auto& segment : split(path))
        {
            if (segment == "..")
            {
                // Steps above the root are ignored, so surplus ".." segments end at "/".
                if (! segments.empty())
                    segments.pop_back();
            }
            else if (segment != ".")
                segments.push_back(segment);
        }
        std::string full;
        for (const auto& segment : segments)
            full += "/" + segment;
        // A path that fileOfPath turns down becomes a File with an empty name, which matches no
        // root but "/".
        return platform::fileOfPath(full.empty() ? "/" : full).value_or(juce::File());
    }

    // Drops empty segments, so leading, trailing and doubled slashes vanish: "/a//b/" gives "a"
    // and "b".
    static std::vector<std::string> split(const std::string& path)
    {
        std::vector<std::string> segments;
        std::size_t start = 0;
        while (start <= path.size())
        {
            const auto end = std::min(path.find('/', start), path.size());
            if (end > start)
                segments.push_back(path.substr(start, end - start));
            start = end + 1;
        }
        return segments;
    }

    // An include names its images relative to its own folder, while the folders they may lie in
    // stay those of the whole skin.
    SkinFolder holding(const juce::File& file) const { return {file.getParentDirectory(), allowed}; }
};

std::string missingFile(const std::string& path)
{
    return "missing file " + path;
}

// The file a written path names when it lies in the allowed folders and exists there (plainly or as a kit file's
// member); otherwise the problem is recorded under path. A file outside them is never opened.
std::optional<juce::File> existingFile(ParseContext& context, const SkinFolder& folder, const std::string& written,
                                       const std::string& path)
{
    const auto file = folder.resolve(written);
    const auto fullPath = file.getFullPathName().toStdString();
    // Tested on the written text because resolve would take "C:/x.png" for a relative path and
    // place it below the skin's folder, where it would be reported as merely missing.
    if (written.size() > 1 && written[1] == ':' && std::isalpha(static_cast<unsigned char>(written[0])))
    {
        // A drive of another system: no such file here.
        context.problem(path, "file outside the kit folders " + written);
        return std::nullopt;
    }
    // Comes before the existence test, so a path outside the folders gets the same message whether
    // or not a file is there.
    if (! folder.allowed.holds(file))
    {
        context.problem(path, "file outside the kit folders " + fullPath);
        return std::nullopt;
    }
    if (! detail::fileOrKitMemberExists(fullPath))
    {
        context.problem(path, missingFile(fullPath));
        return std::nullopt;
    }
    return file;
}

// Adds to the images already in the skin: a name read later replaces the earlier entry, but one
// whose file is refused leaves the earlier entry in place. Anything but an object is passed over
// without a problem.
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
        const auto file = existingFile(context, folder, textOf(member(image, "file")), path);
        if (! file)
            continue;
        SkinImage entry;
        entry.file = *file;
        // A strip has at least one frame: a count of 0 or below becomes 1, as does an absent one.
        entry.frames = std::max(1, intOf(member(image, "frames"), 1));
        entry.horizontal = flagOf(member(image, "horizontal"), false);
        context.skin.images[name.toStdString()] = std::move(entry);
    }
}

// More than any skin lays out; the entries after these are not read.
constexpr int maxIncludes = 64;

// Each file is read and parsed once however often it is listed; a file listed again lays its images over the
// others again, in list order, as a second read would.
void readIncludes(ParseContext& context, const juce::var& includes, const SkinFolder& folder)
{
    // Only a list is read; any other value is passed over without a problem.
    const auto* items = includes.getArray();
    if (items == nullptr)
        return;
    if (items->size() > maxIncludes)
        context.problem("include", "more than " + std::to_string(maxIncludes) + " includes; include[" +
                                       std::to_string(maxIncludes) + "] and after are not read");
    // An empty error marks a file that parsed.
    struct Included
    {
        juce::var parsed;
        std::string error; // the parser's message when the file is no JSON
    };
    // Keyed after resolve has taken out "..", so "b.json" and "x/../b.json" share one entry, while
    // a link and its target are read separately.
    std::map<std::string, Included> read; // by full path
    for (int i = 0; i < std::min(items->size(), maxIncludes); ++i)
    {
        const auto path = "include[" + std::to_string(i) + "]";
        const auto file = existingFile(context, folder, textOf(items->getReference(i)), path);
        if (! file)
            continue;
        const auto fullPath = file->getFullPathName().toStdString();
        auto known = read.find(fullPath);
        if (known == read.end())
        {
            Included included;
            // A file that exists but cannot be read is handled as empty text.
            const auto bytes = sampler::readFile(fullPath).value_or("");
            if (const auto result = readSkinJson(std::string_view(bytes), included.parsed); result.failed())
                included.error = result.getErrorMessage().toStdString();
            known = read.emplace(fullPath, std::move(included)).first;
        }
        // A broken file is reported at each index that lists it, though parsed once. Of a good one
        // only "images" is used, so an include within an include is not followed.
        if (! known->second.error.empty())
            context.problem(path, known->second.error);
        else
            readImages(context, member(known->second.parsed, "images"), path + ".images", folder.holding(*file));
    }
}

// An absent font is no problem and gives nothing; a font that is named but refused gives nothing
// too, with the problem recorded by existingFile.
std::optional<juce::File> fontFile(ParseContext& context, const juce::var& object, const SkinFolder& folder,
                                   const std::string& path)
{
    if (! hasMember(object, "font"))
        return std::nullopt;
    return existingFile(context, folder, textOf(member(object, "font")), path);
}

// Being called is what enables the popup. Each field is passed as its own fallback, so an absent
// value keeps the default already in the skin.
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
    // The arrow's width and height are taken together or not at all.
    if (double width = 0, height = 0; readPair(member(v, "arrow"), width, height))
    {
        popup.arrowWidth = static_cast<float>(width);
        popup.arrowHeight = static_cast<float>(height);
    }
}

// Must run after the includes and images, since popupImage is checked against them. Absent
// colours, sizes and times keep the skin's defaults.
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
        // Leaves the skin with either a known image name or an empty one.
        skin.popupImage.clear();
    }
    skin.popupHoldMs = numberOf(member(style, "popupHoldMs"), skin.popupHoldMs);
    if (const auto& popup = member(style, "valuePopup"); popup.isObject())
        readValuePopup(context, popup, folder);
}

// Always gives a page, even from a value with no id, so the pages keep the positions they have in
// the list.
Page readPage(ParseContext& context, const juce::var& v, const std::string& path)
{
    checkKeys(context, v, {"id", "background", "elements"}, path);
    Page page;
    page.id = textOf(member(v, "id"));
    if (page.id.empty())
        context.problem(path, "missing id");
    // The background may be one layer or a list of them; the layers kept stay in the order
    // written.
    for (const auto& layer : oneOrMany(member(v, "background")))
    {
        if (! layer.isObject())
            continue;
        checkKeys(context, layer, {"image", "offset", "visibleWhen"}, path + ".background");
        Background background{textOf(member(layer, "image")), pointOf(member(layer, "offset")),
                              textOf(member(layer, "visibleWhen"))};
        // A layer with an unknown image is dropped and the rest of the page still read.
        if (context.knownImage(background.image))
            page.backgrounds.push_back(std::move(background));
        else
            context.problem(path + ".background", "unknown image '" + background.image + "'");
    }
    page.elements = parseElements(context, member(v, "elements"), path + ".elements", false);
    return page;
}
} // namespace

// Failures come back in the skin's errors: a missing file gives a skin with that one error and no
// pages.
Skin loadSkin(const juce::File& file, const std::vector<juce::File>& kitFolders)
{
    const auto path = file.getFullPathName();
    if (! detail::fileOrKitMemberExists(path.toStdString()))
    {
        Skin missing;
        missing.errors.push_back("skin.json: " + missingFile(path.toStdString()));
        return missing;
    }
    const auto bytes = sampler::readFile(path.toStdString()).value_or("");
    return parseSkinBytes(bytes, file.getParentDirectory(), kitFolders);
}

Skin parseSkin(const juce::String& text, const juce::File& folder, const std::vector<juce::File>& kitFolders)
{
    // The view points into the text's own buffer, which the caller's string keeps alive through
    // the call.
    return parseSkinBytes(std::string_view(text.toRawUTF8(), text.getNumBytesAsUTF8()), folder, kitFolders);
}

Skin parseSkinBytes(std::string_view text, const juce::File& folder, const std::vector<juce::File>& kitFolders)
{
    Skin skin;
    juce::var root;
    // Without a parsed root there is nothing to go on with, so the skin returns with this error
    // alone.
    if (const auto result = readSkinJson(text, root); result.failed())
    {
        skin.errors.push_back("skin.json: " + result.getErrorMessage().toStdString());
        return skin;
    }
    ParseContext context{skin};
    // Declared before skinFolder, which holds a reference to it.
    const AllowedFolders allowed(folder, kitFolders);
    const SkinFolder skinFolder{folder, allowed};
    const auto m = [&root](const char* key) -> const juce::var& { return member(root, key); };

    checkKeys(context, root,
              {"format", "version", "scale", "canvas", "include", "images", "style", "vars", "pages", "overlay"},
              "skin");
    // A wrong format is recorded, yet the rest is still read.
    if (textOf(m("format")) != "halvek-skin")
        context.problem("format", R"(expected "halvek-skin")");

    const auto canvas = pointOf(m("canvas"));
    skin.canvasWidth = canvas.x;
    skin.canvasHeight = canvas.y;
    // Unlike the scale, a bad canvas is recorded but not corrected; LoadResult::usable turns down
    // a size of zero or less.
    if (canvas.x < 1 || canvas.y < 1)
        context.problem("canvas", "expected [width, height]");

    skin.scale = intOf(m("scale"), 1);
    if (skin.scale < 1 || skin.scale > 4)
    {
        context.problem("scale", "expected 1 to 4");
        // A scale of 0 becomes 1 and one of 9 becomes 4; an absent one is 1 without a problem.
        skin.scale = std::clamp(skin.scale, 1, 4);
    }

    // Includes come first so that the skin's own images replace included ones of the same name;
    // style and pages follow because they look images up.
    readIncludes(context, m("include"), skinFolder);
    readImages(context, m("images"), "images", skinFolder);
    readStyle(context, m("style"), skinFolder);

    auto* vars = m("vars").getDynamicObject();
    if (vars != nullptr)
        for (const auto& property : vars->getProperties())
            if (! isCommentKey(property.name.toString()))
                skin.vars[property.name.toString().toStdString()] = textOf(property.value);

    // Each list item adds a page, so the problem below arises only when the list is empty or
    // absent.
    if (const auto* pages = m("pages").getArray())
        for (int i = 0; i < pages->size(); ++i)
            skin.pages.push_back(readPage(context, pages->getReference(i), "pages[" + std::to_string(i) + "]"));
    if (skin.pages.empty())
        context.problem("pages", "a skin needs at least one page");

    skin.overlay = parseElements(context, m("overlay"), "overlay", false);
    return skin;
}
} // namespace halvek::drums::skin
