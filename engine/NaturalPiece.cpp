/*
 * Builds the playable form of one drum piece from its recorded takes. The constructor numbers the
 * layers of all articulations and alterations in one flat list, then either adopts stored facts or
 * renders and measures each take in parallel, and finally sets a NaturalPlayer on the finished
 * slot. The list of stem and side pairs made at its start fixes the channel order for settings,
 * rendering and file playback alike. Rendering works in leased buffers, so whatever has to last is
 * copied or measured before the lease ends.
 */
#include "engine/NaturalPiece.h"

#include "engine/LoadReport.h"
#include "engine/MeasuringWork.h"
#include "engine/NaturalPlayer.h"
#include "engine/ParallelMeasuring.h"
#include "kits/KitModel.h"
#include "sampler/BlockDecoder.h"
#include "sampler/DiskStreamer.h"
#include "sampler/SampleData.h"
#include "sampler/SampleReader.h"
#include "sampler/SpillFile.h"

#include <algorithm>
#include <cmath>

namespace halvek::sampler
{
// ---- Settings

Slot::Settings naturalSettings(const drums::KitModel& kit, int piece,
                               const std::vector<std::pair<std::int32_t, std::int32_t>>& channels, double pitch)
{
    // A pitch of 0 or less means that none is known. channels must hold stem indexes of this
    // piece, and its order becomes the order of the per-channel lists.
    const auto& kitPiece = kit.pieces[static_cast<std::size_t>(piece)];
    Slot::Settings s;
    s.channels = static_cast<std::int32_t>(channels.size());
    s.playFromFiles = true;
    for (std::size_t c = 0; c < channels.size(); ++c)
    {
        const auto& stem = kitPiece.stems[static_cast<std::size_t>(channels[c].first)];
        const int kind = kit.stemClass(stem); // 0 close, 1 overhead, 2 room
        // Only overhead and room channels can be flagged, and only while the pitch is unknown.
        s.farWithoutPitch.push_back(pitch <= 0.0 && kind != 0);
        s.channelGain.push_back(kind == 1 ? 0.8f : kind == 2 ? 0.5f : 1.0f);
        s.channelRampSec.push_back(kind == 1 ? 0.1f : kind == 2 ? 0.4f : 0.02f);
        if (kind == 0)
            s.closeChannels.push_back(static_cast<std::int32_t>(c));
    }
    // A piece without close microphones uses channel 0 in their place, so the list is never empty.
    if (s.closeChannels.empty())
        s.closeChannels = {0};
    s.hitLimit = 0;
    s.floorDb = 3.0f;
    s.holdSec = kitPiece.type == drums::PieceType::kick ? 0.1f : 0.3f;
    // The band lies around the pitch: 100 Hz gives 75 to 145 Hz. Without a pitch the defaults of
    // Slot::Settings stay.
    if (pitch > 0.0)
    {
        s.bandLowHz = static_cast<float>(pitch * 0.75);
        s.bandHighHz = static_cast<float>(pitch * 1.45);
    }
    return s;
}

// ---- Natural piece

NaturalPiece::NaturalPiece(const drums::KitModel& kit, int piece, const PieceSound& sound, double rate,
                           DiskStreamer* streams, TableChooser chooser)
{
    const auto& kitPiece = kit.pieces[static_cast<std::size_t>(piece)];
    // A mono stem followed by a stereo one gives the pairs (0, 0), (1, 0) and (1, 1).
    for (std::size_t s = 0; s < kitPiece.stems.size(); ++s)
    {
        channels.emplace_back(static_cast<std::int32_t>(s), 0);
        if (kitPiece.stems[s].stereo)
            channels.emplace_back(static_cast<std::int32_t>(s), 1);
    }

    std::vector<std::vector<const PieceSound::Robin*>> takes; // per slot layer
    for (const auto& articulation : sound.articulations)
    {
        auto& perAlteration = layerIndex.emplace_back();
        for (const auto& alteration : articulation.alterations)
        {
            auto& indexes = perAlteration.emplace_back();
            for (const auto& layer : alteration.layers)
            {
                // layerIndex leads from articulation, alteration and layer to the place in the
                // flat list: two alterations with 3 and 2 layers get 0 to 2 and 3 to 4. A layer
                // without robins takes a number too, which keeps both in step.
                indexes.push_back(static_cast<std::int32_t>(takes.size()));
                auto& list = takes.emplace_back();
                for (const auto& robin : layer.robins)
                    list.push_back(&robin);
            }
        }
    }

    // Stored facts are used only if loadReport returns nothing for this sound. Otherwise, or when
    // the kit has none for the variant, the takes are measured anew.
    const PieceFacts* facts = loadReport(kit, piece, sound).empty() ? kit.factsFor(piece, sound.variant) : nullptr;
    measured = facts == nullptr;
    if (facts != nullptr)
        pitch = facts->pitch;
    else
        pitch = kitPiece.type == drums::PieceType::tom ? tomPitch(sound, kitPiece) : 0.0;

    // The pitch has to be settled first, because the settings depend on it and the slot is built
    // from them before it takes in any takes.
    settings = naturalSettings(kit, piece, channels, pitch);
    slot = std::make_unique<Slot>(settings, rate);
    slot->streams = streams;
    slot->chooser = std::move(chooser);

    if (facts != nullptr)
    {
        std::vector<std::vector<Slot::TakeInput>> inputs;
        std::size_t v = 0;
        // v runs on across layer borders, so facts->takes must hold one entry per take in this
        // same order, layer by layer and robin by robin, as facts() writes them.
        for (const auto& layer : takes)
        {
            auto& list = inputs.emplace_back();
            for (const auto* robin : layer)
                list.push_back({facts->takes[v++], robin->files, channelSources(*robin)});
        }
        slot->fromFacts(inputs);
    }
    else
    {
        // Every take measured on its own, on all cores; its audio lives only while it is measured.
        std::vector<std::pair<std::size_t, std::size_t>> at; // (layer, robin) of each take
        // Sized in advance so that each parallel task fills its own element, without a lock and
        // without moving the others.
        std::vector<std::vector<std::shared_ptr<const Slot::Prepared>>> layers(takes.size());
        for (std::size_t l = 0; l < takes.size(); ++l)
        {
            layers[l].resize(takes[l].size());
            for (std::size_t r = 0; r < takes[l].size(); ++r)
                at.emplace_back(l, r);
        }
        // Bands split at load stream past heads as long as the samples' heads, from a file of the piece's own, when
        // the samples stream too.
        const bool spills = ! slot->settings().playFromFiles && streams != nullptr &&
                            std::any_of(at.begin(), at.end(),
                                        [&](const auto& lr) { return headFrames(*takes[lr.first][lr.second]) > 0; });
        const auto spill = spills ? SpillFile::create() : nullptr;
        measureInParallel(at.size(),
                          [&](std::size_t i)
                          {
                              const auto [l, r] = at[i];
                              const auto& robin = *takes[l][r];
                              // renderTake leaves pointers into the leased buffers, so the lease
                              // has to last until measure has returned.
                              const MeasuringWork::Lease work;
                              renderTake(robin, *work);
                              static const std::vector<PieceSound::FileRef> noFiles;
                              static const std::vector<ChannelSource> noSources;
                              // A take plays from its files entirely or not at all: one missing
                              // file, or one ratio above 4, leaves both lists empty.
                              const bool plays = playsFromFiles(robin);
                              layers[l][r] = Slot::Prepared::measure(*work, plays ? robin.files : noFiles,
                                                                     plays ? channelSources(robin) : noSources, *slot,
                                                                     headFrames(robin), spill);
                          });
        slot->fromPrepared(std::move(layers));
    }
    // Made last, since it works on the filled slot.
    player = std::make_unique<NaturalPlayer>(*slot, channels);
}

// Defaulted here, where the NaturalPlayer header is included and the owned player's type is
// complete.
NaturalPiece::~NaturalPiece() = default;

void NaturalPiece::releaseTag(int tag) noexcept
{
    if (player)
        player->releaseTag(tag);
}

PieceFacts NaturalPiece::facts() const
{
    PieceFacts out;
    out.pitch = pitch;
    for (const auto& layer : slot->layers())
        for (const auto& take : layer)
            out.takes.push_back(take->facts);
    return out;
}

double NaturalPiece::tomPitch(const PieceSound& sound, const drums::KitPiece& piece)
{
    // Picks the first stem with far 0, or stem 0 when there is none.
    std::size_t stem = 0;
    for (std::size_t s = 0; s < piece.stems.size(); ++s)
        if (piece.stems[s].far == 0)
        {
            stem = s;
            break;
        }
    for (const auto& articulation : sound.articulations)
        for (const auto& alteration : articulation.alterations)
        {
            if (alteration.layers.empty())
                continue;
            // The middle layer speaks for the alteration: index 2 of 5, 2 of 4 and 0 of 1.
            const auto& layer = alteration.layers[alteration.layers.size() / 2];
            if (layer.robins.empty())
                continue;
            const auto& robin = layer.robins.front();
            const SampleData* sample = stem < robin.files.size() ? robin.files[stem].sample : nullptr;
            // When the chosen stem has no sample, the first file of the same take that has one
            // serves instead.
            for (std::size_t f = 0; sample == nullptr && f < robin.files.size(); ++f)
                sample = robin.files[f].sample;
            if (sample == nullptr)
                continue;
            const auto decoded = decodeToFloat(*sample, sample->frames);
            // The first take with a sample decides. If it decodes to nothing the result is 0,
            // meaning no pitch, and no further take is tried.
            if (decoded.empty())
                return 0.0;
            // Uses the first channel at the file's own sample rate; the playback ratio does not
            // enter.
            return measurePitch(decoded.front().data(), static_cast<std::int64_t>(decoded.front().size()),
                                sample->sampleRate);
        }
    return 0.0;
}

std::int32_t NaturalPiece::headFrames(const PieceSound::Robin& robin)
{
    // Finds the shortest loaded head among the take's files, counted in frames as played. 0 means
    // that no file sets a limit.
    std::int32_t head = 0;
    for (const auto& file : robin.files)
    {
        const SampleData* sample = file.sample;
        // Written as a negation so that a NaN ratio is dropped too; zero must not reach the
        // division below.
        if (sample == nullptr || sample->channels.empty() || ! (file.ratio > 0.0))
            continue;
        const auto held = sample->channels.front().frames;
        // A file held in memory to its end has no remainder to stream.
        if (held >= sample->frames)
            continue;
        const auto frames = static_cast<std::int32_t>(std::floor(static_cast<double>(held) / file.ratio));
        // A head of 48000 frames at ratio 2 lasts 24000 played frames. Very short heads are raised
        // to 1, because 0 already stands for no limit.
        head = head == 0 ? std::max(frames, 1) : std::min(head, std::max(frames, 1));
    }
    return head;
}

bool NaturalPiece::playsFromFiles(const PieceSound::Robin& robin)
{
    // An empty file list passes this test as well.
    return std::all_of(robin.files.begin(), robin.files.end(),
                       [](const PieceSound::FileRef& f) { return f.sample != nullptr && f.ratio <= 4.0; });
}

void NaturalPiece::renderTake(const PieceSound::Robin& robin, MeasuringWork& work) const
{
    // Each file as it plays: decoded whole and, when its ratio is not 1, read through its table at that ratio. A
    // missing file renders as one empty channel.
    const std::size_t files = robin.files.size();
    work.decoded.resize(files);
    work.read.resize(files);
    // Points to the buffer with each file's final form, decoded or read at its ratio, and stays
    // null for a missing file.
    std::vector<std::vector<std::vector<float>>*> renderings(files, nullptr);
    for (std::size_t f = 0; f < files; ++f)
    {
        const auto& file = robin.files[f];
        if (file.sample == nullptr)
            continue;
        decodeToFloat(*file.sample, file.sample->frames, work.decoded[f]);
        renderings[f] = &work.decoded[f];
        if (file.ratio != 1.0)
        {
            renderAtRatio(work.decoded[f], file.ratio, file.table, work.read[f]);
            renderings[f] = &work.read[f];
        }
    }
    // Each natural channel (stem s, side k) plays channel min(k, count - 1) of stem s's rendering; every channel
    // is then extended with zeros to the length of the longest.
    std::vector<std::vector<float>*> sources;
    std::size_t longest = 0;
    for (const auto& [stem, side] : channels)
    {
        const auto s = static_cast<std::size_t>(stem);
        std::vector<float>* source = nullptr;
        if (s < files && renderings[s] != nullptr && ! renderings[s]->empty())
            source =
                &(*renderings[s])[std::min<std::size_t>(static_cast<std::size_t>(side), renderings[s]->size() - 1)];
        sources.push_back(source);
        longest = std::max(longest, source != nullptr ? source->size() : std::size_t{0});
    }
    // One block of zeros serves all channels without a source. It gets its full length before
    // pointers to it are handed out.
    work.silence.assign(longest, 0.0f);
    work.audio.clear();
    work.lengths.assign(sources.size(), longest);
    // The two sides of a stereo stem with a mono file share one source. The first resize already
    // brings it to the full length, so the second moves nothing and the pointer stored before
    // stays valid. As longest is the maximum, no source is cut.
    for (auto* source : sources)
    {
        if (source != nullptr)
            source->resize(longest, 0.0f);
        work.audio.push_back(source != nullptr ? source->data() : work.silence.data());
    }
}

std::shared_ptr<const Cell> NaturalPiece::cell(const PieceSound::Robin& robin) const
{
    const MeasuringWork::Lease work;
    renderTake(robin, *work);
    auto out = std::make_shared<Cell>();
    // The samples are copied out because the rendered audio belongs to the leased work, which is
    // given back on return.
    for (std::size_t c = 0; c < work->audio.size(); ++c)
        out->audio.emplace_back(work->audio[c], work->audio[c] + work->lengths[c]);
    if (playsFromFiles(robin))
    {
        out->files = robin.files;
        out->channelSources = channelSources(robin);
    }
    return out;
}

std::vector<ChannelSource> NaturalPiece::channelSources(const PieceSound::Robin& robin) const
{
    std::vector<ChannelSource> sources;
    for (const auto& [stem, side] : channels)
    {
        // A missing file counts as one channel, so its sources point to channel 0.
        std::int32_t n = 1;
        const SampleData* sample = static_cast<std::size_t>(stem) < robin.files.size()
                                       ? robin.files[static_cast<std::size_t>(stem)].sample
                                       : nullptr;
        if (sample != nullptr)
            n = sample->channels.empty() ? sample->channelCount : static_cast<std::int32_t>(sample->channels.size());
        // Follows the same rule as renderTake, so files play the channels that were measured: with
        // a mono file, sides 0 and 1 both use channel 0. The inner limit keeps the index at 0 when
        // the count is 0.
        sources.emplace_back(stem, std::min(side, std::max(n - 1, 0)));
    }
    return sources;
}
} // namespace halvek::sampler
