#include "kits/KitModel.h"

#include <string_view>

namespace halvek::drums
{
// Each band is off, so designEqBands makes no section from these; the values are where a band
// starts once it is switched on.
EqBands defaultEqBands()
{
    EqBands bands{};
    bands[0] = {EqBandType::lowCut, 40.0f, 0.0f, 1.0f, false};
    bands[1] = {EqBandType::bell, 250.0f, 0.0f, 1.0f, false};
    bands[2] = {EqBandType::bell, 2500.0f, 0.0f, 1.0f, false};
    bands[3] = {EqBandType::highShelf, 8000.0f, 0.0f, 1.0f, false};
    return bands;
}

// One setting rather than an empty list, because eqSettingFor falls back on the first entry.
std::vector<EqSetting> defaultEq()
{
    return std::vector<EqSetting>(1);
}

namespace
{
// With duplicate ids the earliest entry wins.
template <class Record> int firstWithId(const std::vector<Record>& list, const std::string& id)
{
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].id == id)
            return static_cast<int>(i);
    return -1;
}

bool validIndex(int index, std::size_t size)
{
    return index >= 0 && static_cast<std::size_t>(index) < size;
}

} // namespace

int KitModel::busIndex(const std::string& busId) const
{
    return firstWithId(buses, busId);
}

int KitModel::triggerIndex(const std::string& triggerId) const
{
    return firstWithId(triggers, triggerId);
}

// The stem's own role decides, and the bus id is asked only when the role is empty. No role on the
// bus "room" gives 2, while a role such as "close" on the bus "oh" gives 0.
int KitModel::stemClass(const KitStem& stem) const
{
    std::string word = stem.role;
    if (word.empty() && validIndex(stem.bus, buses.size()))
        word = buses[static_cast<std::size_t>(stem.bus)].id;
    if (word == "oh")
        return 1;
    if (word == "room")
        return 2;
    return 0;
}

// Gives each reverb return an effect chain unless one already targets it, so a chain from the
// description is kept and a second call adds nothing.
void KitModel::addReverbChains()
{
    for (const auto& ret : returns)
    {
        if (ret.effect != "reverb_short" && ret.effect != "reverb_long")
            continue;
        const std::string target = "return:" + ret.id;
        bool hasChain = false;
        for (const auto& chain : chains)
            hasChain = hasChain || chain.target == target;
        if (hasChain)
            continue;
        KitEffect reverb;
        reverb.type = "reverb";
        reverb.params["mode"] = ret.effect == "reverb_long" ? 1.0f : 0.0f;
        chains.push_back({target, {reverb}});
    }
}

// Replaces a trigger's velocityCurve by the id of the piece that owns it, so that the field then
// works as a key per piece. A trigger with no owner keeps the value it had.
void KitModel::bindCurveKeys()
{
    std::vector<int> owner(triggers.size(), -1);
    for (std::size_t i = 0; i < triggers.size(); ++i)
    {
        const auto& t = triggers[i];
        if (t.piece >= 0)
        {
            owner[i] = t.piece;
            continue;
        }
        if (t.ranges.empty())
            continue;
        // A trigger without a piece borrows the owner of the trigger its first range leads to, but
        // only if both use the same curve; otherwise it would lose a curve of its own.
        const int via = t.ranges.front().target;
        if (! validIndex(via, triggers.size()))
            continue;
        const int q = triggers[static_cast<std::size_t>(via)].piece;
        if (validIndex(q, pieces.size()) && pieces[static_cast<std::size_t>(q)].velocityCurve == t.velocityCurve)
            owner[i] = q;
    }
    // Also drops a piece index beyond the list, which the first loop stores unchecked.
    for (std::size_t i = 0; i < triggers.size(); ++i)
        if (validIndex(owner[i], pieces.size()))
            triggers[i].velocityCurve = pieces[static_cast<std::size_t>(owner[i])].id;
}

