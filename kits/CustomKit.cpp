/*
 * Assembles one kit model from pieces of other kits, as listed in a JSON document. readCustomKit
 * opens each source through SourceKits, copies the wanted piece, routes its stems to buses of the
 * new kit and merges in borrowed variants. Triggers, note maps and rules follow in that order,
 * because they translate source indexes with the finished list of borrowed pieces, and the maps
 * also need the adopted triggers. Returns and chains come last. A piece or variant source that
 * cannot be found is recorded in missingSources, and reading fails if no piece remains.
 */
#include "kits/CustomKit.h"

#include "kits/KitDocument.h"
#include "kits/KitJson.h"
#include "platform/FileHelpers.h"

#include <algorithm>
#include <set>

namespace halvek::drums
{
namespace
{
using namespace kitjson;

// Where one piece of the custom kit came from. Its position in the list equals the piece's index
// in kit.pieces, because readCustomKit appends to both together, and the later steps use that
// position as the new piece index.
struct BorrowedPiece
{
    const KitModel* source = nullptr;
    int sourcePiece = -1;
    std::string pieceId;
};

// Where one trigger of the custom kit came from, and the borrowed piece it goes with. Entry i
// describes kit.triggers[i], which the index rewriting and buildMaps depend on.
struct AdoptedTrigger
{
    const KitModel* source = nullptr;
    int sourceTrigger = -1;
    int borrowedPiece = -1;
};

// A missing key yields a shared null value, so the result can be searched or iterated as if empty.
// A found value is a reference into object and lives no longer than it does.
const json& member(const json& object, const char* key)
{
    static const json absent;
    const auto it = object.find(key);
    return it == object.end() ? absent : *it;
}

template <class Record> int firstIndexOf(const std::vector<Record>& list, const std::string& id)
{
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].id == id)
            return static_cast<int>(i);
    return -1;
}

template <class Record> bool hasId(const std::vector<Record>& list, const std::string& id)
{
    return std::any_of(list.begin(), list.end(), [&](const Record& r) { return r.id == id; });
}

// id, or id + "_2", "_3" ... until no record of the list has it.
template <class Record> std::string freeId(const std::vector<Record>& list, const std::string& id)
{
    std::string candidate = id;
    for (int n = 2; hasId(list, candidate); ++n)
        candidate = id + "_" + std::to_string(n);
    return candidate;
}

// Routes a stem of a borrowed piece to a bus of the custom kit and applies the piece entry's settings.
void applyStemSettings(KitStem& stem, const KitModel& source, const json& stemSettings, KitModel& kit)
{
    const KitBus* sourceBus = stem.bus >= 0 && static_cast<std::size_t>(stem.bus) < source.buses.size()
                                  ? &source.buses[std::size_t(stem.bus)]
                                  : nullptr;
    // Taken from the source bus before stem.bus is rewritten, and just for stems without a role:
    // bus "oh" gives "oh", bus "snare" gives "close".
    if (stem.role.empty())
        stem.role = sourceBus && (sourceBus->id == "oh" || sourceBus->id == "room") ? sourceBus->id : "close";

    const json& settings = member(stemSettings, stem.id.c_str());
    // Three tries in order: the bus named in the settings, the custom kit's bus with the source
    // bus's id, then a copy of the source bus appended to the kit. Stems from several kits thus
    // share a bus when its id agrees. With no match and no source bus the stem ends at -1.
    int bus = -1;
    if (settings.is_object() && settings.contains("bus"))
        bus = kit.busIndex(text(settings, "bus"));
    if (bus < 0 && sourceBus)
        bus = kit.busIndex(sourceBus->id);
    if (bus < 0 && sourceBus)
    {
        kit.buses.push_back(*sourceBus);
        bus = static_cast<int>(kit.buses.size()) - 1;
    }
    stem.bus = bus;

    // The trim is added to the source's level, so -2 dB with trimDb 3 gives 1 dB, while invert and
    // delayMs replace the source's values; a delay of 25 becomes 10.
    stem.volumeDb += optNumber(settings, "trimDb", 0.0f);
    stem.invert = optFlag(settings, "invert", stem.invert);
    stem.delayMs = std::clamp(optNumber(settings, "delayMs", stem.delayMs), 0.0f, 10.0f);
}

