/*
 * Turns the element objects of a skin description into Element values. parseElement first reports
 * unknown keys, then readMembers copies the members, and firstBrokenRule decides whether the
 * result may stay. An unknown key is only reported, while a broken rule also rejects the element.
 * An accepted repeater goes on to readRepeater, which sends its template back through
 * parseElements. Image names are looked up in the skin held by the context, so its images have to
 * be filled in before elements are parsed.
 */
#include "skin/ElementParser.h"

#include "skin/Conditions.h"
#include "skin/SkinValues.h"
#include "ui/SkinKeySets.h"

#include <algorithm>
#include <optional>

namespace halvek::drums::skin
{
namespace
{
// The backing array of a namespace-scope list lives as long as the program.
const std::initializer_list<std::string_view> elementKeys = {
    "type",      "id",       "image",       "at",        "rect",        "frame",        "layer",       "bind",
    "set",       "toggle",   "action",      "meter",     "visibleWhen", "drag",         "mode",        "range",
    "light",     "style",    "size",        "colour",    "channel",     "taper",        "showValue",   "routeAll",
    "popup",     "slot",     "types",       "value",     "invert",      "altValue",     "orientation", "from",
    "alsoBind",  "link",     "list",        "piece",     "loadedImage", "cursorColour", "labelAt",     "columns",
    "rowHeight", "source",   "placeholder", "height",    "textOffset",  "tip",          "shape",       "fontSize",
    "imageBy",   "x",        "pitch",       "overrides", "template",    "smoothMs",     "params",      "text",
    "textOn",    "ladder",   "peakHoldMs",  "hint",      "dragSpeed",   "move",         "moveWhen",    "moveInvert",
    "moveSame",  "dimColour"};

bool startsWith(const std::string& text, std::string_view prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, std::string_view suffix)
{
    // The size test has to come first: with a shorter text the subtraction would wrap round and
    // compare would throw for a start past the end.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool oneOf(const std::string& text, std::initializer_list<std::string_view> choices)
{
    return std::find(choices.begin(), choices.end(), text) != choices.end();
}

// A width or height of zero or less counts as no rect, which is how the rules below notice a
// missing one.
bool rectSet(const Element& e)
{
    return e.rect.getWidth() > 0 && e.rect.getHeight() > 0;
}

std::string quotedName(const char* what, const std::string& name)
{
    return std::string(what) + " '" + name + "'";
}

// Visits nothing when the value is not an object, so callers can pass an absent member without
// testing it. The key given to visit is a temporary; a visitor that wants to keep it must copy it.
template <typename Visit> void forEachMember(const juce::var& object, Visit&& visit)
{
    if (auto* dynamic = object.getDynamicObject())
        for (const auto& property : dynamic->getProperties())
            if (! isCommentKey(property.name.toString()))
                visit(property.name.toString().toStdString(), property.value);
}

// Reports nothing itself: most members fall back to the value the element already holds, and
// firstBrokenRule judges the result afterwards. The order matters where one member is the fallback
// of another, as with colour and dimColour or text and textOn.
void readMembers(Element& e, const juce::var& v)
{
    const auto m = [&v](const char* key) -> const juce::var& { return member(v, key); };
    const auto has = [&v](const char* key) { return hasMember(v, key); };

    e.type = textOf(m("type"));
    e.id = textOf(m("id"));
    e.image = textOf(m("image"));
    e.tip = textOf(m("tip"));
    e.shape = textOf(m("shape"));
    e.at = pointOf(m("at"));
    e.rect = rectangleOf(m("rect"), e.rect);
    e.frame = intOf(m("frame"), e.frame);
    e.layer = intOf(m("layer"), e.layer);
    e.bind = textOf(m("bind"));
    e.set = textOf(m("set"));
    e.toggle = textOf(m("toggle"));
    e.action = textOf(m("action"));
    e.meter = textOf(m("meter"));
    e.visibleWhen = textOf(m("visibleWhen"));
    // Guarded by has so that an absent key keeps the element's preset word. A key that is present
    // replaces it even with a wrong word, which the rules can then turn down.
    if (has("drag"))
        e.drag = textOf(m("drag"));
    if (has("mode"))
        e.mode = textOf(m("mode"));
    if (has("dragSpeed"))
        e.dragSpeed = static_cast<float>(numberOf(m("dragSpeed"), e.dragSpeed));
    // The preset range stays unless readPair succeeds. Both ends are narrowed to float, so two
    // numbers that differ only beyond float precision become equal and a meter then fails the rule
    // that the range must rise.
    if (double low = 0, high = 0; readPair(m("range"), low, high))
        e.range = {static_cast<float>(low), static_cast<float>(high)};
    e.smoothMs = numberOf(m("smoothMs"), e.smoothMs);
    for (const auto& light : oneOrMany(m("light")))
        e.lights.push_back(parseLight(light));
    if (has("style"))
        e.style = textOf(m("style"));
    e.size = pointOf(m("size"));
    e.colour = parseColour(m("colour"), e.colour);
    // Falls back to the colour read just above, not to its own preset, so an element with only
    // colour gets the same dimColour. This line must stay below that one.
    e.dimColour = parseColour(m("dimColour"), e.colour);
    // Records that the key was there, since a colour equal to the preset could not be told from a
    // missing one by its value.
    e.hasColour = has("colour");
    e.fontSize = static_cast<float>(numberOf(m("fontSize"), e.fontSize));
    e.ladder = parseColour(m("ladder"), e.ladder);
    e.peakHoldMs = numberOf(m("peakHoldMs"), e.peakHoldMs);
    const auto& channel = m("channel");
    // The word "stereo" becomes -2; anything else goes through intOf with -1 as the fallback. Code
    // that uses channel must treat both negative values as special and not as an index.
    e.channel = channel.isString() && channel.toString() == "stereo" ? -2 : intOf(channel, -1);
    // An imageBy that is not an object leaves both fields untouched. The image names are only
    // collected here; firstBrokenRule looks each of them up later.
    if (const auto& imageBy = m("imageBy"); imageBy.isObject())
    {
        e.imageByValue = textOf(member(imageBy, "value"));
        forEachMember(member(imageBy, "images"),
                      [&e](const std::string& key, const juce::var& image) { e.imageByImages[key] = textOf(image); });
    }
    e.link = textListOf(m("link"));
    // Each part falls back on its own, so a taper giving only "power" keeps the preset unity,
    // floor and skew.
    if (const auto& taper = m("taper"); taper.isObject())
    {
        e.taperPower = numberOf(member(taper, "power"), e.taperPower);
        e.taperUnity = numberOf(member(taper, "unity"), e.taperUnity);
        e.taperFloor = numberOf(member(taper, "floor"), e.taperFloor);
        e.taperSkew = numberOf(member(taper, "skew"), e.taperSkew);
    }
    if (const auto& popup = m("popup"); popup.isObject())
    {
        e.popupImage = textOf(member(popup, "image"));
        e.popupAt = pointOf(member(popup, "at"));
        e.popupHoldMs = numberOf(member(popup, "holdMs"), e.popupHoldMs);
    }
    if (const auto& hint = m("hint"); hint.isObject())
    {
        e.hintKind = textOf(member(hint, "kind"));
        e.hintSides = textListOf(member(hint, "sides"));
    }
    e.showValue = flagOf(m("showValue"), e.showValue);
    e.routeAll = flagOf(m("routeAll"), e.routeAll);
    e.alsoBind = textListOf(m("alsoBind"));
    e.move = textListOf(m("move"));
    e.moveWhen = textOf(m("moveWhen"));
    e.moveInvert = flagOf(m("moveInvert"), e.moveInvert);
    e.moveSame = flagOf(m("moveSame"), e.moveSame);
    e.slot = textOf(m("slot"));
    e.types = textListOf(m("types"));
    // Two levels: group name, then parameter name to number. The names are free, so no key check
    // covers them.
    forEachMember(m("params"),
                  [&e](const std::string& group, const juce::var& values)
                  {
                      // A group that is not an object is passed over without a problem being
                      // recorded.
                      if (! values.isObject())
                          return;
                      // Creates the group before its values are read, so an empty object still
                      // leaves an empty group behind.
                      auto& target = e.params[group];
                      forEachMember(values, [&target](const std::string& name, const juce::var& number)
                                    { target[name] = numberOf(number, 0); });
                  });
    e.value = static_cast<float>(numberOf(m("value"), e.value));
    // Tells a value of the preset size that was written out from one that was left out;
    // hasAltValue does the same for altValue.
    e.hasValue = has("value");
    e.invert = flagOf(m("invert"), e.invert);
    e.altValue = static_cast<float>(numberOf(m("altValue"), e.altValue));
    e.hasAltValue = has("altValue");
    if (has("orientation"))
        e.orientation = textOf(m("orientation"));
    if (has("from"))
        e.from = textOf(m("from"));
    e.list = textOf(m("list"));
    e.piece = textOf(m("piece"));
    e.loadedImage = textOf(m("loadedImage"));
    e.cursorColour = parseColour(m("cursorColour"), e.cursorColour);
    e.labelAt = pointOf(m("labelAt"));
    e.columns = intListOf(m("columns"));
    e.rowHeight = intOf(m("rowHeight"), e.rowHeight);
    e.source = textOf(m("source"));
    e.placeholder = textOf(m("placeholder"));
    e.text = textOf(m("text"));
    // Only a missing textOn takes over text. One written as "" is not void and stays empty, so the
    // two cases differ. Needs e.text to be read already.
    e.textOn = m("textOn").isVoid() ? e.text : textOf(m("textOn"));
    e.height = intOf(m("height"), e.height);
    e.textOffset = pointOf(m("textOffset"));
}

// The first rule the element breaks, in the order the rules are checked; nothing when it passes. A repeater
// that names a known list passes at once.
std::optional<std::string> firstBrokenRule(const ParseContext& context, const Element& e, bool insideTemplate)
{
    const auto unknownImage = [](const std::string& name) { return quotedName("unknown image", name); };
    // A bar meter is let off the image check further down and has to give a size instead.
    const bool barMeter = e.type == "meter" && e.style == "bar";

    // Comes first because the rules that follow pick their cases by type name.
    if (skinElementTypes().count(e.type) == 0)
        return quotedName("unknown type", e.type);
    // The empty word is in the list because an element without a hint has no kind.
    if (! oneOf(e.hintKind, {"", "popup", "pointer", "none"}))
        return "hint kind is popup, pointer or none";
    for (const auto& side : e.hintSides)
        if (! oneOf(side, {"below", "above", "right", "left", "over", "at"}))
            return "a hint side is below, above, right, left, over or at";
    // A repeater leaves here either way, so the image, condition and action rules below do not
    // apply to it; the hint rules above do. The elements of its template are judged one by one
    // when parseElement reaches them.
    if (e.type == "repeat")
    {
        if (insideTemplate)
            return "repeaters do not nest";
        if (skinRepeaterLists().count(e.list) == 0)
            return quotedName("unknown list", e.list);
        return std::nullopt;
    }
    // A button with text and no image is held to a rect in place of an image. Once it names an
    // image, the image must be known, whether or not it has text too.
    const bool textButton = e.type == "button" && e.image.empty() && ! e.text.empty();
    if (textButton)
    {
        if (! rectSet(e))
            return "a text button needs rect";
    }
    else if (! oneOf(e.type, {"hitbox", "veil", "filebrowser", "text", "value", "dragsource"}) && ! barMeter &&
             ! context.knownImage(e.image))
        return unknownImage(e.image);
    // Text was let off the general image check, so its image is optional: an empty name passes, a
    // name that is given must be declared.
    if (e.type == "text" && ! e.image.empty() && ! context.knownImage(e.image))
        return quotedName("unknown font image", e.image);
    if (e.type == "veil" && ! rectSet(e))
        return "veil needs rect";
    if (e.type == "value" && (! rectSet(e) || e.bind.empty()))
        return "a value box needs rect and bind";
    if (e.type == "filebrowser" && (! rectSet(e) || e.columns.empty() || e.rowHeight <= 0))
        return "a file browser needs rect, columns and rowHeight";
    // Only the "asset:" prefix is tested; the node, number and asset named in the message are not
    // looked at here.
    if (e.type == "text" &&
        (! rectSet(e) || (skinTextSources().count(e.source) == 0 && ! startsWith(e.source, "asset:"))))
        return "a text element needs rect and source groove, hihatCC, pedalPosition, tempo, version or "
               "asset:<node>.<n>.<asset>";
    if (e.type == "dropzone" && (! rectSet(e) || e.piece.empty()))
        return "a drop zone needs rect and piece";
    // Optional, so an empty name passes; popupImage below is handled the same way.
    if (! e.loadedImage.empty() && ! context.knownImage(e.loadedImage))
        return unknownImage(e.loadedImage);
    if (! e.popupImage.empty() && ! context.knownImage(e.popupImage))
        return unknownImage(e.popupImage);
    // Unlike the two optional images above, an empty name gets no exemption here: each entry of
    // the map is looked up.
    for (const auto& [value, image] : e.imageByImages)
        if (! context.knownImage(image))
            return unknownImage(image);
    if (e.type == "meter" && ! oneOf(e.style, {"strip", "bar"}))
        return "style is strip or bar";
    if (barMeter && (e.size.x <= 0 || e.size.y <= 0))
        return "a bar meter needs size";
    if (e.type == "menu")
    {
        // "piece:" has 6 characters and ".variants" has 9, so a length above 15 demands at least
        // one character of id between them: "piece:.variants" is refused and "piece:a.variants"
        // passes.
        const bool variants = e.list.size() > 15 && startsWith(e.list, "piece:") && endsWith(e.list, ".variants");
        if (! variants && ! oneOf(e.list, {"outputs", "effects", "notes", "mapPresets"}))
            return "menu lists piece:<id>.variants, outputs, effects, notes or mapPresets";
        if (e.list == "notes" && ! startsWith(e.bind, "map:"))
            return "a notes menu binds map:<trigger>.<slot>";
        // Only the presence of a dot is tested, not that a node and a number stand on either side
        // of it.
        if (e.list == "effects" && e.slot.find('.') == std::string::npos)
            return "an effects menu needs slot <node>.<n>";
        if (e.list == "outputs" && e.bind.empty())
            return "an outputs menu needs bind";
    }
    if (! conditionWellFormed(e.visibleWhen))
        return "visibleWhen needs == or !=";
    // An empty set means the element sets nothing; anything else has to be readable by parseSet.
    if (! e.set.empty() && ! parseSet(e.set))
        return "set needs ui.<name>=<value>";
    // The drag word is judged for filmstrips alone; other types may carry any word there without
    // being rejected.
    if (e.type == "filmstrip")
    {
        if (e.bind.empty())
            return "filmstrip needs bind";
        if (! oneOf(e.drag, {"vertical", "horizontal", "rotary"}))
            return "drag is vertical, horizontal or rotary";
    }
    if (e.type == "meter")
    {
        if (e.meter.empty())
            return "meter needs a meter name";
        if (! oneOf(e.mode, {"peak", "rms", "reduction"}))
            return "mode is peak, rms or reduction";
        // Written as a negated less-than so that a NaN at either end is refused along with equal
        // or falling ends; low >= high would let NaN through.
        if (! (e.range.low < e.range.high))
            return "range must rise";
    }
    if (e.type == "hitbox" && ! rectSet(e))
        return "hitbox needs rect";
    if (e.type == "dragsource" && (! rectSet(e) || e.source != "groove"))
        return "a drag source needs rect and source groove";
    // A shape is refused on any type but a hitbox, even when the word itself is valid.
    if (! e.shape.empty() && (e.type != "hitbox" || ! oneOf(e.shape, {"rect", "ellipse"})))
        return R"(shape is "rect" or "ellipse", on a hitbox)";
    // One of the four is enough. Without any of them a click would have nothing to act on.
    if ((e.type == "hitbox" || e.type == "button") && e.bind.empty() && e.set.empty() && e.toggle.empty() &&
        e.action.empty())
        return "needs bind, set, toggle or action";
    return std::nullopt;
}

// Called only for a repeater that has passed the rules. A child that breaks a rule is missing from
// children, but the repeater itself stays accepted.
void readRepeater(ParseContext& context, Element& e, const juce::var& v, const std::string& path)
{
    e.x = intListOf(member(v, "x"));
    e.pitch = pointOf(member(v, "pitch"));
    forEachMember(member(v, "overrides"),
                  [&e](const std::string& id, const juce::var& point) { e.overrides[id] = pointOf(point); });
    // Passing true makes firstBrokenRule refuse a repeater in here, so the recursion goes one
    // level deep at most. A child's path reads like "<path>.template[0]".
    e.children = parseElements(context, member(v, "template"), path + ".template", true);
}
} // namespace

void ParseContext::problem(const std::string& path, const std::string& message)
{
    skin.errors.push_back(path + ": " + message);
}

bool ParseContext::knownImage(const std::string& name) const
{
    return skin.images.count(name) != 0;
}

// The comparison is exact, so "Rect" is unknown where "rect" is allowed. Each unknown key gives
// its own problem, filed under the path of the object that holds it. A value that is not an object
// gives none.
void checkKeys(ParseContext& context, const juce::var& value, std::initializer_list<std::string_view> allowed,
               const std::string& path)
{
    forEachMember(value,
                  [&](const std::string& key, const juce::var&)
                  {
                      if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
                          context.problem(path, quotedName("unknown key", key));
                  });
}

// Both "pieces" and "piece" may be given: the single one is added at the end, so pieces a and b
// with piece c become a, b, c.
Light parseLight(const juce::var& value)
{
    Light light;
    light.pieces = textListOf(member(value, "pieces"));
    if (hasMember(value, "piece"))
        light.pieces.push_back(textOf(member(value, "piece")));
    light.articulations = textListOf(member(value, "articulations"));
    light.frame = intOf(member(value, "frame"), light.frame);
    light.holdMs = numberOf(member(value, "holdMs"), light.holdMs);
    light.byVelocity = flagOf(member(value, "byVelocity"), light.byVelocity);
    return light;
}

std::vector<Element> parseElements(ParseContext& context, const juce::var& value, const std::string& prefix,
                                   bool insideTemplate)
{
    std::vector<Element> elements;
    const auto* items = value.getArray();
    if (items == nullptr)
        return elements;
    // The index in the path is the position in the JSON array, not in the result, so it still
    // points at the right item after an earlier one was rejected.
    for (int i = 0; i < items->size(); ++i)
    {
        // A fresh element each round, so nothing read from a rejected item can leak into the next
        // one.
        Element element;
        if (parseElement(context, items->getReference(i), prefix + "[" + std::to_string(i) + "]", insideTemplate,
                         element))
            elements.push_back(std::move(element));
    }
    return elements;
}

bool parseElement(ParseContext& context, const juce::var& value, const std::string& path, bool insideTemplate,
                  Element& element)
{
    // Keys are checked before the rules, so misspelt ones are reported even when the element is
    // then rejected, often because of that very misspelling.
    checkKeys(context, value, elementKeys, path);
    // Covers a single light as well as a list; the problems of all lights of an element share the
    // one path ending in ".light".
    for (const auto& light : oneOrMany(member(value, "light")))
        checkKeys(context, light, {"pieces", "piece", "articulations", "frame", "holdMs", "byVelocity"},
                  path + ".light");
    checkKeys(context, member(value, "popup"), {"image", "at", "holdMs"}, path + ".popup");
    checkKeys(context, member(value, "hint"), {"kind", "sides"}, path + ".hint");
    checkKeys(context, member(value, "taper"), {"power", "unity", "floor", "skew"}, path + ".taper");
    checkKeys(context, member(value, "imageBy"), {"value", "images"}, path + ".imageBy");

    readMembers(element, value);

    // By now the element is already filled, so after a false return the caller has to drop it, as
    // parseElements does.
    if (const auto broken = firstBrokenRule(context, element, insideTemplate))
    {
        context.problem(path, *broken);
        return false;
    }
    // Done last, so the template of a rejected repeater is never read and adds no problems of its
    // own.
    if (element.type == "repeat")
        readRepeater(context, element, value, path);
    return true;
}
} // namespace halvek::drums::skin