// Sums up the facts-relevant content: piece type, stems, and the layers and files of one variant
// in list order. Changing what is fed here, or its order, can make stored facts stop matching.
// Indexes out of range throw, so factsFor checks them first.
std::uint64_t KitModel::variantFingerprint(int piece, int variant) const
{
    const auto& p = pieces.at(static_cast<std::size_t>(piece));
    const auto& v = p.variants.at(static_cast<std::size_t>(variant));
    sampler::FactsFingerprint fp;
    fp.pieceType(static_cast<std::int32_t>(p.type));
    for (const auto& stem : p.stems)
        fp.stem(validIndex(stem.bus, buses.size()) ? std::string_view(buses[static_cast<std::size_t>(stem.bus)].id)
                                                   : std::string_view(),
                stem.stereo, stem.far != 0);
    for (const auto& art : v.articulations)
        for (const auto& alt : art.alterations)
            for (const auto& layer : alt.layers)
            {
                fp.layer(layer.robins.size(), layer.pitch);
                for (const auto& robin : layer.robins)
                {
                    fp.robin(robin.pitch);
                    for (const auto& file : robin.files)
                        fp.file(file);
                }
            }
    return fp.value();
}

// Null means no usable facts: none loaded, a bad index, no entry for the pair, or an entry made
// from other content. The pointer leads into the natural map and lasts no longer than its entry.
const sampler::PieceFacts* KitModel::factsFor(int piece, int variant) const
{
    if (! natural || ! validIndex(piece, pieces.size()))
        return nullptr;
    const auto& p = pieces[static_cast<std::size_t>(piece)];
    if (! validIndex(variant, p.variants.size()))
        return nullptr;
    const auto found = natural->find(sampler::pieceKey(p.id, p.variants[static_cast<std::size_t>(variant)].id));
    if (found == natural->end() || found->second.fingerprint != variantFingerprint(piece, variant))
        return nullptr;
    return &found->second;
}

// Compares ids, despite the name.
int indexByName(const KitModel& kit, const std::string& pieceId)
{
    return firstWithId(kit.pieces, pieceId);
}

// Returns one variant index per piece, in piece order. With "kick=wood" and "snare=" on two lines,
// kick gets the variant whose id is "wood", snare gets -1 for no variant, and other pieces keep
// their default. An unknown variant id also leaves the default. Spaces aren't trimmed, and the
// last line for a piece wins.
std::vector<int> chooseVariants(const KitModel& kit, const std::string& variantsText)
{
    // Lines end at CR or LF alike, so a text saved with CRLF line ends chooses the same variants.
    std::map<std::string, std::string> named;
    std::size_t start = 0;
    // The CR and LF of one line end leave an empty line between them, which has no "=" and is
    // skipped. The end position is at most the size, so start passes it and the loop ends.
    while (start <= variantsText.size())
    {
        std::size_t end = variantsText.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = variantsText.size();
        const std::string line = variantsText.substr(start, end - start);
        if (const auto eq = line.find('='); eq != std::string::npos)
            named[line.substr(0, eq)] = line.substr(eq + 1);
        start = end + 1;
    }

    std::vector<int> chosen;
    chosen.reserve(kit.pieces.size());
    for (const auto& piece : kit.pieces)
    {
        int choice = piece.defaultVariant;
        if (const auto it = named.find(piece.id); it != named.end())
        {
            if (it->second.empty())
                choice = -1;
            for (std::size_t v = 0; v < piece.variants.size(); ++v)
                if (piece.variants[v].id == it->second)
                    choice = static_cast<int>(v);
        }
        chosen.push_back(choice);
    }
    return chosen;
}

// Counts references, so a file used twice counts twice; empty names are left out.
int countSampleFiles(const KitVariant& variant)
{
    int count = 0;
    for (const auto& art : variant.articulations)
        for (const auto& alt : art.alterations)
            for (const auto& layer : alt.layers)
                for (const auto& robin : layer.robins)
                    for (const auto& file : robin.files)
                        count += file.empty() ? 0 : 1;
    return count;
}

// Knows both slash styles and drive letters on every platform, since a kit may come from another
// system. "C:kit" counts as absolute too.
bool isAbsolutePath(const std::string& path)
{
    return (! path.empty() && (path[0] == '/' || path[0] == '\\')) || (path.size() > 1 && path[1] == ':');
}