template <class Visit> void forEachTake(KitPiece& piece, Visit visit)
{
    for (auto& variant : piece.variants)
        for (auto& articulation : variant.articulations)
            for (auto& alteration : articulation.alterations)
                for (auto& layer : alteration.layers)
                    for (auto& robin : layer.robins)
                        visit(robin);
}

// Adds the variants of another kit's piece to the piece being built, mapping that piece's microphones
// onto this piece's stems.
void borrowVariants(KitPiece& piece, const json& borrowing, const json& stemSettings, SourceKits& sources,
                    KitModel& kit)
{
    const json& from = borrowing.at("from");
    const std::string kitName = text(from, "kit");
    const std::string pieceId = text(from, "piece");
    const KitModel* source = sources.open(kitName, optText(from, "path"));
    const int sourceIndex = source ? indexByName(*source, pieceId) : -1;
    if (sourceIndex < 0)
    {
        kit.missingSources.push_back(kitName + " / " + pieceId);
        return;
    }
    const KitPiece& other = source->pieces[std::size_t(sourceIndex)];

    const json& mics = member(borrowing, "mics");
    // used marks stems already taken by a microphone of this borrowing, and target[i] receives the
    // index of the stem that the other piece's microphone i plays into. used runs parallel to
    // piece.stems, so addStem has to grow both.
    std::vector<bool> used(piece.stems.size(), false);
    std::vector<std::size_t> target(other.stems.size());
    const auto addStem = [&](const KitStem& model, const std::string& id)
    {
        KitStem stem = model;
        // The id is settled first because applyStemSettings looks up the entry's settings by it.
        stem.id = freeId(piece.stems, id);
        applyStemSettings(stem, *source, stemSettings, kit);
        piece.stems.push_back(std::move(stem));
        used.push_back(false);
        return piece.stems.size() - 1;
    };
    // Each microphone goes to the stem named for it in mics, or else to a free stem with the same
    // id, a free stem of the same class, or a new stem. If the piece has top and room and the
    // other has top and bottom, top maps to 0; when bottom's class matches no free stem, it is
    // appended as 2, so target is 0, 2.
    for (std::size_t i = 0; i < other.stems.size(); ++i)
    {
        const KitStem& stem = other.stems[i];
        std::size_t chosen = piece.stems.size();
        if (const json& wanted = member(mics, stem.id.c_str()); ! wanted.is_null())
        {
            const std::string id = wanted.get<std::string>();
            const int existing = firstIndexOf(piece.stems, id);
            chosen = existing >= 0 ? std::size_t(existing) : addStem(stem, id);
        }
        else
        {
            const int same = firstIndexOf(piece.stems, stem.id);
            if (same >= 0 && ! used[std::size_t(same)])
                chosen = std::size_t(same);
            else
            {
                // Bus indexes differ between kits, so each stem is classed by the kit its bus
                // index belongs to.
                const int cls = source->stemClass(stem);
                for (std::size_t t = 0; t < piece.stems.size() && chosen == piece.stems.size(); ++t)
                    if (! used[t] && kit.stemClass(piece.stems[t]) == cls)
                        chosen = t;
                if (chosen == piece.stems.size())
                    chosen = addStem(stem, stem.id);
            }
        }
        used[chosen] = true;
        target[i] = chosen;
    }

    const std::string only = optText(from, "variant");
    for (const auto& variant : other.variants)
    {
        if (! only.empty() && only != variant.id)
            continue;
        KitVariant copy = variant;
        // Variant soft of Oak becomes Oak:soft, and Oak:soft_2 if it is borrowed twice.
        // velocityRanges refers to borrowed variants by this id, as it is applied after them.
        copy.id = freeId(piece.variants, kitName + ":" + variant.id);
        copy.name = variant.name + " (" + kitName + ")";
        for (auto& articulation : copy.articulations)
            for (auto& alteration : articulation.alterations)
                for (auto& layer : alteration.layers)
                    for (auto& robin : layer.robins)
                    {
                        // File i of a take belongs to stem i, so the list is rebuilt in this
                        // piece's stem order, with empty names for stems that get no file. With
                        // target 0, 2 and three stems, files a, b become a, empty, b.
                        std::vector<std::string> files(piece.stems.size());
                        for (std::size_t i = 0; i < robin.files.size() && i < target.size(); ++i)
                            if (! robin.files[i].empty())
                                files[target[i]] = editsPathFor(*source, robin.files[i]);
                        robin.files = std::move(files);
                    }
        piece.variants.push_back(std::move(copy));
    }
}

