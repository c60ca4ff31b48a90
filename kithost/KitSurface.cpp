/*
 * Answers the editor's questions about the live kit and feeds it the hits the engine played. The
 * queries fetch the live kit from the host on each call and copy ids and names into fresh rows, so
 * their results do not point into a kit that may be swapped out; without a live kit they come back
 * empty. The single variant job, the waiting requests and the batch counters are shared state from
 * which loadStatus works out progress. poll has to be called repeatedly, as it alone moves hits
 * here from the engine's ring into the queue.
 */
#include "kithost/KitSurface.h"

#include "engine/NoteRing.h"
#include "kits/KitHostAccess.h"
#include "kits/KitModel.h"
#include "kits/LiveKit.h"
#include "mixer/MixerHost.h"

#include <algorithm>
#include <set>

namespace halvek::drums
{
namespace
{
// typeWord indexes this table with the enum's numeric value, so the order here must follow
// PieceType.
const char* const typeWords[] = {"kick", "snare", "tom", "hihat", "ride", "cymbal", "trig", "user", "other"};

std::string typeWord(PieceType type)
{
    // A negative value would become a huge index in this unsigned type, so one comparison covers
    // both ends; anything outside the nine words reads as "other".
    const auto index = static_cast<std::size_t>(type);
    return index < std::size(typeWords) ? typeWords[index] : "other";
}
} // namespace

KitSurface::KitSurface(KitHostAccess& kitHost, PlayNote playNoteCallback, LoadKit loadKitCallback)
    : launch([](std::function<void()> work) { return std::thread(std::move(work)); }), host(kitHost),
      onPlayNote(std::move(playNoteCallback)), onLoadKit(std::move(loadKitCallback)), maps(kitHost)
{
    // The callback captures this object, so it must not outlive it; the destructor takes it back.
    host.setOnKitSwapped([this] { kitSwapped(); });
}

KitSurface::~KitSurface()
{
    // Unhooked first, so that no swap can call into an object that is being torn down.
    host.setOnKitSwapped({});
    // The worker writes into the job, and destroying a thread that is still joinable ends the
    // program, so the job may only go after the join.
    if (job != nullptr && job->thread.joinable())
        job->thread.join();
}

void KitSurface::playNote(int note, int velocity) const
{
    // Calling an empty std::function throws, so an unset callback means the note is ignored.
    if (onPlayNote)
        onPlayNote(note, velocity);
}

void KitSurface::loadKit(const juce::String& path) const
{
    if (onLoadKit)
        onLoadKit(path);
}

std::vector<PieceRow> KitSurface::pieces() const
{
    std::vector<PieceRow> rows;
    const auto* live = host.liveKit();
    if (live == nullptr)
        return rows;
    const auto& model = live->model();
    for (std::size_t p = 0; p < model.pieces.size(); ++p)
    {
        const auto& piece = model.pieces[p];
        PieceRow row{piece.id, piece.name, {}, {}, typeWord(piece.type)};
        const auto buses = live->micBuses(static_cast<int>(p));
        for (std::size_t m = 0; m < piece.stems.size(); ++m)
        {
            row.mics.push_back({piece.stems[m].id, piece.stems[m].name, piece.stems[m].stereo});
            // The bus list may be shorter than the stem list. An absent or invalid bus still adds
            // an empty name, which keeps micBuses in step with mics: three stems with buses 4 and
            // -1 give the name of bus 4, then two empty names.
            const int bus = m < buses.size() ? buses[m] : -1;
            row.micBuses.push_back(bus >= 0 && bus < static_cast<int>(model.buses.size())
                                       ? model.buses[static_cast<std::size_t>(bus)].name
                                       : std::string());
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<AssignTarget> KitSurface::assignTargets() const
{
    std::vector<AssignTarget> targets;
    const auto* live = host.liveKit();
    if (live == nullptr)
        return targets;
    const auto& model = live->model();
    const auto notes = maps.pieceNotes();
    for (const auto& trigger : model.triggers)
    {
        AssignTarget target;
        target.triggerId = trigger.id;
        target.triggerName = trigger.name;
        if (trigger.piece >= 0 && trigger.piece < static_cast<int>(model.pieces.size()))
            target.pieceId = model.pieces[static_cast<std::size_t>(trigger.piece)].id;
        target.articulation = trigger.articulation;
        // The order matters: the controller kind wins over any articulation, and "ChokeLong" must
        // be caught before the prefix test, which it would also pass. Searching backwards from
        // position 0 can match only at the start, so "ChokeShort" gives 2 and "Edge" stays 0,
        // unless the trigger's kind is choke, which gives 1.
        if (trigger.kind == TriggerKind::hihatCC)
            target.kind = 3;
        else if (trigger.kind == TriggerKind::choke || trigger.articulation == "ChokeLong")
            target.kind = 1;
        else if (trigger.articulation.rfind("Choke", 0) == 0)
            target.kind = 2;
        // The first row for the trigger decides; without one the note stays -1.
        for (const auto& row : notes)
            if (row.triggerId == trigger.id)
            {
                target.note = row.notes[0];
                break;
            }
        targets.push_back(std::move(target));
    }
    return targets;
}

std::vector<TriggerEntry> KitSurface::triggers() const
{
    std::vector<TriggerEntry> entries;
    const auto* live = host.liveKit();
    if (live == nullptr || live->model().mappings.empty())
        return entries;
    const auto& model = live->model();
    const int index = live->defaultMapping();
    // A default index out of range falls back to the first map, which exists because an empty list
    // returned above.
    const auto& map = index >= 0 && index < static_cast<int>(model.mappings.size())
                          ? model.mappings[static_cast<std::size_t>(index)]
                          : model.mappings.front();
    for (const auto& mapping : map.entries)
    {
        // Entries without notes must be skipped before front() is called on them below. A trigger
        // named by several entries is listed once for each.
        if (mapping.notes.empty() || mapping.trigger < 0 || mapping.trigger >= static_cast<int>(model.triggers.size()))
            continue;
        const auto& trigger = model.triggers[static_cast<std::size_t>(mapping.trigger)];
        TriggerEntry entry{trigger.id, trigger.name, mapping.notes.front(), {}, trigger.articulation, false};
        if (trigger.piece >= 0 && trigger.piece < static_cast<int>(model.pieces.size()))
            entry.pieceId = model.pieces[static_cast<std::size_t>(trigger.piece)].id;
        entries.push_back(std::move(entry));
    }
    // Names compare byte by byte, so capitals sort before small letters, and entries with equal
    // names have no guaranteed order.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return entries;
}

std::vector<BusEntry> KitSurface::buses() const
{
    std::vector<BusEntry> entries;
    // The bus id goes into the entry's name and the readable name into its label; returns() does
    // the same.
    if (const auto* live = host.liveKit())
        for (const auto& bus : live->model().buses)
            entries.push_back({bus.id, bus.name, bus.stereo});
    return entries;
}

std::vector<BusEntry> KitSurface::returns() const
{
    std::vector<BusEntry> entries;
    if (const auto* live = host.liveKit())
        for (const auto& ret : live->model().returns)
            entries.push_back({ret.id, ret.name, true});
    return entries;
}

std::pair<int, int> KitSurface::outputCounts() const
{
    if (mixerHost == nullptr || mixerHost->outputTargets.isEmpty())
        return {16, 0};
    const auto counts = mixerHost->outputCounts();
    return {counts.stereo, counts.mono};
}

void KitSurface::cancelLearn()
{
    // Cleared ahead of the switch, so no target is left once learning reads false.
    maps.learnTarget = {};
    maps.learning.exchange(false);
}

juce::String KitSurface::loadedKitName() const
{
    const auto* live = host.liveKit();
    return live != nullptr ? juce::String(live->model().name) : juce::String();
}

std::optional<KitEntry> KitSurface::findKit(const juce::String& name) const
{
    if (! kitEntries)
        return std::nullopt;
    // The first entry of that name wins, and it is copied out because the hook's list is gone
    // after the loop.
    for (const auto& entry : kitEntries())
        if (entry.name == name)
            return entry;
    return std::nullopt;
}

std::optional<LoadStatus> KitSurface::loadStatus()
{
    const auto* live = host.liveKit();
    if (batchJobs == 0 || live == nullptr || (job == nullptr && requests.empty()))
        return std::nullopt;
    const auto progressFiles = host.filesRead();
    const auto megabytes = static_cast<double>(host.bytesRead()) / 1000000.0;
    // The worker sets done as its last act, and the acquiring load is there to make its earlier
    // writes visible once done reads true.
    const bool finished = job != nullptr && job->done.load(std::memory_order_acquire);
    const auto progress = job != nullptr && ! finished ? static_cast<int>(progressFiles - job->startFiles) : 0;

    // Finished work, the current job and the waiting requests add up to the total. With 10 batch
    // units, a job of 6 units that has read 4 files and a request of 5 units, the total is 21 and
    // done is 14. Once the job is finished its 6 units count in full, whatever the file counter
    // says, and done is 16.
    int total = batchUnits + (job != nullptr ? job->units : 0);
    for (const auto& request : requests)
        total += requestUnits(*request);
    const int done = batchUnits + progress + (finished ? job->units : 0);
    const int count = batchJobs + static_cast<int>(requests.size());

    LoadStatus status;
    // With two or more changes in the batch the label is the kit's name; a single one shows its
    // own job's label, empty until there is a job.
    status.label = count >= 2 ? juce::String(live->model().name) : (job != nullptr ? job->label : juce::String());
    // Progress comes from the host's file counter, not from the job itself, so it is capped at the
    // total.
    status.done = std::min(done, total);
    status.total = total;
    status.megabytes = megabytes - batchStart;
    return status;
}

void KitSurface::setVariantJob(std::unique_ptr<Job> next)
{
    // Replacing the pointer destroys the old job, whose worker may still write into it. The join
    // blocks the caller until that worker ends.
    if (job != nullptr && job->thread.joinable())
        job->thread.join();
    job = std::move(next);
}

int KitSurface::kitGeneration() const
{
    return host.swapCount();
}

std::set<std::string> KitSurface::piecesPlayingWith(const std::string& pieceId) const
{
    std::set<std::string> ids;
    const auto* live = host.liveKit();
    if (live == nullptr)
        return ids;
    const auto& kit = live->model();
    // Gives an empty id for an index outside the kit, such as the -1 of a trigger without a piece.
    const auto idOf = [&kit](int piece)
    {
        return piece >= 0 && piece < static_cast<int>(kit.pieces.size())
                   ? kit.pieces[static_cast<std::size_t>(piece)].id
                   : std::string();
    };
    for (const auto& trigger : kit.triggers)
    {
        // A match on a layer adds the trigger's own piece, not the layer's: when a snare trigger
        // also layers the kick, asking for the kick returns the snare as well.
        bool plays = idOf(trigger.piece) == pieceId;
        for (const auto& layer : trigger.layers)
            plays = plays || idOf(layer.piece) == pieceId;
        // Triggers without a valid piece have no id to report, even when one of their layers
        // matches.
        if (plays && ! idOf(trigger.piece).empty())
            ids.insert(idOf(trigger.piece));
    }
    return ids;
}

void KitSurface::poll()
{
    auto* live = host.liveKit();
    if (live == nullptr)
        return;
    const auto& kit = live->model();
    auto& ring = live->playedNotes();
    sampler::NoteEvent event;
    while (ring.take(event))
    {
        // Such an event has already left the ring, so it is dropped for good.
        if (event.piece < 0 || event.piece >= static_cast<int>(kit.pieces.size()))
            continue;
        const auto piece = static_cast<std::size_t>(event.piece);
        Hit hit;
        hit.piece = kit.pieces[piece].id;
        // An event carries its articulation as an index, which has meaning only within one
        // variant's list. The piece's variant is looked up first, and the articulation id stays
        // empty when either index is out of range.
        const auto& variants = currentVariants();
        if (piece < variants.size() && variants[piece] >= 0 &&
            variants[piece] < static_cast<int>(kit.pieces[piece].variants.size()))
        {
            const auto& articulations =
                kit.pieces[piece].variants[static_cast<std::size_t>(variants[piece])].articulations;
            if (event.articulation >= 0 && event.articulation < static_cast<int>(articulations.size()))
                hit.articulation = articulations[static_cast<std::size_t>(event.articulation)].id;
        }
        event.articulationName = {};
        event.alterationName = {};
        hit.event = event;
        hitQueue.push_back(std::move(hit));
        // One hit goes in and at most one comes out, so the queue holds its limit. The counter
        // keeps absolute positions valid: 515 hits into an empty queue leave 512, with 3 dropped,
        // so the front hit has index 3.
        if (hitQueue.size() > maxHits)
        {
            hitQueue.pop_front();
            ++hitsDropped;
        }
    }
}
} // namespace halvek::drums