// Looks for a whole ".." component and doesn't work out where the path ends up: "a/../b" is true
// although it stays inside, "a..b" is false.
bool climbsOut(const std::string& path)
{
    std::size_t start = 0;
    while (start <= path.size())
    {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// A bare file name gives ".", and "/kit.json" gives an empty string.
std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// With samplesPath "/s", "@edits/a.wav" becomes "/s.edits/a.wav" and "a.wav" becomes "/s/a.wav".
std::string editsPathFor(const KitModel& kit, const std::string& reference)
{
    static const std::string editsPrefix = "@edits/";
    if (reference.compare(0, editsPrefix.size(), editsPrefix) == 0)
        return kit.samplesPath + ".edits/" + reference.substr(editsPrefix.size());
    if (isAbsolutePath(reference))
        return reference;
    return kit.samplesPath + "/" + reference;
}
int KitModel::resolveTrigger(int trigger, const std::map<std::string, std::vector<std::string>>& fallbacks,
                             const std::function<bool(int piece)>& isPlaying,
                             const std::map<std::string, std::string>& fallbackTriggers) const
{
    if (trigger < 0 || trigger >= static_cast<int>(triggers.size()))
        return trigger;
    const auto& own = triggers[static_cast<std::size_t>(trigger)];
    if (own.piece < 0 || own.piece >= static_cast<int>(pieces.size()) || isPlaying(own.piece))
        return trigger;
    // A fallback named for this very trigger goes before the piece list, but only counts if its
    // own piece is playing.
    if (const auto named = fallbackTriggers.find(own.id); named != fallbackTriggers.end())
        for (std::size_t i = 0; i < triggers.size(); ++i)
            if (triggers[i].id == named->second && triggers[i].piece >= 0 && isPlaying(triggers[i].piece))
                return static_cast<int>(i);
    if (const auto list = fallbacks.find(pieces[static_cast<std::size_t>(own.piece)].id); list != fallbacks.end())
        for (const auto& pieceId : list->second)
        {
            // The first playing piece in the list settles it: if that piece has no fitting
            // trigger, later ones aren't tried.
            const int piece = indexByName(*this, pieceId);
            if (piece < 0 || ! isPlaying(piece))
                continue;
            const int stand = fallbackTrigger(trigger, piece);
            return stand >= 0 ? stand : trigger;
        }
    return trigger;
}

// Both indexes must be valid, as they aren't checked here. The best match has the same id ending:
// for "snare_rim" of piece "snare", the piece "snare2" is searched for "snare2_rim". Next come the
// first trigger with the same articulation, then the first of the same kind.
int KitModel::fallbackTrigger(int trigger, int piece) const
{
    const auto& own = triggers[static_cast<std::size_t>(trigger)];
    std::string suffix;
    if (own.piece >= 0 && own.piece < static_cast<int>(pieces.size()))
    {
        const auto& ownPiece = pieces[static_cast<std::size_t>(own.piece)].id;
        if (own.id.rfind(ownPiece, 0) == 0)
            suffix = own.id.substr(ownPiece.size());
    }
    const auto& target = pieces[static_cast<std::size_t>(piece)].id;
    int sameArticulation = -1;
    int first = -1;
    for (std::size_t i = 0; i < triggers.size(); ++i)
    {
        const auto& other = triggers[i];
        if (other.piece != piece || other.kind != own.kind)
            continue;
        // Returns at once, ahead of weaker matches already noted; those must wait for the end of
        // the loop, as a better one may follow.
        if (! suffix.empty() && other.id == target + suffix)
            return static_cast<int>(i);
        if (sameArticulation < 0 && ! own.articulation.empty() && other.articulation == own.articulation)
            sameArticulation = static_cast<int>(i);
        if (first < 0)
            first = static_cast<int>(i);
    }
    if (sameArticulation >= 0)
        return sameArticulation;
    if (first >= 0)
        return first;
    // Reached when the piece has no choke trigger at all; one of another kind that plays
    // "ChokeLong" then serves.
    if (own.kind == TriggerKind::choke)
        for (std::size_t i = 0; i < triggers.size(); ++i)
            if (triggers[i].piece == piece && triggers[i].articulation == "ChokeLong")
                return static_cast<int>(i);
    return -1;
}
} // namespace halvek::drums