// New velocity ranges for the layers of one articulation, taken only when they cover 1 .. 127 without
// gap or overlap and every alteration has one layer per range.
void applyVelocityRanges(KitPiece& piece, const json& ranges)
{
    for (auto byVariant = ranges.begin(); byVariant != ranges.end(); ++byVariant)
    {
        for (auto& variant : piece.variants)
        {
            if (variant.id != byVariant.key())
                continue;
            for (auto byArticulation = byVariant.value().begin(); byArticulation != byVariant.value().end();
                 ++byArticulation)
            {
                std::vector<std::pair<int, int>> pairs;
                for (const auto& pair : byArticulation.value())
                    pairs.emplace_back(readInt(pair.at(0)), readInt(pair.at(1)));
                // Ranges 1-60, 61-127 pass; 1-60, 60-127 overlap and are refused. Testing the
                // previous end against 127 first also keeps the + 1 from overflowing on a huge
                // number.
                bool accepted = ! pairs.empty() && pairs.front().first == 1 && pairs.back().second == 127;
                for (std::size_t i = 0; accepted && i < pairs.size(); ++i)
                    accepted = pairs[i].second >= pairs[i].first &&
                               (i == 0 || (pairs[i - 1].second < 127 && pairs[i].first == pairs[i - 1].second + 1));
                if (! accepted)
                    continue;
                KitArticulation* articulation = nullptr;
                for (auto& a : variant.articulations)
                    if (a.id == byArticulation.key())
                        articulation = &a;
                if (articulation == nullptr)
                    continue;
                // Checked for the whole articulation before anything is written, so a mismatch
                // leaves its ranges untouched rather than half changed.
                const bool fits =
                    std::all_of(articulation->alterations.begin(), articulation->alterations.end(),
                                [&](const KitAlteration& alt) { return alt.layers.size() == pairs.size(); });
                if (! fits)
                    continue;
                for (auto& alteration : articulation->alterations)
                    for (std::size_t i = 0; i < pairs.size(); ++i)
                    {
                        alteration.layers[i].velocityLow = pairs[i].first;
                        alteration.layers[i].velocityHigh = pairs[i].second;
                    }
            }
        }
    }
}

int borrowedIndexOf(const std::vector<BorrowedPiece>& borrowed, const KitModel* source, int sourcePiece)
{
    for (std::size_t j = 0; j < borrowed.size(); ++j)
        if (borrowed[j].source == source && borrowed[j].sourcePiece == sourcePiece)
            return static_cast<int>(j);
    return -1;
}

int adoptedIndexOf(const std::vector<AdoptedTrigger>& adopted, const KitModel* source, int sourceTrigger)
{
    for (std::size_t i = 0; i < adopted.size(); ++i)
        if (adopted[i].source == source && adopted[i].sourceTrigger == sourceTrigger)
            return static_cast<int>(i);
    return -1;
}

