/*
 * Keeps the user's trims, velocity curves, mic settings and stage positions as two JSON texts in
 * the plug-in state, and answers lookups from a parsed copy, `values`. A control's text address is
 * resolved against a kit first; value and setValue then route it to the typed getters and setters.
 * A setter edits a copy of `values` and passes it to store, which writes only the state fields;
 * their change hooks call reload, and that refreshes `values`. Entries keyed by id win over older
 * ones keyed by position ("@3") or curve name. Older parameters are converted to the same text by
 * the free function at the end.
 */
#include "mixer/Tweaks.h"

#include "kits/KitModel.h"
#include "platform/JsonGuard.h"
#include "platform/TreeIO.h"
#include "state/PluginState.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace halvek::drums
{
namespace
{
// Return sizes from older sessions sit among the trims under this prefix until returnSizes has
// read them and dropReturnSizes removes them.
constexpr std::string_view returnSizePrefix = "returnSize@";

juce::var number(float value)
{
    return platform::floatAsDouble(value);
}

juce::var curveObject(const CurveTweak& curve)
{
    auto* object = new juce::DynamicObject();
    object->setProperty("amount", curve.amount);
    object->setProperty("on", curve.on);
    return juce::var(object);
}

// A property that is absent keeps the default of CurveTweak, so a partial object is still usable.
CurveTweak readCurve(const juce::var& v)
{
    CurveTweak curve;
    if (v.hasProperty("amount"))
        curve.amount = (int)v["amount"];
    if (v.hasProperty("on"))
        curve.on = (bool)v["on"];
    return curve;
}

// The number that fills the whole gap between prefix and suffix: "trigger12Trim" with "trigger"
// and "Trim" gives 12. "trigger1xTrim" gives none, and so does a number too large for an int.
std::optional<int> numberBetween(const std::string& id, std::string_view prefix, std::string_view suffix)
{
    // The strict size test asks for at least one character in the gap, so prefix and suffix cannot
    // overlap in a short id and `first` stays before `last`.
    if (id.size() <= prefix.size() + suffix.size() || id.compare(0, prefix.size(), prefix) != 0 ||
        id.compare(id.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    const char* first = id.data() + prefix.size();
    const char* last = id.data() + id.size() - suffix.size();
    int n = 0;
    const auto r = std::from_chars(first, last, n);
    if (r.ec != std::errc() || r.ptr != last)
        return std::nullopt;
    return n;
}

bool isReturnSizeKey(const std::string& key)
{
    return key.size() > returnSizePrefix.size() && key.compare(0, returnSizePrefix.size(), returnSizePrefix) == 0;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Nearest multiple of the step, halves away from zero.
float roundedTo(float value, double step)
{
    // With step 0.1, 3.14 becomes 31.4, then 31, then 3.1. The arithmetic stays in double and is
    // narrowed once at the end.
    return (float)(std::round((double)value / step) * step);
}
} // namespace

// Two forms exist. "setting:curve07" and "setting:curve07On" name a curve by key and need no kit;
// "prefix:item.control" is looked up in the kit. A text that fits neither, or names something the
// kit lacks, comes back with `valid` unset, which value and setValue test first.
TweakAddress parseTweakAddress(const KitModel* kit, std::string_view text)
{
    TweakAddress address;
    constexpr std::string_view setting = "setting:curve";
    // "setting:curve" is 13 characters long, so the two digits are at 13 and 14; the size test
    // comes first to keep both reads in range.
    if (text.size() > 14 && text.substr(0, setting.size()) == setting && isDigit(text[13]) && isDigit(text[14]))
    {
        const int nn = (text[13] - '0') * 10 + (text[14] - '0');
        // Only 00 to 19 are curve numbers, the same limit migrateLegacyTweakParams applies.
        if (nn >= 20)
            return address;
        if (text.size() == 15)
            address.kind = TweakKind::curve;
        else if (text.size() == 17 && text.substr(15) == "On")
            address.kind = TweakKind::curveOn;
        else
            return address;
        // The number loses its leading zero: "setting:curve07" becomes key "x_7", the spelling the
        // migration writes too.
        address.key = "x_" + std::to_string(nn);
        address.valid = true;
        return address;
    }

    // Splitting at the first colon and the last dot leaves inner dots in the item:
    // "stem:snare.top.delay" gives prefix "stem", item "snare.top" and control "delay".
    const auto c = text.find(':');
    const auto d = text.rfind('.');
    if (c == std::string_view::npos || d == std::string_view::npos || d < c || kit == nullptr)
        return address;
    const auto prefix = text.substr(0, c);
    const std::string item(text.substr(c + 1, d - c - 1));
    const auto control = text.substr(d + 1);

    if (prefix == "trigger" && control == "trim")
    {
        address.index = kit->triggerIndex(item);
        address.kind = TweakKind::trim;
        address.valid = address.index >= 0;
    }
    else if (prefix == "stem" && (control == "volume" || control == "invert" || control == "delay"))
    {
        // The first dot ends the piece name, so a stem id may hold dots itself but a piece name
        // used here may not.
        const auto dot = item.find('.');
        if (dot == std::string::npos)
            return address;
        const int piece = indexByName(*kit, item.substr(0, dot));
        if (piece < 0)
            return address;
        const auto stemId = item.substr(dot + 1);
        const auto& stems = kit->pieces[(size_t)piece].stems;
        for (int j = 0; j < (int)stems.size(); ++j)
            if (stems[(size_t)j].id == stemId)
            {
                address.index = piece;
                address.stem = j;
                address.kind = control == "volume"   ? TweakKind::stemVolume
                               : control == "invert" ? TweakKind::stemInvert
                                                     : TweakKind::stemDelay;
                address.valid = true;
                break;
            }
    }
    else if (prefix == "piece" && (control == "curve" || control == "curveOn"))
    {
        address.index = indexByName(*kit, item);
        address.kind = control == "curve" ? TweakKind::curve : TweakKind::curveOn;
        address.valid = address.index >= 0;
    }
    return address;
}

// The hooks go in before the first reload because its migration branch leaves `values` to be
// filled by them. They capture `this`, so the object has to stay at its address while the state
// can call them.
Tweaks::Tweaks(PluginState& s) : state(s)
{
    auto changed = [this](const juce::String&)
    {
        // reload returns false when it only rewrote the fields; the owner is then told by the
        // re-read those writes cause, not by this outer call.
        if (reload() && onChanged)
            onChanged();
    };
    state.tweaks.onChange = changed;
    state.curves.onChange = changed;
    reload();
}

juce::String Tweaks::toJson(const TweaksData& data)
{
    // Nothing set gives an empty text rather than a JSON object of empty groups, so an untouched
    // session stores nothing. A new member of TweaksData must be added to this test, or it would
    // be lost when it is the only one set.
    if (data.trims.empty() && data.curves.empty() && data.stems.empty() && data.stage.empty() && ! data.stagePanOff)
        return {};
    // The bare pointers here and below are reference counted once a juce::var wraps them; each
    // group gets its var when it is attached to the root.
    auto* trims = new juce::DynamicObject();
    for (const auto& [key, db] : data.trims)
        trims->setProperty(juce::String(key), number(db));
    auto* curves = new juce::DynamicObject();
    for (const auto& [key, curve] : data.curves)
        curves->setProperty(juce::String(key), curveObject(curve));
    auto* stems = new juce::DynamicObject();
    for (const auto& [key, stem] : data.stems)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty("level", number(stem.level));
        object->setProperty("invert", stem.invert);
        object->setProperty("delay", number(stem.delay));
        stems->setProperty(juce::String(key), juce::var(object));
    }
    auto* stage = new juce::DynamicObject();
    for (const auto& [key, xy] : data.stage)
        stage->setProperty(juce::String(key), juce::Array<juce::var>{number(xy.first), number(xy.second)});

    auto* root = new juce::DynamicObject();
    juce::var out(root);
    root->setProperty("trims", juce::var(trims));
    root->setProperty("curves", juce::var(curves));
    root->setProperty("stems", juce::var(stems));
    root->setProperty("stage", juce::var(stage));
    // Written only when true; fromJson reads a missing property as false, so both states survive
    // the round trip.
    if (data.stagePanOff)
        root->setProperty("stagePanOff", true);
    return juce::JSON::toString(out, true, 15);
}

// Text that is not a JSON object gives empty data, and a missing group leaves its map empty.
// Values are taken as stored; the ranges are applied by the setters.
TweaksData Tweaks::fromJson(const juce::String& text)
{
    TweaksData data;
    const auto parsed = platform::readJson(text);
    if (parsed.getDynamicObject() == nullptr)
        return data;
    if (auto* trims = parsed["trims"].getDynamicObject())
        for (const auto& p : trims->getProperties())
            data.trims[p.name.toString().toStdString()] = (float)(double)p.value;
    if (auto* curves = parsed["curves"].getDynamicObject())
        for (const auto& p : curves->getProperties())
            data.curves[p.name.toString().toStdString()] = readCurve(p.value);
    if (auto* stems = parsed["stems"].getDynamicObject())
    {
        for (const auto& p : stems->getProperties())
        {
            StemTweak stem;
            if (p.value.hasProperty("level"))
                stem.level = (float)(double)p.value["level"];
            if (p.value.hasProperty("invert"))
                stem.invert = (bool)p.value["invert"];
            if (p.value.hasProperty("delay"))
                stem.delay = (float)(double)p.value["delay"];
            data.stems[p.name.toString().toStdString()] = stem;
        }
    }
    if (auto* stage = parsed["stage"].getDynamicObject())
        for (const auto& p : stage->getProperties())
            if (const auto* xy = p.value.getArray(); xy != nullptr && xy->size() == 2)
                data.stage[p.name.toString().toStdString()] = {(float)(double)(*xy)[0], (float)(double)(*xy)[1]};
    data.stagePanOff = (bool)parsed["stagePanOff"];
    return data;
}

// The curves field holds the key-to-curve map directly at the root, without the "curves" wrapper
// toJson puts around it. As there, an empty map gives an empty text.
juce::String Tweaks::curvesToJson(const std::map<std::string, CurveTweak>& curves)
{
    if (curves.empty())
        return {};
    auto* root = new juce::DynamicObject();
    juce::var out(root);
    for (const auto& [key, curve] : curves)
        root->setProperty(juce::String(key), curveObject(curve));
    return juce::JSON::toString(out, true, 15);
}

std::map<std::string, CurveTweak> Tweaks::curvesFromJson(const juce::String& text)
{
    std::map<std::string, CurveTweak> curves;
    const auto parsed = platform::readJson(text);
    if (auto* object = parsed.getDynamicObject())
        for (const auto& p : object->getProperties())
            curves[p.name.toString().toStdString()] = readCurve(p.value);
    return curves;
}

// Rebuilds `values` from both state fields. Returns true when it replaced them itself, false when
// it converted an older text and left the reading to the hooks.
bool Tweaks::reload()
{
    auto data = fromJson(state.tweaks.get());
    if (! data.curves.empty())
    {
        // An older text kept the curves inside the tweaks: move them to their own field (unless it already has
        // some), then rewrite the tweaks without them. Both writes re-read through the field hooks.
        State::ScopedQuiet quiet(state); // a change of form, not an edit
        // Curves already in their own field win and the ones inside the tweaks are discarded. This
        // write precedes the one below so that the re-read after the tweaks change finds the
        // curves in place.
        if (state.curves.get().isEmpty())
            state.curves.set(curvesToJson(data.curves), {});
        data.curves.clear();
        state.tweaks.set(toJson(data), {});
        return false;
    }
    // From here the tweaks text held no curves, so the separate field is their only source.
    data.curves = curvesFromJson(state.curves.get());
    values = std::move(data);
    return true;
}

// Splits the data over the two fields. It does not touch `values`: a write reaches them through
// the hooks and reload. For that reason callers pass an edited copy, since the first write can
// replace `values` while `data` is still needed for the second.
void Tweaks::store(const TweaksData& data, const juce::String& description)
{
    auto plain = data;
    plain.curves.clear();
    const auto t = toJson(plain);
    // Comparing the texts first keeps an edit that changes nothing from writing the field, and a
    // trim edit from rewriting the curves.
    if (t != state.tweaks.get())
        state.tweaks.set(t, description);
    const auto c = curvesToJson(data.curves);
    if (c != state.curves.get())
        state.curves.set(c, description);
}

// The indexes are not checked here; callers test them with hasStem or loop within the kit's sizes.
std::string Tweaks::micKey(const KitModel& kit, int piece, int stem)
{
    const auto& p = kit.pieces[(size_t)piece];
    return p.id + "." + p.stems[(size_t)stem].id;
}

// The positional key an older session used for a piece's overhead or room mic: "@2.oh" for piece
// index 2. That session had one value per piece and bus, so only the first stem on the bus
// inherits it. With stems on other, "oh" and "oh", stem 1 gets the key and stem 2 gets none.
std::optional<std::string> Tweaks::legacyMicKey(const KitModel& kit, int piece, int stem)
{
    if (piece < 0 || piece >= (int)kit.pieces.size())
        return std::nullopt;
    const auto& stems = kit.pieces[(size_t)piece].stems;
    if (stem < 0 || stem >= (int)stems.size())
        return std::nullopt;
    auto busId = [&](int j) -> std::string
    {
        const int b = stems[(size_t)j].bus;
        // A stem without a valid bus yields an empty id, which fails the test for "oh" and "room"
        // below.
        return b >= 0 && b < (int)kit.buses.size() ? kit.buses[(size_t)b].id : std::string();
    };
    const auto bus = busId(stem);
    if (bus != "oh" && bus != "room")
        return std::nullopt;
    for (int j = 0; j < stem; ++j)
        if (busId(j) == bus)
            return std::nullopt;
    return "@" + std::to_string(piece) + "." + bus;
}

bool Tweaks::hasStem(const KitModel& kit, int piece, int stem)
{
    return piece >= 0 && piece < (int)kit.pieces.size() && stem >= 0 &&
           stem < (int)kit.pieces[(size_t)piece].stems.size();
}

// The trigger's own id is tried first, then its slot as "@3", the form the migration writes; with
// neither the trim is 0 dB.
float Tweaks::trimFor(const KitTrigger& trigger) const
{
    if (const auto it = values.trims.find(trigger.id); it != values.trims.end())
        return it->second;
    if (const auto it = values.trims.find("@" + std::to_string(trigger.slot)); it != values.trims.end())
        return it->second;
    return 0.0f;
}

// The first entry found is used whole: one under the mic's own key hides the positional one, and
// their fields are not merged.
StemTweak Tweaks::micTweak(const KitModel& kit, int piece, int stem) const
{
    if (! hasStem(kit, piece, stem))
        return {};
    if (const auto it = values.stems.find(micKey(kit, piece, stem)); it != values.stems.end())
        return it->second;
    if (const auto legacy = legacyMicKey(kit, piece, stem))
        if (const auto it = values.stems.find(*legacy); it != values.stems.end())
            return it->second;
    return {};
}

// With a level getter set, levels live outside the tweaks: the stored level is ignored and a mic
// the getter has no value for reads 0. Polarity and delay still come from the tweaks.
StemTweak Tweaks::micTweakWithLevel(const KitModel& kit, int piece, int stem) const
{
    auto tweak = micTweak(kit, piece, stem);
    if (micLevelGetter && hasStem(kit, piece, stem))
        tweak.level = micLevelGetter(micKey(kit, piece, stem)).value_or(0.0f);
    return tweak;
}

void Tweaks::setTrim(const KitTrigger& trigger, float db)
{
    auto copy = values;
    // The slot entry must go even when the new trim is 0. Otherwise, with "@3" holding 2 dB,
    // erasing the id entry would let trimFor fall back to 2 instead of 0.
    copy.trims.erase("@" + std::to_string(trigger.slot));
    const float t = std::clamp(db, -12.0f, 12.0f);
    if (t != 0.0f)
        copy.trims[trigger.id] = t;
    else
        copy.trims.erase(trigger.id);
    store(copy, "Articulation trim");
}

// Stores a mic's whole tweak. With a level setter set, the level goes there and the tweaks keep
// only polarity and delay.
void Tweaks::setStem(const KitModel& kit, int piece, int stem, StemTweak tweak, const juce::String& description)
{
    if (! hasStem(kit, piece, stem))
        return;
    const auto key = micKey(kit, piece, stem);
    if (micLevelSetter)
    {
        const auto now = micTweakWithLevel(kit, piece, stem);
        if (tweak.level != now.level)
            micLevelSetter(key, std::clamp(tweak.level, -60.0f, 12.0f), description);
        // A change of level alone ends here, so the tweaks text is not rewritten for it.
        if (tweak.invert == now.invert && tweak.delay == now.delay)
            return;
        // The level now belongs to the setter's side; a second copy in the tweaks would be picked
        // up by takeMicLevels later.
        tweak.level = 0.0f;
    }
    auto copy = values;
    // The positional entry is retired as the mic gets its own key; left behind, it would show
    // again once a default tweak erases that key.
    if (const auto legacy = legacyMicKey(kit, piece, stem))
        copy.stems.erase(*legacy);
    tweak.level = std::clamp(tweak.level, -60.0f, 12.0f);
    tweak.delay = std::clamp(tweak.delay, 0.0f, 10.0f);
    if (tweak == StemTweak{})
        copy.stems.erase(key);
    else
        copy.stems[key] = tweak;
    store(copy, description);
}

// The piece's own entry comes first, then the one under its velocity curve's name, then the
// default. An entry equal to the default still counts, so a piece can be reset while the shared
// name holds another curve.
CurveTweak Tweaks::curveOfPiece(const KitModel& kit, int piece) const
{
    if (piece < 0 || piece >= (int)kit.pieces.size())
        return {};
    const auto& p = kit.pieces[(size_t)piece];
    if (const auto it = values.curves.find(p.id); it != values.curves.end())
        return it->second;
    if (const auto it = values.curves.find(p.velocityCurve); it != values.curves.end())
        return it->second;
    return {};
}

// Several pieces may share a curve name and hold different curves; the first such piece in kit
// order answers for the name. The entry under the name itself is read only when no piece uses it.
CurveTweak Tweaks::curveFor(const KitModel& kit, const std::string& key) const
{
    for (int i = 0; i < (int)kit.pieces.size(); ++i)
        if (kit.pieces[(size_t)i].velocityCurve == key)
            return curveOfPiece(kit, i);
    const auto it = values.curves.find(key);
    return it != values.curves.end() ? it->second : CurveTweak{};
}

void Tweaks::setCurve(const KitModel& kit, const std::string& key, CurveTweak curve)
{
    auto copy = values;
    // Erased before the loop, not after: if a piece's id equals the key, the loop has to be able
    // to write that entry again.
    copy.curves.erase(key);
    curve.amount = std::clamp(curve.amount, -50, 50);
    bool matched = false;
    for (const auto& piece : kit.pieces)
        if (piece.velocityCurve == key)
        {
            copy.curves[piece.id] = curve;
            matched = true;
        }
    // With no piece using the name in this kit, the curve is kept under the name, where curveFor
    // looks for it.
    if (! matched)
        copy.curves[key] = curve;
    store(copy, "Velocity curve");
}

// Gives each piece its own entry with the new amount and the on state it had, found through
// curveOfPiece, so a state inherited from a curve name is carried over. One store covers all
// pieces.
void Tweaks::setAllCurveAmounts(const KitModel& kit, int amount)
{
    auto copy = values;
    const int a = std::clamp(amount, -50, 50);
    for (int i = 0; i < (int)kit.pieces.size(); ++i)
        copy.curves[kit.pieces[(size_t)i].id] = CurveTweak{a, curveOfPiece(kit, i).on};
    store(copy, "Velocity curves");
}

// Everything is reported as a float: switches as 0 or 1, amounts and levels as their number. An
// invalid address or an index outside the kit reads as the default.
float Tweaks::value(const KitModel& kit, const TweakAddress& a) const
{
    if (! a.valid)
        return 0.0f;
    switch (a.kind)
    {
    case TweakKind::trim:
        return a.index >= 0 && a.index < (int)kit.triggers.size() ? trimFor(kit.triggers[(size_t)a.index]) : 0.0f;
    case TweakKind::curve:
    case TweakKind::curveOn:
    {
        // Index -1 marks an address by curve key ("setting:curve07"); other indexes name a piece.
        const auto curve = a.index == -1 ? curveFor(kit, a.key) : curveOfPiece(kit, a.index);
        return a.kind == TweakKind::curveOn ? (curve.on ? 1.0f : 0.0f) : (float)curve.amount;
    }
    case TweakKind::stemVolume:
        return micTweakWithLevel(kit, a.index, a.stem).level;
    case TweakKind::stemInvert:
        return micTweakWithLevel(kit, a.index, a.stem).invert ? 1.0f : 0.0f;
    case TweakKind::stemDelay:
        return micTweakWithLevel(kit, a.index, a.stem).delay;
    }
    return 0.0f;
}

void Tweaks::setValue(const KitModel& kit, const TweakAddress& a, float x)
{
    // NaN has to stop here: it passes through std::clamp unchanged, and converting it to int below
    // would be undefined.
    if (! a.valid || std::isnan(x))
        return;
    switch (a.kind)
    {
    case TweakKind::trim:
        if (a.index >= 0 && a.index < (int)kit.triggers.size())
            setTrim(kit.triggers[(size_t)a.index], roundedTo(x, 0.1));
        return;
    case TweakKind::curve:
    case TweakKind::curveOn:
    {
        auto curve = a.index == -1 ? curveFor(kit, a.key) : curveOfPiece(kit, a.index);
        if (a.kind == TweakKind::curveOn)
            curve.on = x > 0.5f;
        else
        {
            // The wide clamp only makes the conversion to int defined for huge or infinite input.
            // The real range of -50 to 50 is applied when the curve is stored.
            const int v = (int)std::clamp(std::round((double)x), -1.0e6, 1.0e6);
            // An amount that rounds to the present one changes nothing, so it does not switch the
            // curve on either: 20.3 on a curve of 20 that is off leaves it off.
            if (v == curve.amount)
                return;
            curve.amount = v;
            curve.on = true;
        }
        if (a.index == -1)
        {
            setCurve(kit, a.key, curve);
        }
        else if (a.index >= 0 && a.index < (int)kit.pieces.size())
        {
            // Unlike setCurve, which writes to each piece sharing the name, this changes the one
            // addressed piece and leaves the others as they are.
            auto copy = values;
            copy.curves[kit.pieces[(size_t)a.index].id] = CurveTweak{std::clamp(curve.amount, -50, 50), curve.on};
            store(copy, "Velocity curve");
        }
        return;
    }
    case TweakKind::stemVolume:
    case TweakKind::stemInvert:
    case TweakKind::stemDelay:
    {
        // Starting from the present tweak, level getter included, leaves the other two fields
        // equal to what setStem compares with; a delay edit thus does not call the level setter.
        auto tweak = micTweakWithLevel(kit, a.index, a.stem);
        juce::String description;
        if (a.kind == TweakKind::stemVolume)
        {
            tweak.level = roundedTo(x, 0.1);
            description = "Mic level";
        }
        else if (a.kind == TweakKind::stemInvert)
        {
            tweak.invert = x > 0.5f;
            description = "Mic polarity";
        }
        else
        {
            tweak.delay = roundedTo(x, 0.01);
            description = "Mic delay";
        }
        setStem(kit, a.index, a.stem, tweak, description);
        return;
    }
    }
}

// Moves the non-zero mic levels of this kit's stems out of the tweaks and returns them by mic key.
// A positional "@1.oh" of -6 dB comes back as -6 under the stem's own key. Polarity and delay
// stay, and entries that match no stem of the kit are left alone.
std::map<std::string, float> Tweaks::takeMicLevels(const KitModel& kit)
{
    std::map<std::string, float> taken;
    auto copy = values;
    for (int g = 0; g < (int)kit.pieces.size(); ++g)
    {
        for (int k = 0; k < (int)kit.pieces[(size_t)g].stems.size(); ++k)
        {
            const auto key = micKey(kit, g, k);
            const auto legacy = legacyMicKey(kit, g, k);
            auto found = copy.stems.find(key);
            if (found == copy.stems.end() && legacy)
                found = copy.stems.find(*legacy);
            if (found == copy.stems.end() || found->second.level == 0.0f)
                continue;
            // Copied because the erases below can remove the very entry `found` points to.
            const auto tweak = found->second;
            taken[key] = tweak.level;
            if (legacy)
                copy.stems.erase(*legacy);
            // What remains is rewritten under the mic's own key with level 0, even if it was found
            // under the positional one; an entry with nothing left is removed.
            if (tweak.invert || tweak.delay != 0.0f)
                copy.stems[key] = StemTweak{0.0f, tweak.invert, tweak.delay};
            else
                copy.stems.erase(key);
        }
    }
    if (! taken.empty())
    {
        // Moving the levels is a change of form, like the one in reload, so it is stored quietly
        // and without a description.
        State::ScopedQuiet quiet(state);
        store(copy, {});
    }
    return taken;
}

// Sizes by 0-based return index: "returnSize@2" gives index 2. A key with no number after the
// prefix is passed over.
std::map<int, float> Tweaks::returnSizes() const
{
    std::map<int, float> sizes;
    for (const auto& [key, value] : values.trims)
    {
        if (! isReturnSizeKey(key))
            continue;
        int index = 0;
        const auto r = std::from_chars(key.data() + returnSizePrefix.size(), key.data() + key.size(), index);
        if (r.ec == std::errc())
            sizes[index] = value;
    }
    return sizes;
}

void Tweaks::dropReturnSizes()
{
    auto copy = values;
    std::erase_if(copy.trims, [](const auto& entry) { return isReturnSizeKey(entry.first); });
    store(copy, {});
}

// Takes the older per-control parameters out of `params` and returns the tweaks text with their
// values added. Parameters it does not recognise stay in the tree. The curves are left inside the
// returned text; reload moves them to their own field.
juce::String migrateLegacyTweakParams(juce::ValueTree& params, const juce::String& tweaksText)
{
    auto data = Tweaks::fromJson(tweaksText);
    // Backwards, because removing a child shifts the ones after it and a forward loop would skip
    // some.
    for (int i = params.getNumChildren() - 1; i >= 0; --i)
    {
        const auto child = params.getChild(i);
        const auto id = child.getProperty("id").toString().toStdString();
        const auto value = (float)(double)child.getProperty("value");
        bool remove = true;
        if (const auto n = numberBetween(id, "trigger", "Trim"))
        {
            // Older ids count from 1 and the keys from 0: "trigger5Trim" becomes "@4". A value of
            // 0 is not added, but its parameter is still removed.
            if (value != 0.0f)
                data.trims["@" + std::to_string(*n - 1)] = value;
        }
        else if (id.size() > 6 && id.compare(0, 5, "curve") == 0 && std::isdigit((unsigned char)id[5]) &&
                 std::isdigit((unsigned char)id[6]))
        {
            const int nn = (id[5] - '0') * 10 + (id[6] - '0');
            if (nn >= 20)
            {
                remove = false;
            }
            else
            {
                // "curve07" and "curve07On" fill one entry, "x_7", in whichever order they come;
                // the second finds what the first set.
                auto& curve = data.curves["x_" + std::to_string(nn)];
                if (id.size() >= 2 && id.compare(id.size() - 2, 2, "On") == 0)
                    curve.on = value > 0.5f;
                else
                    curve.amount = (int)std::nearbyint((double)value);
            }
        }
        else if (const auto r = numberBetween(id, "return", "Size"))
        {
            // Stored even when 0, unlike the trims and mic levels, so returnSizes reports that
            // return as well.
            data.trims[std::string(returnSizePrefix) + std::to_string(*r - 1)] = value;
        }
        else if (const auto oh = numberBetween(id, "piece", "Oh"))
        {
            // "piece3Oh" becomes "@2.oh", the key legacyMicKey builds for the first overhead stem
            // of piece index 2; the room branch does the same with ".room".
            if (value != 0.0f)
                data.stems["@" + std::to_string(*oh - 1) + ".oh"].level = value;
        }
        else if (const auto room = numberBetween(id, "piece", "Room"))
        {
            if (value != 0.0f)
                data.stems["@" + std::to_string(*room - 1) + ".room"].level = value;
        }
        else
        {
            remove = false;
        }
        if (remove)
            params.removeChild(i, nullptr);
    }
    // Default curves can be dropped only after the loop, since an entry may look default until its
    // second parameter has been read.
    std::erase_if(data.curves, [](const auto& entry) { return entry.second == CurveTweak{}; });
    return Tweaks::toJson(data);
}

} // namespace halvek::drums
