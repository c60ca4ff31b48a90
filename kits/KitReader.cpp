/*
 * Builds a KitModel from a kit's JSON description. readKit loads the document, checks its format,
 * version and size, merges the user's edits into the JSON and then parses the merged result, so
 * the parsers see one document. Names are turned into list positions while parsing, which fixes
 * the order: buses and returns before chains, buses before pieces, pieces before triggers, and
 * triggers before ranges, mappings and rules. Structural errors surface as exceptions and no
 * partial model is returned, while unfound samples or unreadable analysis facts leave a usable
 * model. The small parse functions keep no state between calls.
 */
#include "kits/KitReader.h"

#include "kits/KitDocument.h"
#include "kits/KitJson.h"
#include "sampler/KitFile.h"
#include "sampler/PieceFacts.h"

#include <algorithm>

namespace halvek::drums
{
using json = nlohmann::json;

namespace
{
using namespace kitjson;

// The conversion to string throws on a number, boolean or null, so a tag such as {"size": 14}
// fails the kit rather than being turned into text.
std::map<std::string, std::string> readTags(const json& tags)
{
    std::map<std::string, std::string> result;
    for (auto it = tags.begin(); it != tags.end(); ++it)
        result[it.key()] = it.value().get<std::string>();
    return result;
}

// An unknown word becomes PieceType::other instead of failing, so a kit with an unfamiliar piece
// type still loads. Compare parseTrigger, where an unknown kind is an error.
PieceType pieceTypeOf(const std::string& word)
{
    static const std::pair<const char*, PieceType> words[] = {{"kick", PieceType::kick}, {"snare", PieceType::snare},
                                                              {"tom", PieceType::tom},   {"hihat", PieceType::hihat},
                                                              {"ride", PieceType::ride}, {"cymbal", PieceType::cymbal},
                                                              {"trig", PieceType::trig}, {"user", PieceType::user}};
    for (const auto& [w, type] : words)
        if (word == w)
            return type;
    return PieceType::other;
}

// Matching is exact and case-sensitive. An unknown word falls back to bell, the same type
// parseEqBands passes as its default for a band that names none.
EqBandType bandTypeOf(const std::string& word)
{
    static const std::pair<const char*, EqBandType> words[] = {
        {"bell", EqBandType::bell},     {"lowShelf", EqBandType::lowShelf}, {"highShelf", EqBandType::highShelf},
        {"lowCut", EqBandType::lowCut}, {"highCut", EqBandType::highCut},   {"notch", EqBandType::notch}};
    for (const auto& [w, type] : words)
        if (word == w)
            return type;
    return EqBandType::bell;
}

// "none" has no test of its own: it and any unrecognised word end at the last return.
FadeMode fadeModeOf(const std::string& word)
{
    if (word == "history")
        return FadeMode::history;
    if (word == "marks")
        return FadeMode::marks;
    return FadeMode::none;
}

// Downloaded kits must not reach outside their sample store or edits folder.
std::string confinedSampleReference(const std::string& reference)
{
    // Searching backwards from position 0 can match at the very start only, which makes this a
    // prefix test; "a/@edits/b" does not count as an edits reference.
    const bool inEdits = reference.rfind("@edits/", 0) == 0;
    // The ".." test covers both forms, so "@edits/../x.wav" is refused just as "../x.wav" is. One
    // refused reference makes the whole kit fail to load.
    if (climbsOut(reference) || (! inEdits && isAbsolutePath(reference)))
        throw std::runtime_error("sample file outside the kit: " + reference);
    return reference;
}

// Needs the complete bus list, because the stem stores its bus as a position in it. That position
// stays valid only as long as the buses are not reordered afterwards.
KitStem parseStem(const json& object, const std::vector<KitBus>& buses)
{
    KitStem stem;
    stem.id = text(object, "id");
    stem.name = text(object, "name");
    stem.bus = indexOfNamed(buses, text(object, "bus"), "bus");
    stem.stereo = flag(object, "stereo");
    // The member must be present, since at() throws otherwise, but its value is not checked
    // against a list: whatever differs from "far" puts the stem in the close group.
    stem.far = object.at("fadeGroup") == "far" ? 1 : 0;
    stem.volumeDb = number(object, "volumeDb");
    stem.invert = optFlag(object, "invert", false);
    // An out-of-range delay is pulled to the nearest limit rather than refused: 12 becomes 10 and
    // -3 becomes 0.
    stem.delayMs = std::clamp(optNumber(object, "delayMs", 0.0f), 0.0f, 10.0f);
    stem.role = optText(object, "role");
    return stem;
}

// Stems must be those of the piece the take belongs to, as the take's files are stored by stem
// position and not by stem id.
KitRobin parseRobin(const json& object, const std::vector<KitStem>& stems)
{
    KitRobin robin;
    robin.trimDb = number(object, "trimDb");
    robin.pitch = optNumber(object, "pitch", 0.0f);
    // Copied as raw JSON without being interpreted here. When the member is absent the field keeps
    // its default null, which marks a recorded take.
    if (const auto generated = object.find("generated"); generated != object.end())
        robin.generated = *generated;
    robin.skip = optFlag(object, "skip", false);
    // Sized before the loop so that files[i] belongs to stem i. A take listing two of three
    // microphones still gets three entries, the unlisted one staying "".
    robin.files.assign(stems.size(), std::string());
    const json& files = object.at("files");
    for (auto it = files.begin(); it != files.end(); ++it)
    {
        // The key is a stem id. Its position is used directly as a subscript, so the lookup must
        // yield a valid position and not -1.
        const auto stem = static_cast<std::size_t>(indexOfNamed(stems, it.key(), "stem"));
        robin.files[stem] = confinedSampleReference(it.value().get<std::string>());
    }
    return robin;
}

KitLayer parseLayer(const json& object, const std::vector<KitStem>& stems)
{
    KitLayer layer;
    // A two-element array, low then high, so [1, 63] covers the softer half. Fewer than two
    // elements make at() throw; further ones are ignored, and the two values are stored as given.
    const json& velocity = object.at("velocity");
    layer.velocityLow = readInt(velocity.at(0));
    layer.velocityHigh = readInt(velocity.at(1));
    layer.pitch = number(object, "pitch");
    for (const auto& robin : object.at("robins"))
        layer.robins.push_back(parseRobin(robin, stems));
    return layer;
}

// Walks variant, articulation, alteration, layer and take, handing the same stem list down to the
// bottom so that envelopes and sample files share one stem order.
KitVariant parseVariant(const json& object, const std::vector<KitStem>& stems)
{
    KitVariant variant;
    variant.id = text(object, "id");
    variant.name = text(object, "name");
    if (const auto tags = object.find("tags"); tags != object.end())
        variant.tags = readTags(*tags);
    // Starts with a default envelope per stem, so the optional "envelopes" object may name just
    // the stems that differ. Stems it leaves out keep 0 dB sustain and the -1 that means no
    // release time.
    variant.envelopes.assign(stems.size(), StemEnvelope{});
    if (const auto envelopes = object.find("envelopes"); envelopes != object.end())
    {
        for (auto it = envelopes->begin(); it != envelopes->end(); ++it)
        {
            auto& envelope = variant.envelopes[static_cast<std::size_t>(indexOfNamed(stems, it.key(), "stem"))];
            // Each value has its own default, so an envelope giving only "sustainDb" still reports
            // no release time.
            envelope.sustainDb = optNumber(it.value(), "sustainDb", 0.0f);
            envelope.releaseMs = optNumber(it.value(), "releaseMs", -1.0f);
        }
    }
    for (const auto& articulationObject : object.at("articulations"))
    {
        KitArticulation articulation;
        articulation.id = text(articulationObject, "id");
        articulation.name = text(articulationObject, "name");
        if (const auto tags = articulationObject.find("tags"); tags != articulationObject.end())
            articulation.tags = readTags(*tags);
        for (const auto& alterationObject : articulationObject.at("alterations"))
        {
            KitAlteration alteration;
            alteration.id = text(alterationObject, "id");
            for (const auto& layer : alterationObject.at("layers"))
                alteration.layers.push_back(parseLayer(layer, stems));
            articulation.alterations.push_back(std::move(alteration));
        }
        variant.articulations.push_back(std::move(articulation));
    }
    return variant;
}

KitEffect parseEffect(const json& object)
{
    KitEffect effect;
    effect.type = text(object, "type");
    effect.bypass = optFlag(object, "bypass", false);
    effect.version = optInt(object, "version", 1);
    // Parameter names are kept as they come, without a check against the effect type. Values go
    // through readFloat, and the map orders them by name.
    if (const auto params = object.find("params"); params != object.end())
        for (auto it = params->begin(); it != params->end(); ++it)
            effect.params[it.key()] = readFloat(it.value());
    return effect;
}

// Reads kit.buses and kit.returns to validate the target, so both must be filled before the first
// chain is parsed.
KitChain parseChain(const std::string& target, const json& list, const KitModel& kit)
{
    // The prefix is cut off before the id is looked up: "bus:drums" searches the buses for "drums"
    // from offset 4, and "return:room" the returns for "room" from offset 7. Ids are compared
    // exactly.
    const bool known =
        target == "master" || (target.rfind("bus:", 0) == 0 && kit.busIndex(target.substr(4)) >= 0) ||
        (target.rfind("return:", 0) == 0 && std::any_of(kit.returns.begin(), kit.returns.end(),
                                                        [&](const KitReturn& r) { return r.id == target.substr(7); }));
    // An effect chain aimed at a node that does not exist fails the kit instead of being dropped
    // silently.
    if (! known)
        throw std::runtime_error("chain for unknown node " + target);
    KitChain chain{target, {}};
    for (const auto& effect : list)
        chain.modules.push_back(parseEffect(effect));
    return chain;
}

// "notes" is an object from trigger id to a list of notes. The JSON library keeps object members
// sorted by key, so entries come out in trigger-id order, not in the order written in the kit.
KitMap parseMapping(const json& object, const std::vector<KitTrigger>& triggers)
{
    KitMap map;
    map.name = text(object, "name");
    const json& notes = object.at("notes");
    for (auto it = notes.begin(); it != notes.end(); ++it)
    {
        // Looping over a JSON number visits that number once, and looping over an object visits
        // its values, so without this check {"kick": 36} would be taken as a one-note list.
        throwUnlessArray(it.value());
        KitMapEntry entry;
        for (const auto& note : it.value())
            entry.notes.push_back(readInt(note));
        entry.trigger = indexOfNamed(triggers, it.key(), "trigger");
        map.entries.push_back(std::move(entry));
    }
    return map;
}

// The analysis blob is optional: a reference outside the kit, one that cannot be read or a damaged blob
// leaves the kit without facts, and its pieces are measured while the kit loads.
std::shared_ptr<const sampler::FactsMap> readNatural(const std::string& base, const std::string& name)
{
    // Checked before touching the disk. Unlike a sample reference, a path that leaves the kit is
    // not an error here; the facts are simply treated as absent.
    if (isAbsolutePath(name) || climbsOut(name))
        return nullptr;
    const auto bytes = sampler::readFile(base + "/" + name);
    if (! bytes)
        return nullptr;
    auto facts = sampler::readAnalysis(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    if (! facts)
        return nullptr;
    // Shared and const because the finished model is itself shared between readers; the decoded
    // facts are moved in, not copied.
    return std::make_shared<const sampler::FactsMap>(std::move(*facts));
}
} // namespace

// The flag chooses how strictly "stereo" is read: readKit passes true for a full kit, while a
// caller passing false gets mono when the member is missing. The pan is limited to -1 .. 1 in both
// cases.
KitBus parseBus(const json& object, bool stereoRequired)
{
    KitBus bus;
    bus.id = text(object, "id");
    bus.name = text(object, "name");
    bus.stereo = stereoRequired ? flag(object, "stereo") : optFlag(object, "stereo", false);
    bus.pan = std::clamp(optNumber(object, "pan", 0.0f), -1.0f, 1.0f);
    return bus;
}

// The order of the list is kept, as returns are addressed by position. A return without "effect"
// or "volumeDb" gets the value the reader falls back to, 0 dB for the volume.
std::vector<KitReturn> parseReturns(const json& returns)
{
    std::vector<KitReturn> result;
    for (const auto& object : returns)
    {
        KitReturn ret;
        ret.id = text(object, "id");
        ret.name = text(object, "name");
        ret.effect = optText(object, "effect");
        ret.volumeDb = optNumber(object, "volumeDb", 0.0f);
        result.push_back(std::move(ret));
    }
    return result;
}

// Starts from the default bands and overwrites them one by one, so a short list keeps the defaults
// for the rest, elements after the fourth are ignored, and a value that is not an array gives the
// defaults unchanged.
EqBands parseEqBands(const json& value)
{
    EqBands bands = defaultEqBands();
    if (! value.is_array())
        return bands;
    for (std::size_t i = 0; i < std::min<std::size_t>(4, value.size()); ++i)
    {
        const json& element = value[i];
        EqBand& band = bands[i];
        // The type does not fall back to the band's default as the frequency and q do. A fourth
        // element of {"db": 3} therefore becomes a bell at 8000 Hz, not the default high shelf
        // there, and it stays off.
        band.type = bandTypeOf(optText(element, "type", "bell"));
        band.hz = std::clamp(optNumber(element, "hz", band.hz), 10.0f, 22000.0f);
        band.db = std::clamp(optNumber(element, "db", 0.0f), -30.0f, 30.0f);
        band.q = std::clamp(optNumber(element, "q", band.q), 0.025f, 40.0f);
        band.on = optFlag(element, "on", false);
    }
    return bands;
}

// The result has at least one setting, since it begins as defaultEq() and elements are only added
// to it. The first JSON element fills that setting in place; later ones are appended for the
// articulations they name.
std::vector<EqSetting> parseEq(const json& eq)
{
    std::vector<EqSetting> list = defaultEq();
    if (! eq.is_array())
        return list;
    for (std::size_t j = 0; j < eq.size(); ++j)
    {
        const json& element = eq[j];
        EqSetting setting;
        if (j > 0)
        {
            // Elements after the first are skipped, not refused, when they are no object or have
            // no "articulations" array, so one malformed entry does not cost the kit its other
            // settings.
            if (! element.is_object())
                continue;
            const auto names = element.find("articulations");
            if (names == element.end() || ! names->is_array())
                continue;
            for (const auto& name : *names)
                if (name.is_string())
                    setting.articulations.push_back(name.get<std::string>());
            // An empty articulation list is the mark of the piece's first setting, so a later
            // element naming none must not be stored. With elements A, one with "articulations":
            // [], and one naming "rim", the result holds two settings.
            if (setting.articulations.empty())
                continue;
        }
        // The first element gets here even when it is not an object; it then keeps the default
        // bands and no microphone bands.
        if (element.is_object())
        {
            if (const auto piece = element.find("piece"); piece != element.end())
                setting.bands = parseEqBands(*piece);
            if (const auto mics = element.find("mics"); mics != element.end() && mics->is_object())
                for (auto it = mics->begin(); it != mics->end(); ++it)
                    setting.mics[it.key()] = parseEqBands(it.value());
        }
        // Only bands and mics are taken over, so an "articulations" member in the first element
        // has no effect and that list stays empty.
        if (j == 0)
        {
            list[0].bands = setting.bands;
            list[0].mics = std::move(setting.mics);
        }
        else
        {
            list.push_back(std::move(setting));
        }
    }
    return list;
}

// Stems are parsed before variants because takes and envelopes look their stems up by id, and
// variants before "defaultVariant", which names one of them. The qualified id is not set here, as
// it needs the kit's id.
KitPiece parsePiece(const json& object, const std::vector<KitBus>& buses)
{
    KitPiece piece;
    piece.id = text(object, "id");
    piece.name = text(object, "name");
    piece.type = pieceTypeOf(text(object, "type"));
    piece.velocityCurve = text(object, "velocityCurve");
    piece.velocityVolume = std::clamp(optNumber(object, "velocityVolume", 0.0f), 0.0f, 1.0f);
    piece.trimDb = optNumber(object, "trimDb", 0.0f);
    for (const auto& stem : object.at("stems"))
        piece.stems.push_back(parseStem(stem, buses));
    // A missing "eq" is passed on as JSON null, which parseEq answers with the default setting, so
    // piece.eq is not empty after this either.
    piece.eq = parseEq(object.value("eq", json()));
    for (const auto& variant : object.at("variants"))
        piece.variants.push_back(parseVariant(variant, piece.stems));
    // The member must be present but may be null, which leaves the piece with no default variant
    // (-1).
    const json& defaultVariant = object.at("defaultVariant");
    piece.defaultVariant =
        defaultVariant.is_null() ? -1 : indexOfNamed(piece.variants, defaultVariant.get<std::string>(), "variant");
    return piece;
}

// Needs the finished piece list for the piece, partner and layer lookups. Everything is filled
// except the ranges, which name other triggers and are added later by readKit.
KitTrigger parseTrigger(const json& object, const std::vector<KitPiece>& pieces)
{
    KitTrigger trigger;
    trigger.id = text(object, "id");
    trigger.name = text(object, "name");
    trigger.velocityCurve = text(object, "velocityCurve");
    trigger.slot = readInt(object.at("slot"));

    static const std::pair<const char*, TriggerKind> kinds[] = {{"hit", TriggerKind::hit},
                                                                {"flam", TriggerKind::flam},
                                                                {"choke", TriggerKind::choke},
                                                                {"hihatCC", TriggerKind::hihatCC},
                                                                {"strokes", TriggerKind::strokes}};
    const std::string kind = text(object, "kind");
    const auto found = std::find_if(std::begin(kinds), std::end(kinds), [&](const auto& k) { return kind == k.first; });
    // An unknown kind stops the load, since unlike piece types there is no neutral kind to fall
    // back to.
    if (found == std::end(kinds))
        throw std::runtime_error("trigger kind " + kind);
    trigger.kind = found->second;

    // A stroke that leaves its members out is a plain one: no offset, level 1 and no velocity
    // change.
    if (const auto strokes = object.find("strokes"); strokes != object.end())
        for (const auto& s : *strokes)
            trigger.strokes.push_back({optNumber(s, "offsetMs", 0.0f), optNumber(s, "level", 1.0f),
                                       optInt(s, "velocityOffset", 0), optText(s, "hand")});

    if (const auto roll = object.find("roll"); roll != object.end())
    {
        Roll& r = trigger.roll;
        // Set even for an empty "roll" object, which is how a roll made up entirely of defaults is
        // told apart from no roll at all.
        r.present = true;
        r.division = optNumber(*roll, "division", r.division);
        r.perSecond = optNumber(*roll, "perSecond", r.perSecond);
        r.weakHandDb = optNumber(*roll, "weakHandDb", r.weakHandDb);
        r.timingJitterMs = optNumber(*roll, "timingJitterMs", r.timingJitterMs);
        r.levelJitterDb = optNumber(*roll, "levelJitterDb", r.levelJitterDb);
        r.strengthCC = optInt(*roll, "strengthCC", r.strengthCC);
    }

    if (const auto piece = object.find("piece"); piece != object.end())
        trigger.piece = indexOfNamed(pieces, piece->get<std::string>(), "piece");
    trigger.articulation = optText(object, "articulation");

    if (const auto alteration = object.find("alteration"); alteration != object.end())
    {
        trigger.alteration.first = text(*alteration, "first");
        trigger.alteration.then = alteration->at("then").get<std::vector<std::string>>();
        trigger.alteration.windowMs = number(*alteration, "windowMs");
        // "state" must be given, but null is allowed and becomes an empty name. "first", "then"
        // and "windowMs" are read without fallbacks of their own.
        const json& state = alteration->at("state");
        trigger.alteration.state = state.is_null() ? std::string() : state.get<std::string>();
    }

    if (const auto gains = object.find("gainDb"); gains != object.end())
        for (auto it = gains->begin(); it != gains->end(); ++it)
            trigger.gainDb.push_back({it.key(), readFloat(it.value())});

    if (const auto doubleKick = object.find("doubleKick"); doubleKick != object.end())
    {
        trigger.doubleKick.other = indexOfNamed(pieces, text(*doubleKick, "other"), "piece");
        trigger.doubleKick.windowMs = number(*doubleKick, "windowMs");
    }

    if (const auto layer = object.find("layer"); layer != object.end())
    {
        // "layer" may be one route or a list of routes. A single object is wrapped in a
        // one-element array so that both forms share the loop below, and the routes keep their
        // written order.
        const json routes = layer->is_array() ? *layer : json::array({*layer});
        for (const auto& route : routes)
        {
            TriggerLayer entry;
            entry.piece = indexOfNamed(pieces, text(route, "piece"), "piece");
            entry.articulation = text(route, "articulation");
            entry.alteration = text(route, "alteration");
            trigger.layers.push_back(std::move(entry));
        }
    }

    trigger.recordHistory = optFlag(object, "recordHistory", true);

    // The grace stroke is spread over the trigger: "main" and "delayMs" are read from the trigger
    // object itself, not from inside "grace", and are needed as soon as "grace" is present.
    if (const auto grace = object.find("grace"); grace != object.end())
    {
        trigger.grace.alteration = text(*grace, "alteration");
        trigger.grace.velocityOffset = readInt(grace->at("velocityOffset"));
        trigger.grace.mainAlteration = text(object.at("main"), "alteration");
        trigger.grace.delayMs = number(object, "delayMs");
    }
    return trigger;
}

KitRule parseRule(const json& object, const std::vector<KitPiece>& pieces)
{
    KitRule rule;
    rule.piece = indexOfNamed(pieces, text(object, "piece"), "rule piece");
    const json& articulations = object.at("articulations");
    // Null means the rule applies to all articulations. An empty array is different: it clears
    // allArticulations and leaves the list empty.
    rule.allArticulations = articulations.is_null();
    if (! rule.allArticulations)
        rule.articulations = articulations.get<std::vector<std::string>>();
    const json& fade = object.at("fade");
    rule.mode = fadeModeOf(text(fade, "mode"));
    const json& close = fade.at("close");
    // Element 0 is the time at velocity 127 and element 1 what is added per velocity step below
    // it. With [20, 0.5], velocity 127 gives 20 ms and velocity 27 gives 20 + 0.5 * 100 = 70 ms.
    rule.close = {readFloat(close.at(0)), readFloat(close.at(1))};
    const json& far = fade.at("far");
    rule.far = {readFloat(far.at(0)), readFloat(far.at(1))};
    rule.guarded = flag(fade, "guarded");
    rule.marked = flag(object, "marked");
    return rule;
}

// Holds the two limits for the overloads below, so the JSON and the parsed model are measured
// alike. A count equal to its limit passes; one more throws, with the path in the message.
void checkKitSize(const std::string& path, std::size_t pieces, std::size_t microphones)
{
    if (pieces > maxKitPieces)
        throw std::runtime_error(path + ": the kit lists " + std::to_string(pieces) + " pieces; a kit holds at most " +
                                 std::to_string(maxKitPieces));
    if (microphones > maxKitMicrophones)
        throw std::runtime_error(path + ": the kit's pieces list " + std::to_string(microphones) +
                                 " microphones in all; a kit holds at most " + std::to_string(maxKitMicrophones));
}

void checkKitSize(const std::string& path, const json& pieces)
{
    // Checks the piece count alone first, with 0 microphones, so an overlong list is refused
    // before the loop walks it.
    checkKitSize(path, pieces.size(), 0);
    std::size_t microphones = 0;
    for (const auto& piece : pieces)
        if (piece.is_object())
            if (const auto stems = piece.find("stems"); stems != piece.end() && stems->is_array())
                microphones += stems->size();
    checkKitSize(path, pieces.size(), microphones);
}

// The same check for a model that already exists; it counts parsed stems instead of JSON elements.
void checkKitSize(const std::string& path, const KitModel& kit)
{
    std::size_t microphones = 0;
    for (const auto& piece : kit.pieces)
        microphones += piece.stems.size();
    checkKitSize(path, kit.pieces.size(), microphones);
}

// The default applies only when "format" is missing. A document that is not an object, or a
// "format" that is not text, makes value() throw.
bool isCustomKit(const json& document)
{
    return document.value("format", std::string()) == "halvek-custom-kit";
}

KitModel readKit(const std::string& path, const LocateSamples& locate)
{
    json doc = loadJsonFile(path);
    if (text(doc, "format") != "halvek-kit")
        throw std::runtime_error("not a halvek-kit version 1");
    // Compared as a number, so 1 and 1.0 both pass while the text "1" does not.
    const json& version = doc.at("version");
    if (! version.is_number() || version.get<double>() != 1.0)
        throw std::runtime_error("not a halvek-kit version 1");
    // Before the edits, whose merge looks every edited piece up among the listed ones, and again after them.
    if (const auto pieces = doc.find("pieces"); pieces != doc.end())
        checkKitSize(path, *pieces);

    // Null stands for no edits, and the merge is then skipped. Merging changes the JSON itself, so
    // edited values go through the same parsing, clamping and path checks as the kit's own.
    if (json edits = readKitEdits(editsFileFor(path)); ! edits.is_null())
        mergeEdits(doc, edits);
    checkKitSize(path, doc.at("pieces"));

    KitModel kit;
    kit.id = optText(doc, "id");
    kit.name = text(doc, "name");
    // Limited to 2 .. 126, so 0 becomes 2 and 200 becomes 126.
    kit.velocityMid = std::clamp(optInt(doc, "velocityMid", 64), 2, 126);

    const bool kitFile = sampler::isKitFile(path);
    const std::string folder = folderOf(path);
    const std::string samples = text(doc, "samples");
    // A kit file is its own sample store. For a plain description a relative "samples" is taken
    // from the description's folder: "kits/a/kit.json" with "store" gives "kits/a/store".
    if (kitFile)
        kit.samplesPath = path;
    else if (isAbsolutePath(samples))
        kit.samplesPath = samples;
    else
        kit.samplesPath = folder + "/" + samples;

    if (const auto source = doc.find("sampleSource"); source != doc.end())
    {
        kit.sampleSource.id = optText(*source, "id");
        kit.sampleSource.name = optText(*source, "name");
        if (const auto probes = source->find("probes"); probes != source->end())
            kit.sampleSource.probes = probes->get<std::vector<std::string>>();
    }
    // Filled in before the matching and the search below, so the source handed to locate carries
    // the kit's name when it has none itself.
    if (kit.sampleSource.name.empty())
        kit.sampleSource.name = kit.name;

    // For a kit file the samples count as found without asking the source, because the file just
    // read is the store.
    kit.samplesFound = kitFile || kit.sampleSource.matches(kit.samplesPath);
    if (! kit.samplesFound && locate)
    {
        // An empty answer means the search failed: the expected path is kept, samplesFound stays
        // false and the kit is still read to the end.
        if (std::string found = locate(kit.sampleSource, kit.samplesPath); ! found.empty())
        {
            kit.samplesPath = std::move(found);
            kit.samplesFound = true;
        }
    }

    for (const auto& bus : doc.at("buses"))
        kit.buses.push_back(parseBus(bus, true));
    if (const auto returns = doc.find("returns"); returns != doc.end())
        kit.returns = parseReturns(*returns);
    // Comes after buses and returns, which parseChain checks its targets against.
    if (const auto chains = doc.find("chains"); chains != doc.end())
        for (auto it = chains->begin(); it != chains->end(); ++it)
            kit.chains.push_back(parseChain(it.key(), it.value(), kit));
    // Must follow the chains above, as it adds a reverb only to returns that have no chain of
    // their own yet.
    kit.addReverbChains();

    // In a kit file the blob is addressed by the file's own path plus the name, otherwise it lies
    // beside the description.
    if (const auto natural = doc.find("natural"); natural != doc.end())
        kit.natural = readNatural(kitFile ? path : folder, natural->get<std::string>());

    for (const auto& object : doc.at("pieces"))
    {
        kit.pieces.push_back(parsePiece(object, kit.buses));
        // Without a kit id qualifiedId stays empty; with one, kit "oak" and piece "snare" give
        // "oak.snare".
        if (! kit.id.empty())
            kit.pieces.back().qualifiedId = kit.id + "." + kit.pieces.back().id;
    }

    const json& triggers = doc.at("triggers");
    for (const auto& object : triggers)
        kit.triggers.push_back(parseTrigger(object, kit.pieces));
    // Ranges may name any trigger, so they are read once every trigger exists.
    for (std::size_t j = 0; j < kit.triggers.size(); ++j)
    {
        // The loop above added one trigger per JSON element in order, so position j means the same
        // trigger in both lists.
        const json& object = triggers.at(j);
        const auto ranges = object.find("ranges");
        if (ranges == object.end())
            continue;
        for (const auto& range : *ranges)
        {
            // A range is the triple low, high and trigger id, such as [0, 63, "hat_closed"]. A
            // shorter array makes at() throw.
            TriggerRange r;
            r.low = readInt(range.at(0));
            r.high = readInt(range.at(1));
            r.target = indexOfNamed(kit.triggers, range.at(2).get<std::string>(), "trigger");
            kit.triggers[j].ranges.push_back(r);
        }
    }

    for (const auto& mapping : doc.at("mappings"))
        kit.mappings.push_back(parseMapping(mapping, kit.triggers));

    const json& rules = doc.at("rules");
    // Rule sets are an object keyed by name, so they are stored in name order. Within a set the
    // rules keep the order in which they are written.
    for (auto it = rules.begin(); it != rules.end(); ++it)
    {
        KitRuleSet set{it.key(), {}};
        for (const auto& rule : it.value())
            set.rules.push_back(parseRule(rule, kit.pieces));
        kit.ruleSets.push_back(std::move(set));
    }
    return kit;
}
} // namespace halvek::drums