// Copies the triggers of the borrowed pieces into the kit, then rewrites their indexes from source
// numbering to custom kit numbering. Copying is finished before rewriting starts, since a range
// may point to a trigger that is adopted later. Layers and ranges whose piece or trigger did not
// come along are dropped.
void adoptTriggers(KitModel& kit, const std::vector<BorrowedPiece>& borrowed, const SourceKits& sources,
                   std::vector<AdoptedTrigger>& adopted)
{
    std::set<std::string> ids;
    const auto adopt = [&](const KitModel* source, int k, int b)
    {
        KitTrigger copy = source->triggers[std::size_t(k)];
        // An id already taken gets the piece id in front: a second trigger kick, adopted for piece
        // kick2, becomes kick2:kick.
        if (ids.count(copy.id) != 0)
            copy.id = borrowed[std::size_t(b)].pieceId + ":" + copy.id;
        ids.insert(copy.id);
        copy.slot = static_cast<int>(kit.triggers.size());
        adopted.push_back({source, k, b});
        kit.triggers.push_back(std::move(copy));
    };
    for (std::size_t b = 0; b < borrowed.size(); ++b)
    {
        const KitModel* source = borrowed[b].source;
        for (std::size_t k = 0; k < source->triggers.size(); ++k)
            if (source->triggers[k].piece == borrowed[b].sourcePiece)
                adopt(source, int(k), int(b));
    }
    // Pieceless triggers that only pick among adopted ones (a hi-hat controller) come along.
    for (const auto& entry : sources.kits())
    {
        const auto& source = entry.second;
        for (std::size_t k = 0; k < source->triggers.size(); ++k)
        {
            const KitTrigger& t = source->triggers[k];
            if (t.piece >= 0 || t.ranges.empty())
                continue;
            const bool allAdopted = std::all_of(t.ranges.begin(), t.ranges.end(),
                                                [&](const TriggerRange& r)
                                                { return adoptedIndexOf(adopted, source.get(), r.target) >= 0; });
            if (allAdopted)
            {
                // Such a trigger has no piece of its own, so it is tied to the borrowed piece of
                // its first target, which also names its velocity curve below.
                const int first = adoptedIndexOf(adopted, source.get(), t.ranges.front().target);
                adopt(source.get(), int(k), adopted[std::size_t(first)].borrowedPiece);
            }
        }
    }

    for (std::size_t i = 0; i < adopted.size(); ++i)
    {
        KitTrigger& t = kit.triggers[i];
        const KitModel* source = adopted[i].source;
        if (t.piece >= 0)
            t.piece = adopted[i].borrowedPiece;
        std::vector<TriggerLayer> layers;
        // With source pieces 4 and 7 borrowed as 0 and 1, layers on 7 and 5 shrink to one layer on
        // 1.
        for (auto layer : t.layers)
            if (const int j = borrowedIndexOf(borrowed, source, layer.piece); j >= 0)
            {
                layer.piece = j;
                layers.push_back(std::move(layer));
            }
        t.layers = std::move(layers);
        if (t.doubleKick.other >= 0)
        {
            t.doubleKick.other = borrowedIndexOf(borrowed, source, t.doubleKick.other);
            if (t.doubleKick.other < 0)
                t.doubleKick.windowMs = 0.0f;
        }
        std::vector<TriggerRange> ranges;
        for (auto range : t.ranges)
            if (const int copy = adoptedIndexOf(adopted, source, range.target); copy >= 0)
            {
                range.target = copy;
                ranges.push_back(range);
            }
        t.ranges = std::move(ranges);
        // Equals the velocityCurve that readCustomKit gives the piece, so trigger and piece name
        // the same curve.
        t.velocityCurve = borrowed[std::size_t(adopted[i].borrowedPiece)].pieceId;
    }
}

// Builds one map per map name found in the borrowed kits, in order of first appearance. Notes the
// document gives a trigger replace the source's; otherwise they come from the map of that name in
// the trigger's own source kit. Needs the result of adoptTriggers, as the document's keys are
// matched against the final trigger ids.
void buildMaps(KitModel& kit, const json& doc, const std::vector<BorrowedPiece>& borrowed,
               const std::vector<AdoptedTrigger>& adopted)
{
    std::vector<std::string> names;
    for (const auto& b : borrowed)
        for (const auto& map : b.source->mappings)
            if (std::find(names.begin(), names.end(), map.name) == names.end())
                names.push_back(map.name);

    std::map<std::string, std::vector<int>> given;
    const json& notes = member(doc, "notes");
    for (auto it = notes.begin(); it != notes.end(); ++it)
    {
        if (kit.triggerIndex(it.key()) < 0)
            continue;
        throwUnlessArray(it.value());
        auto& list = given[it.key()];
        for (const auto& note : it.value())
            list.push_back(readInt(note));
    }

    for (const auto& name : names)
    {
        KitMap map{name, {}};
        // Starts afresh for each map with the document's notes, so inherited notes give way to
        // them. If the document gives 36 to the kick and a source snare has 36 and 38, the snare
        // keeps 38. Among inherited notes the earlier trigger wins.
        std::set<int> used;
        for (const auto& [id, list] : given)
            used.insert(list.begin(), list.end());
        for (std::size_t t = 0; t < kit.triggers.size(); ++t)
        {
            KitMapEntry entry{static_cast<int>(t), {}};
            // An empty list in the document still counts as given, so that trigger gets no entry
            // in the map.
            if (const auto it = given.find(kit.triggers[t].id); it != given.end())
                entry.notes = it->second;
            else
            {
                const KitModel* source = adopted[t].source;
                const auto sourceMap = std::find_if(source->mappings.begin(), source->mappings.end(),
                                                    [&](const KitMap& m) { return m.name == name; });
                if (sourceMap != source->mappings.end())
                {
                    const auto sourceEntry =
                        std::find_if(sourceMap->entries.begin(), sourceMap->entries.end(),
                                     [&](const KitMapEntry& e) { return e.trigger == adopted[t].sourceTrigger; });
                    if (sourceEntry != sourceMap->entries.end())
                        for (int note : sourceEntry->notes)
                            if (used.insert(note).second)
                                entry.notes.push_back(note);
                }
            }
            if (! entry.notes.empty())
                map.entries.push_back(std::move(entry));
        }
        kit.mappings.push_back(std::move(map));
    }
}

// Gathers the rules of borrowed pieces into sets merged by name, so equally named sets from two
// kits become one. A rule's piece changes from the source index to j, the index in the custom kit;
// rules for pieces not borrowed stay behind.
void adoptRules(KitModel& kit, const std::vector<BorrowedPiece>& borrowed)
{
    for (std::size_t j = 0; j < borrowed.size(); ++j)
    {
        for (const auto& group : borrowed[j].source->ruleSets)
        {
            auto set = std::find_if(kit.ruleSets.begin(), kit.ruleSets.end(),
                                    [&](const KitRuleSet& s) { return s.name == group.name; });
            if (set == kit.ruleSets.end())
            {
                kit.ruleSets.push_back({group.name, {}});
                // push_back may move the sets, so the iterator is taken anew.
                set = kit.ruleSets.end() - 1;
            }
            for (KitRule rule : group.rules)
                if (rule.piece == borrowed[j].sourcePiece)
                {
                    rule.piece = static_cast<int>(j);
                    set->rules.push_back(std::move(rule));
                }
        }
    }
}
} // namespace

SourceKits::SourceKits(KitResolver resolveKit, std::string customKitFolder, LocateSamples locateSamples)
    : resolve(std::move(resolveKit)), folder(std::move(customKitFolder)), locate(std::move(locateSamples))
{
}

// Asks the resolver first and falls back to the path when that gives nothing. Returned pointers
// stay valid as the cache grows, because the models are held by unique_ptr, and they die with this
// object.
const KitModel* SourceKits::open(const std::string& kitName, const std::string& path)
{
    std::string description = resolve ? resolve(kitName, path) : std::string();
    // A path written in the custom kit stays inside the custom kit's folder.
    if (description.empty() && ! path.empty() && ! isAbsolutePath(path) && ! climbsOut(path))
    {
        const std::string candidate = folder + "/" + path;
        if (detail::FileHandle(detail::openFile(candidate, "rb")))
            description = candidate;
    }
    if (description.empty())
        return nullptr;
    // Keyed by description path, so two names for one description yield the same pointer;
    // borrowedIndexOf and adoptedIndexOf compare kits by pointer and rely on it.
    if (const auto it = cache.find(description); it != cache.end())
        return it->second.get();
    try
    {
        auto kit = std::make_unique<KitModel>(readKit(description, locate));
        return cache.emplace(description, std::move(kit)).first->second.get();
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
}

KitModel readCustomKit(const std::string& path, const KitResolver& resolve, const LocateSamples& locate)
{
    const json doc = loadJsonFile(path);
    if (! isCustomKit(doc))
        throw std::runtime_error("not a halvek-custom-kit version 1");
    // The type is tested before the value is read, so a version written as text gets the same
    // message instead of a conversion error; 1 and 1.0 both pass.
    const json& version = doc.at("version");
    if (! version.is_number() || version.get<double>() != 1.0)
        throw std::runtime_error("not a halvek-custom-kit version 1");

    KitModel kit;
    kit.name = text(doc, "name");
    kit.samplesPath = folderOf(path);
    kit.custom = true;
    if (const auto buses = doc.find("buses"); buses != doc.end())
        for (const auto& bus : *buses)
            kit.buses.push_back(parseBus(bus, false));

    checkKitSize(path, doc.at("pieces").size(), 0);
    SourceKits sources(resolve, folderOf(path), locate);
    std::vector<BorrowedPiece> borrowed;
    for (const auto& entry : doc.at("pieces"))
    {
        const json& from = entry.at("from");
        const std::string kitName = text(from, "kit");
        const std::string pieceId = text(from, "piece");
        const std::string id = text(entry, "id");
        if (indexByName(kit, id) >= 0)
        {
            kit.missingSources.push_back(id + " (duplicate id)");
            continue;
        }
        const KitModel* source = sources.open(kitName, optText(from, "path"));
        const int sourcePiece = source ? indexByName(*source, pieceId) : -1;
        if (sourcePiece < 0)
        {
            kit.missingSources.push_back(kitName + " / " + pieceId);
            continue;
        }

        KitPiece piece = source->pieces[std::size_t(sourcePiece)];
        piece.id = id;
        piece.name = optText(entry, "name", piece.name);
        piece.velocityCurve = id;
        if (const auto variant = entry.find("variant"); variant != entry.end())
        {
            const std::string variantId = variant->get<std::string>();
            for (std::size_t v = 0; v < piece.variants.size(); ++v)
                if (piece.variants[v].id == variantId)
                    piece.defaultVariant = static_cast<int>(v);
        }
        const json& stemSettings = member(entry, "stems");
        for (auto& stem : piece.stems)
            applyStemSettings(stem, *source, stemSettings, kit);
        // Rewrites the files through this piece's own source, and has to come before
        // borrowVariants adds takes already rewritten through theirs.
        forEachTake(piece,
                    [&](KitRobin& robin)
                    {
                        for (auto& file : robin.files)
                            if (! file.empty())
                                file = editsPathFor(*source, file);
                    });
        if (const auto variants = entry.find("variants"); variants != entry.end())
        {
            for (const auto& borrowing : *variants)
                borrowVariants(piece, borrowing, stemSettings, sources, kit);
            // A later borrowing may have appended stems, which leaves earlier takes with shorter
            // file lists; padding with empty names gives each take at least one entry per stem.
            forEachTake(piece,
                        [&](KitRobin& robin) { robin.files.resize(std::max(robin.files.size(), piece.stems.size())); });
        }
        if (const auto volume = entry.find("velocityVolume"); volume != entry.end())
            piece.velocityVolume = std::clamp(readFloat(*volume), 0.0f, 1.0f);
        piece.trimDb = optNumber(entry, "trimDb", piece.trimDb);
        if (const auto ranges = entry.find("velocityRanges"); ranges != entry.end())
            applyVelocityRanges(piece, *ranges);

        kit.pieces.push_back(std::move(piece));
        borrowed.push_back({source, sourcePiece, id});
    }
    if (borrowed.empty())
        throw std::runtime_error("no piece of the kit was found");
    // Borrowed variants may add microphones to a piece.
    checkKitSize(path, kit);

    std::vector<AdoptedTrigger> adopted;
    adoptTriggers(kit, borrowed, sources, adopted);
    buildMaps(kit, doc, borrowed, adopted);
    adoptRules(kit, borrowed);

    // The first borrowed kit without its samples marks the whole kit, and its sample source is the
    // one reported.
    for (const auto& b : borrowed)
        if (! b.source->samplesFound)
        {
            kit.samplesFound = false;
            kit.sampleSource = b.source->sampleSource;
            break;
        }

    const KitModel& first = *borrowed.front().source;
    if (const auto returns = doc.find("returns"); returns != doc.end())
        kit.returns = parseReturns(*returns);
    else
        kit.returns = first.returns;
    // Chains come from the kit of the first borrowed piece. One aimed at a bus is kept if the
    // custom kit has that bus: bus:room is looked up as room, without the four characters of the
    // prefix. Other targets are copied as they are.
    for (const auto& chain : first.chains)
        if (chain.target.rfind("bus:", 0) != 0 || kit.busIndex(chain.target.substr(4)) >= 0)
            kit.chains.push_back(chain);
    kit.addReverbChains();
    return kit;
}
} // namespace halvek::drums
