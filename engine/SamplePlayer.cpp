/*
 * Turns notes and triggers into ringing drum hits and mixes them into buses, return sends and
 * meters. Incoming MIDI is translated into events handed to the render context's schedule;
 * handleEvent takes one event, narrows it down to a single recorded take, and starts either a
 * natural player's voice or a pooled voice that reads the take's files. renderSegment then adds
 * the active voices to the mix and gives finished ones back to the pool. Voices and natural
 * players hold a use count on their PieceSound while they sound, so starting and stopping must
 * stay paired. The buffers used while rendering are sized in the constructor from the chunk size,
 * so a voice renders at most one chunk per call.
 */
#include "engine/SamplePlayer.h"

#include "engine/MixState.h"
#include "engine/NaturalPiece.h"
#include "engine/NaturalPlayer.h"
#include "engine/RenderContext.h"
#include "kits/KitModel.h"
#include "platform/WideLoops.h"
#include "sampler/DiskStreamer.h"
#include "sampler/PieceSound.h"
#include "sampler/SampleData.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

namespace halvek::sampler
{
namespace
{
constexpr float maxFileRatio = 4.0f; // a file pitched further up stays silent
// Bounds the kernel half-width that the scratch buffer is sized for in the constructor; a table
// with wider kernels would need a larger value here.
constexpr int maxReaderHalfWidth = 32;
} // namespace

// Sizes the voice pool, the per-piece tables and the work rows once, from the kit and the chunk
// size. The note and render paths below index into these without growing them, so a new row or
// table has to get its full size here.
SamplePlayer::SamplePlayer(RenderContext& renderContext, int voiceLimit)
    : services(renderContext),
      context(renderContext.kitShared(), renderContext.sampleRate(), &renderContext.hitNames()),
      chokes(renderContext.kit(), renderContext.sampleRate()), limit(std::max(1, voiceLimit)),
      pieces(renderContext.pieceCount()), rate(renderContext.sampleRate()), chunk(renderContext.chunkSize()),
      streamer(renderContext.diskStreamer())
{
    const auto& kit = services.kit();
    // The 16 voices above the limit give stolen voices room to fade out while their successors
    // already play. With a limit of 64 the pool holds 80, so the 65th hit takes a spare instead of
    // cutting the oldest voice dead.
    pool.resize(static_cast<std::size_t>(limit + 16));
    for (auto& voice : pool)
    {
        voice.reset();
        // Threads the pool into a linked free list through nextFree. The list stores addresses
        // inside pool, so pool must not be resized after this loop.
        voice.nextFree = freeList;
        freeList = &voice;
    }
    // As long as the pool, because an active voice comes from the pool and is listed once;
    // activeCount therefore cannot run past the end.
    active.assign(pool.size(), nullptr);

    const auto count = static_cast<std::size_t>(pieces);
    sounded.assign(count, 0);
    historyVoice.assign(count, nullptr);
    trimGain.resize(count);
    velocityVolume.resize(count);
    farStem.resize(count);
    stopRules.resize(count);
    for (std::size_t p = 0; p < count; ++p)
    {
        const auto& piece = kit.pieces[p];
        trimGain[p] = gainOfDb(piece.trimDb);
        velocityVolume[p] = piece.velocityVolume;
        for (const auto& stem : piece.stems)
            farStem[p].push_back(stem.far != 0 ? 1 : 0);
        // The choke and grab rules are looked up by name once here, first and second of the pair,
        // so that handleEvent needs no string search. A null entry means the piece has no such
        // rule, and stop then leaves a piece that is not metal alone.
        stopRules[p] = {chokes.findRule(static_cast<int>(p), "choke"), chokes.findRule(static_cast<int>(p), "grab")};
    }
    chokeLong = context.hitNames().id("ChokeLong");
    // One counter per alteration, indexed by its stateIndex; at least one entry exists even for a
    // kit without alterations.
    robinCounters.assign(static_cast<std::size_t>(std::max(1, services.alterationCount())), 0);
    // Every piece's current sound and as many replaced ones still ringing.
    naturalSounds.assign(count + 16, nullptr);

    const auto samples = static_cast<std::size_t>(std::max(chunk, 1));
    for (auto& row : fadeRows)
        row.assign(samples, 0.0f);
    // Two rows of one chunk for each file a voice may have, laid out as file 0 left, file 0 right,
    // file 1 left and so on; rowOf in renderVoice relies on this order.
    fileRows.assign(samples * 2 * Voice::maxFiles, 0.0f);
    followRows.assign(samples * VoiceDamper::maxFollowed, 0.0f);
    followCount = 0;
    // Sized for a whole rendering block, not only a chunk: the natural players read with it too.
    readerScratch.assign(
        static_cast<std::size_t>(SampleReader::scratchSize(2, SampleReader::maxBlock, maxReaderHalfWidth)), 0.0f);
    kernelCache = KernelCache(SampleReader::maxBlock);
}

// Stopping the voices returns their use counts and stream slots, which belong to sounds and a
// streamer that this object does not own.
SamplePlayer::~SamplePlayer()
{
    stopAllVoices();
}

// Decides which of two schemes stops a ringing piece: hi-hats, rides and cymbals go through the
// choke and damper calls, the others through their kit rules. The index is not checked, so callers
// pass a valid piece.
bool SamplePlayer::isMetal(int piece) const noexcept
{
    const auto type = services.kit().pieces[static_cast<std::size_t>(piece)].type;
    return type == drums::PieceType::hihat || type == drums::PieceType::ride || type == drums::PieceType::cymbal;
}

// ---- Notes

void SamplePlayer::midi(RenderContext&, const drums::BlockEvent& event, std::int64_t time)
{
    handleMidi(event.status, event.data1, event.data2, time);
}

// Stamps the first count entries of made with the tag before scheduling them. A voice inherits the
// tag from its event, and releaseNote finds it again by that number.
void SamplePlayer::queueEvents(int count, int tag) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        made[static_cast<std::size_t>(i)].note = tag;
        services.schedule(made[static_cast<std::size_t>(i)]);
    }
}

// Translates one MIDI message. The channel nibble is masked off, so 0x99 and 0x90 are handled
// alike, and a note-on with velocity 0 falls through to the note-off branch. Notes and aftertouch
// are queued as events, while controllers and releases act at once.
void SamplePlayer::handleMidi(int status, int data1, int data2, std::int64_t time) noexcept
{
    const int kind = status & 0xf0;
    const int room = services.pendingRoom();
    if (kind == 0x90 && data2 > 0)
    {
        const int trigger = triggerFor(data1);
        if (trigger >= 0)
            queueEvents(context.dispatch(trigger, data2, time, made.data(), room, false, data1), data1);
    }
    else if (kind == 0x80 || kind == 0x90)
    {
        context.releaseRolls(data1);
        releaseNote(data1);
    }
    else if (kind == 0xb0)
        context.controller(data1, data2);
    else if (kind == 0xa0 && data1 <= 127 && data2 > 0 && room > 0)
    {
        // Polyphonic aftertouch becomes a grab of the trigger's piece, provided the context has
        // aftertouch switched on. A pressure of 0 is filtered out by the condition above, so
        // letting go of a pad grabs nothing.
        const int trigger = triggerFor(data1);
        if (! context.aftertouch.load(std::memory_order_relaxed) || trigger < 0)
            return;
        const int piece = services.kit().triggers[static_cast<std::size_t>(trigger)].piece;
        if (piece < 0)
            return;
        NoteEvent grab;
        grab.due = time;
        grab.kind = NoteEvent::grab;
        grab.piece = piece;
        grab.velocity = data2;
        grab.history = true;
        services.schedule(grab);
    }
}

void SamplePlayer::dispatchTrigger(RenderContext&, int trigger, int velocity, std::int64_t time)
{
    const int room = services.pendingRoom();
    // The tag -1 matches no MIDI note number, so a note-off cannot release a hit that was started
    // this way.
    queueEvents(context.dispatch(trigger, velocity, time, made.data(), room, false, -1), -1);
}

// Schedules the strokes of running rolls up to the given time, no more than the queue has room
// for. Unlike queueEvents it leaves the note of each event as the context filled it in.
void SamplePlayer::continueRolls(RenderContext&, std::int64_t until)
{
    const int room = services.pendingRoom();
    const int count = context.continueRolls(until, made.data(), room);
    for (int i = 0; i < count; ++i)
        services.schedule(made[static_cast<std::size_t>(i)]);
}

// Marks the release in three places: pooled voices, natural players, and events still pending, so
// that a hit whose note-off overtakes it is covered too.
void SamplePlayer::releaseNote(int note) noexcept
{
    for (int i = 0; i < activeCount; ++i)
    {
        Voice& voice = *active[static_cast<std::size_t>(i)];
        // Stores the voice's own frame count at the release. Only the first note-off counts, since
        // a later one would restart the release envelope from a new point.
        if (voice.tag == note && voice.releasePosition < 0)
            voice.releasePosition = voice.position;
    }
    for (int i = 0; i < naturalCount; ++i)
        naturalSounds[static_cast<std::size_t>(i)]->natural->releaseTag(note);
    services.releasePending(note);
}

// Looks the note up in the atomic note table and gives -1 for a note outside 0 .. 127 or an entry
// that is not a trigger of the kit, so callers have one value to test.
int SamplePlayer::triggerFor(int note) const noexcept
{
    if (note < 0 || note > 127)
        return -1;
    const int trigger = services.noteTable()[static_cast<std::size_t>(note)].load(std::memory_order_relaxed);
    return trigger >= 0 && trigger < context.triggerCount() ? trigger : -1;
}

// Carries out one event. Chokes and grabs stop what rings and return; a hit is resolved step by
// step to articulation, alteration, layer and robin, and is dropped as soon as one of these cannot
// be found. Only then are gain and pitch worked out and a voice started.
void SamplePlayer::handleEvent(const NoteEvent& e) noexcept
{
    if (e.piece < 0 || e.piece >= pieces)
        return;
    const int p = e.piece;
    const auto& kitPiece = services.kit().pieces[static_cast<std::size_t>(p)];

    // Chokes and grabs stop the ringing metal voices of the piece; other pieces take their rule for it.
    chokes.setFades(fades.load(std::memory_order_relaxed));
    const bool metal = isMetal(p);
    const auto stop = [&](const drums::KitRule* rule)
    {
        if (metal)
            chokes.choke(p, Chokes::ChokeType::all, voiceTables());
        else if (rule != nullptr)
            chokes.applyRule(*rule, p, e.velocity, voiceTables());
    };
    if (e.kind == NoteEvent::choke)
    {
        stop(stopRules[static_cast<std::size_t>(p)].first);
        return;
    }
    if (e.kind == NoteEvent::grab)
    {
        // A grab acts only if the piece has been hit since the last grab, and clears the mark
        // afterwards. The stream of aftertouch messages from one squeeze therefore stops the piece
        // once, until another hit sets the mark again.
        if (sounded[static_cast<std::size_t>(p)] != 0)
            stop(stopRules[static_cast<std::size_t>(p)].second);
        sounded[static_cast<std::size_t>(p)] = 0;
        return;
    }
    // The test chokeLong >= 0 matters because an event without an articulation name could carry -1
    // as well and would otherwise match a kit that lacks this name. The hit makes no sound of its
    // own: it only chokes the ride or cymbal.
    if (! e.companion && chokeLong >= 0 && e.articulationId == chokeLong &&
        (kitPiece.type == drums::PieceType::ride || kitPiece.type == drums::PieceType::cymbal))
    {
        chokes.choke(p, Chokes::ChokeType::all, voiceTables());
        return;
    }

    PieceSound* sound = services.currentSound(p);
    if (sound == nullptr)
        return;

    int a = -1, alt = -1, layer = -1;
    // An event with a robin already carries the whole choice, and its indices are used as they
    // are, subject to the range checks below. Otherwise the choice is made here from the name ids
    // and the velocity.
    if (e.robin >= 0)
    {
        a = e.articulation;
        alt = e.alteration;
        layer = e.layer;
    }
    else
        a = sound->articulationOf(e.articulationId);
    if (a < 0 || a >= static_cast<int>(sound->articulations.size()))
        return;
    NoteEvent played = e;
    played.articulation = a;
    // Recorded with the articulation resolved, and before the later checks: a note that finds no
    // layer or loaded robin is still recorded.
    services.playedNotes().record(played);
    const auto& articulation = sound->articulations[static_cast<std::size_t>(a)];
    if (e.robin < 0)
    {
        if (articulation.alterations.empty())
            return;
        const auto& byName = articulation.alterationOfName;
        // An id outside the table falls back to alteration 0. An id inside it takes the table's
        // entry, and a negative entry there drops the hit at the check below.
        alt = e.alterationId >= 0 && static_cast<std::size_t>(e.alterationId) < byName.size()
                  ? byName[static_cast<std::size_t>(e.alterationId)]
                  : 0;
    }
    if (alt < 0 || alt >= static_cast<int>(articulation.alterations.size()))
        return;
    const auto& alteration = articulation.alterations[static_cast<std::size_t>(alt)];
    if (e.robin < 0)
        for (std::size_t i = 0; i < alteration.layers.size(); ++i)
            if (alteration.layers[i].velocityLow <= e.velocity && e.velocity <= alteration.layers[i].velocityHigh)
            {
                layer = static_cast<int>(i);
                break;
            }
    if (layer < 0 || layer >= static_cast<int>(alteration.layers.size()))
        return;
    const auto& robins = alteration.layers[static_cast<std::size_t>(layer)].robins;
    const int n = static_cast<int>(robins.size());
    if (n == 0)
        return;

    int robin = -1;
    if (e.robin >= 0)
        robin = e.robin < n ? e.robin : -1;
    else
    {
        int start = 0;
        const int k = alteration.stateIndex;
        if (k >= 0 && k < static_cast<int>(robinCounters.size()))
        {
            auto& counter = robinCounters[static_cast<std::size_t>(k)];
            // The counter runs through 0 .. 49 and advances even if the hit is dropped later for
            // want of loaded data. An alteration without a valid stateIndex has no counter and
            // starts its search at robin 0 each time.
            counter = (counter + 1) % 50;
            start = roundRobinStart(n, counter);
        }
        // Searches once round the layer from the start, passing over robins marked skip. With n =
        // 4 and start = 3 the order is 3, 0, 1, 2; if all are marked, robin stays -1 and the hit
        // is dropped.
        for (int i = 0; i < n; ++i)
        {
            const int candidate = (start + i) % n;
            if (! robins[static_cast<std::size_t>(candidate)].skip)
            {
                robin = candidate;
                break;
            }
        }
    }
    if (robin < 0)
        return;

    if (robins[static_cast<std::size_t>(robin)].loadedFlag.exists())
    {
        // Asks for the following robin as well, so that it has the time until the next hit to
        // load. The index wraps, and in a layer with one robin it is the robin itself.
        services.requestLoad(*sound, a, alt, layer, (robin + 1) % n);
        if (! robins[static_cast<std::size_t>(robin)].loadedFlag.ready())
        {
            // The robin is asked for first; until it is in, the hit plays another robin of its layer that is.
            services.requestLoad(*sound, a, alt, layer, robin);
            int loaded = -1;
            for (int i = 1; i < n && loaded < 0; ++i)
            {
                const int candidate = (robin + i) % n;
                const auto& other = robins[static_cast<std::size_t>(candidate)];
                if (! other.skip && other.loadedFlag.ready())
                    loaded = candidate;
            }
            if (loaded < 0)
            {
                services.notReady.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            robin = loaded;
        }
    }
    const auto& take = robins[static_cast<std::size_t>(robin)];

    float gain = gainOfDb(e.gainDb) * take.gain * trimGain[static_cast<std::size_t>(p)];
    const float amount = velocityVolume[static_cast<std::size_t>(p)];
    // Velocity scales the volume along a cubic curve, amount setting its depth. Velocity 64 gives
    // v = 63 / 126 = 0.5; with amount 1 the factor is 0.5 cubed = 0.125, about -18 dB, and with
    // amount 0.5 it is 0.75 cubed, about 0.42. Velocity 127 leaves the gain as it was.
    if (amount != 0.0f)
    {
        const float v = static_cast<float>(std::clamp(e.velocity, 1, 127) - 1) / 126.0f;
        const float f = 1.0f - (1.0f - v) * amount;
        gain *= f * f * f;
    }
    const float pitch = services.mixState().pieces[static_cast<std::size_t>(p)].pitch.load(std::memory_order_relaxed);
    // Pitch is in semitones, so 12 doubles the reading speed. Zero gives exactly 1.0 without
    // calling pow.
    const double pitchRatio = pitch == 0.0f ? 1.0 : std::pow(2.0, static_cast<double>(pitch) / 12.0);

    // The natural player gets the first chance at a hit; when it declines, the same take, gain and
    // pitch go on to a pooled voice. Companion hits go straight to the pool.
    if (! e.companion && startNatural(*sound, e, a, alt, layer, robin, gain, pitchRatio))
    {
        sounded[static_cast<std::size_t>(p)] = 1;
        return;
    }

    // Runs before the new voice is taken. Afterwards the new voice would be among the active ones,
    // and its own hit could choke it.
    const drums::KitRule* rule = e.companion ? nullptr : stopRinging(e, articulation, take, gain);

    Voice* voice = takeVoice();
    if (voice == nullptr)
        return;
    voice->sound = sound;
    // Counts this voice as a user of the sound until freeVoiceAt takes the count back, so early
    // returns between the two must not be added without undoing it.
    sound->uses.value.fetch_add(1, std::memory_order_acq_rel);
    voice->piece = p;
    voice->companion = e.companion;
    voice->gain = gain;
    voice->articulation = a;
    // The smallest of the three sizes, because startFiles indexes take.files, the piece's stems
    // and the voice's fixed arrays with the same number.
    voice->fileCount =
        std::min({Voice::maxFiles, static_cast<int>(take.files.size()), static_cast<int>(kitPiece.stems.size())});
    voice->tag = e.note;
    // Articulation slot 0 holds the piece's default equaliser; a named articulation may have its own.
    voice->eqSlotBase = articulation.nameSlot;
    // A hit whose note-off came before it was due starts with its release at frame 0; -1 stands
    // for not released.
    voice->releasePosition = e.released ? 0 : -1;
    voice->marked = rule != nullptr && rule->marked;
    startFiles(*voice, take, pitchRatio);
    if (! e.companion && metal)
        chokes.attachDamper(*voice, take);
    // Remembers the voice under its piece for rules that work with the history fade. takeVoice and
    // freeVoiceAt clear the pointer, which keeps it from naming a voice that has been reused for
    // another hit.
    if (rule != nullptr && rule->mode == drums::FadeMode::history && rule->marked && e.history)
        historyVoice[static_cast<std::size_t>(p)] = voice;
    if (! e.companion)
        sounded[static_cast<std::size_t>(p)] = 1;
}

// Tries to play the hit on the sound's natural player and returns false, with nothing started, if
// there is none, if the layer has no row in its index, or if the player cannot play this robin at
// this pitch.
bool SamplePlayer::startNatural(PieceSound& sound, const NoteEvent& e, int a, int alt, int layer, int robin, float gain,
                                double pitchRatio) noexcept
{
    // A deferred sound's model is measured after its robins may already play as recorded: it is read only once it
    // is published.
    if (sound.naturalDeferred && ! sound.naturalPublished.value.load(std::memory_order_acquire))
        return false;
    if (! sound.natural || ! sound.natural->player)
        return false;
    NaturalPiece& natural = *sound.natural;
    NaturalPlayer& player = *natural.player;
    const auto& index = natural.layerIndex;
    if (a >= static_cast<int>(index.size()) || alt >= static_cast<int>(index[static_cast<std::size_t>(a)].size()) ||
        layer >= static_cast<int>(index[static_cast<std::size_t>(a)][static_cast<std::size_t>(alt)].size()))
        return false;
    const int row = index[static_cast<std::size_t>(a)][static_cast<std::size_t>(alt)][static_cast<std::size_t>(layer)];
    const auto pitch = static_cast<float>(pitchRatio);
    // canPlay is asked first so that a refused hit does not add the sound to the held list.
    if (! player.canPlay(row, robin, pitch) || ! holdNatural(sound))
        return false;
    naturalMics.fill(MicSettings{});
    const int mics = std::min(player.microphoneCount(), static_cast<int>(naturalMics.size()));
    for (int k = 0; k < mics; ++k)
        naturalMics[static_cast<std::size_t>(k)] =
            micSettings(sound, e.piece, natural.channels[static_cast<std::size_t>(k)].first);
    // Events come due at the start of a segment, so the voice starts at the segment's first sample.
    player.startVoice(0, row, robin, gain, naturalMics.data(), pitch, e.note);
    // Comes after startVoice, since the voice has to exist under its tag before it can be
    // released.
    if (e.released)
        natural.releaseTag(e.note);
    return true;
}

// Puts the sound on the list that renderNatural goes through and counts one use for it, however
// many natural voices it plays. The list does not grow: when it is full the answer is false and
// the hit is played as a recorded one.
bool SamplePlayer::holdNatural(PieceSound& sound) noexcept
{
    for (int i = 0; i < naturalCount; ++i)
        if (naturalSounds[static_cast<std::size_t>(i)] == &sound)
            return true;
    if (naturalCount >= static_cast<int>(naturalSounds.size()))
        return false;
    sound.uses.value.fetch_add(1, std::memory_order_acq_rel);
    naturalSounds[static_cast<std::size_t>(naturalCount++)] = &sound;
    return true;
}

// Renders each held natural player and lets go of those with no voice left. naturalActive is
// counted afresh on each call.
void SamplePlayer::renderNatural(int start, int length, SegmentEdges edges) noexcept
{
    naturalActive = 0;
    for (int i = 0; i < naturalCount;)
    {
        PieceSound* sound = naturalSounds[static_cast<std::size_t>(i)];
        NaturalPlayer& player = *sound->natural->player;
        player.render(services, *sound, start, length,
                      {readerScratch.data(), static_cast<std::int32_t>(readerScratch.size()), &kernelCache}, edges);
        const int sounding = player.activeCount();
        if (sounding > 0)
        {
            naturalActive += sounding;
            ++i;
            continue;
        }
        // The last entry fills the gap, so i stays where it is and that entry is rendered next.
        // The use count is given back last, after the final access to the sound and its player.
        naturalSounds[static_cast<std::size_t>(i)] = naturalSounds[static_cast<std::size_t>(naturalCount - 1)];
        naturalSounds[static_cast<std::size_t>(--naturalCount)] = nullptr;
        sound->uses.value.fetch_sub(1, std::memory_order_acq_rel);
    }
}

// Stops what the new hit should silence on its piece. The cases exclude one another and their
// order matters: a closing hat or a choke articulation must be caught before the general damping
// of metal pieces. Only the kit-rule case returns a rule, which handleEvent then uses to mark the
// new voice.
const drums::KitRule* SamplePlayer::stopRinging(const NoteEvent& e, const PieceSound::Articulation& articulation,
                                                const PieceSound::Robin& take, float gain) noexcept
{
    const int p = e.piece;
    const auto type = services.kit().pieces[static_cast<std::size_t>(p)].type;
    if (type == drums::PieceType::hihat && (articulation.traits & closesHat) != 0)
        chokes.choke(p, Chokes::ChokeType::open, voiceTables());
    else if ((type == drums::PieceType::ride || type == drums::PieceType::cymbal) &&
             (articulation.traits & chokeArticulation) != 0)
        chokes.choke(p, Chokes::ChokeType::allButChokeArticulations, voiceTables());
    else if (isMetal(p))
        chokes.dampRinging(p, take.bandMean, gain * gain, voiceTables());
    else if (const drums::KitRule* rule = chokes.rule(p, articulation.fadeRule))
    {
        chokes.applyRule(*rule, p, e.velocity, voiceTables());
        return rule;
    }
    return nullptr;
}

// ---- Voices

void SamplePlayer::startFiles(Voice& voice, const PieceSound::Robin& take, double pitchRatio) noexcept
{
    const auto& kitPiece = services.kit().pieces[static_cast<std::size_t>(voice.piece)];
    const auto& piece = services.mixState().pieces[static_cast<std::size_t>(voice.piece)];
    voice.position = 0;
    voice.maskCount = 0;
    for (int i = 0; i < voice.fileCount; ++i)
    {
        const auto file = static_cast<std::size_t>(i);
        const auto& ref = take.files[file];
        // The piece's pitch and the file's own ratio multiply, and the limit applies to the
        // product: 2.0 times 2.5 is 5.0, above maxFileRatio, so that file is silent while the
        // others of the take may still play.
        const double ratio = pitchRatio * ref.ratio;
        const SampleData* sample = ref.sample;
        // The voice mixes at most two channels per file.
        const bool playable =
            sample != nullptr && ratio <= maxFileRatio && ! sample->channels.empty() && sample->channels.size() <= 2;
        voice.fileActive[file] = playable;
        cancelStream(voice, i);
        if (playable)
        {
            const ReadableSample readable = ReadableSample::of(*sample);
            StreamSlot* slot = nullptr;
            // Only a file longer than the part held in memory needs a stream slot. Without one the
            // reader is given neither streamer nor slot.
            if (streamer != nullptr && readable.headFrames < readable.frames)
            {
                const int32_t index = streamer->claimSlot();
                if (index >= 0 && streamer->openFor(index, *sample, readable.channels, readable.headFrames))
                {
                    voice.streamSlot[file] = index;
                    slot = &streamer->slot(index);
                }
            }
            voice.readers[file] = SampleReader(readable, services.sincTableFor(ratio), ratio, 0.0,
                                               slot != nullptr ? streamer : nullptr, slot);
            voice.channels[file] = readable.channels;
        }
        else
        {
            voice.readers[file] = SampleReader{};
            // A silent file still needs its channel count, because renderVoice numbers the
            // damper's channels over all files. Counting it as zero would move the channels of the
            // files after it.
            voice.channels[file] =
                sample != nullptr ? static_cast<int>(sample->channels.size()) : (kitPiece.stems[file].stereo ? 2 : 1);
        }
        voice.mics[file] = micSettings(*voice.sound, voice.piece, i);
        voice.filterStates[file].fill(0.0f);
        const auto& mic = services.mixState().mics[static_cast<std::size_t>(piece.firstMic + i)];
        // Milliseconds become whole frames, so 2.5 ms at 48000 Hz gives 120. The delay is read
        // once, at the start of the hit; moving the control later affects new hits only.
        voice.delayLeft[file] = static_cast<int>(
            std::lround(static_cast<double>(mic.delayMs.load(std::memory_order_relaxed)) * 0.001 * rate));
        voice.bus[file] = mic.bus;
    }
}

// Closes the file's stream if it has one and marks the slot as unused, so calling it a second time
// does nothing.
void SamplePlayer::cancelStream(Voice& voice, int file) noexcept
{
    auto& slot = voice.streamSlot[static_cast<std::size_t>(file)];
    if (slot >= 0 && streamer != nullptr)
        streamer->close(slot);
    slot = -1;
}

// Filters the file's rows in place with the equaliser of the voice's slot. The filter memory lives
// in the voice and carries over from call to call; channel 0 starts at float 0 and channel 1 at
// float 4 of it.
void SamplePlayer::equalise(Voice& voice, int file, float* const* rows, int frames) noexcept
{
    drums::EqFilterSet set;
    if (! services.readEq(voice.piece, static_cast<int>(voice.eqSlotBase), file, set) || set.count <= 0)
        return;
    auto& state = voice.filterStates[static_cast<std::size_t>(file)];
    const int channels = std::min(voice.channels[static_cast<std::size_t>(file)], 2);
    for (int c = 0; c < channels; ++c)
        runChannelEq(set, state.data() + c * 4, rows[c], frames, 8);
}

// Collects the envelope of one stem from the mix state, then lets the envelope of the sound's
// variant override it. A stem outside the piece's microphones gets the default settings.
MicSettings SamplePlayer::micSettings(const PieceSound& sound, int piece, int stem) const noexcept
{
    MicSettings settings;
    const auto& mix = services.mixState();
    const auto& state = mix.pieces[static_cast<std::size_t>(piece)];
    if (stem < 0 || stem >= state.micCount)
        return settings;
    const auto& mic = mix.mics[static_cast<std::size_t>(state.firstMic + stem)];
    settings.attack = mic.attackMs.load(std::memory_order_relaxed);
    settings.hold = mic.holdMs.load(std::memory_order_relaxed);
    settings.decay = mic.decayMs.load(std::memory_order_relaxed);
    settings.floor = mic.envelopeFourth.load(std::memory_order_relaxed);
    settings.release = mic.envelopeFifth.load(std::memory_order_relaxed);
    settings.envelopeOn = mic.envelopeOn.load(std::memory_order_relaxed);
    settings.level = 1.0f;
    settings.releaseOnNoteOff = false;

    const auto& kitPiece = services.kit().pieces[static_cast<std::size_t>(piece)];
    if (sound.variant >= 0 && sound.variant < static_cast<int>(kitPiece.variants.size()))
    {
        const auto& envelopes = kitPiece.variants[static_cast<std::size_t>(sound.variant)].envelopes;
        if (stem < static_cast<int>(envelopes.size()))
        {
            const auto& envelope = envelopes[static_cast<std::size_t>(stem)];
            // A variant envelope with 0 dB and a negative release counts as unset and changes
            // nothing. A release of 0 ms or more replaces the mixer's and also makes the stem
            // respond to note-off, which it otherwise does not.
            if (envelope.sustainDb != 0.0f || envelope.releaseMs >= 0.0f)
            {
                settings.level = gainOfDb(envelope.sustainDb);
                if (envelope.releaseMs >= 0.0f)
                {
                    settings.release = envelope.releaseMs;
                    settings.releaseOnNoteOff = true;
                }
            }
        }
    }
    return settings;
}

// Returns a reset voice, already entered in the active list, so the caller must fill it in before
// the next render. Voices marked released do not count towards the limit.
Voice* SamplePlayer::takeVoice() noexcept
{
    int sounding = 0;
    for (int i = 0; i < activeCount; ++i)
        if (! active[static_cast<std::size_t>(i)]->released)
            ++sounding;
    if (sounding >= limit)
        for (int i = 0; i < activeCount; ++i)
        {
            // The active list is in starting order, so the first voice not yet released is the
            // oldest. It keeps its place and fades out, and one voice is taken in this way per new
            // hit.
            Voice& oldest = *active[static_cast<std::size_t>(i)];
            if (oldest.released)
                continue;
            oldest.released = true;
            if (historyVoice[static_cast<std::size_t>(oldest.piece)] == &oldest)
                historyVoice[static_cast<std::size_t>(oldest.piece)] = nullptr;
            oldest.closeFade.shortenTo(stealFade);
            oldest.farFade.shortenTo(stealFade);
            break;
        }

    // With fading voices filling the spares too, the oldest is cut off at once to make room for
    // the new hit.
    if (freeList == nullptr && activeCount > 0)
        freeVoiceAt(0);
    Voice* voice = freeList;
    if (voice == nullptr)
        return nullptr;
    freeList = voice->nextFree;
    voice->reset();
    active[static_cast<std::size_t>(activeCount++)] = voice;
    return voice;
}

// Undoes what starting a voice set up: streams, damper, use count and history pointer. The streams
// are closed before the use count drops, because they read the files of that sound.
void SamplePlayer::freeVoiceAt(int index) noexcept
{
    if (index < 0 || index >= activeCount)
        return;
    Voice* voice = active[static_cast<std::size_t>(index)];
    for (int i = 0; i < Voice::maxFiles; ++i)
        cancelStream(*voice, i);
    chokes.releaseDamper(voice->damper);
    voice->damper = -1;
    if (voice->sound != nullptr)
        voice->sound->uses.value.fetch_sub(1, std::memory_order_acq_rel);
    voice->sound = nullptr;
    if (voice->piece >= 0 && historyVoice[static_cast<std::size_t>(voice->piece)] == voice)
        historyVoice[static_cast<std::size_t>(voice->piece)] = nullptr;
    // Shifts the later voices down rather than moving the last one into the gap. takeVoice depends
    // on the list staying in starting order to find the oldest voice.
    std::move(active.begin() + index + 1, active.begin() + activeCount, active.begin() + index);
    active[static_cast<std::size_t>(--activeCount)] = nullptr;
    voice->nextFree = freeList;
    freeList = voice;
}

void SamplePlayer::stopAllVoices() noexcept
{
    context.clearRolls();
    // Freed from the back, so no voices have to be shifted.
    while (activeCount > 0)
        freeVoiceAt(activeCount - 1);
    for (int i = 0; i < naturalCount; ++i)
    {
        PieceSound* sound = naturalSounds[static_cast<std::size_t>(i)];
        // The player is stopped before its sound's use count is given back; after that this object
        // no longer holds the sound.
        sound->natural->player->stopAll();
        naturalSounds[static_cast<std::size_t>(i)] = nullptr;
        sound->uses.value.fetch_sub(1, std::memory_order_acq_rel);
    }
    naturalCount = 0;
    naturalActive = 0;
}

void SamplePlayer::reachFixedPoint(RenderContext&)
{
    for (int i = 0; i < naturalCount; ++i)
        naturalSounds[static_cast<std::size_t>(i)]->natural->player->reachFixedPoint();
}

// Adds n samples of one voice to the mix from sample s of the chunk. The files are read, equalised
// and damped first, then shaped by their envelopes and sent to meters, bus and returns one file at
// a time. Returns false when no file sounds any more, which tells renderSegment to free the voice.
HALVEK_WIDE_LOOPS bool SamplePlayer::renderVoice(Voice& voice, int s, int n) noexcept
{
    if (n <= 0 || voice.sound == nullptr)
        return false;
    // The work rows hold one chunk, so a longer request is cut to fit.
    n = std::min(n, chunk);
    float* closeGains = fadeRows[0].data();
    float* farGains = fadeRows[1].data();
    voice.closeFade.fill(closeGains, n);
    voice.farFade.fill(farGains, n);

    const auto& gains = services.gains();
    const auto& mix = services.mixState();
    const auto& piece = mix.pieces[static_cast<std::size_t>(voice.piece)];
    const bool piecePhase = piece.polarity.load(std::memory_order_relaxed);
    const auto& far = farStem[static_cast<std::size_t>(voice.piece)];
    const int returns = services.returnCount();
    const int buses = services.busCount();
    bool sounding = false;
    VoiceDamper* damper = voice.damper >= 0 ? &chokes.damper(voice.damper) : nullptr;
    if (damper != nullptr)
        damper->beginCall(n);
    int damperChannel = 0; // counted over all the voice's files

    // Reading, after each stem's delay. The files whose delays are over read together: those in step share each
    // group of kernels while it is at hand.
    const auto rowOf = [&](int i, int c) { return fileRows.data() + static_cast<std::size_t>((2 * i + c) * chunk); };
    std::array<int, Voice::maxFiles> leads{}, readMade{};
    std::array<std::array<float*, 2>, Voice::maxFiles> readRows{};
    SampleReader* together[Voice::maxFiles];
    float* const* togetherRows[Voice::maxFiles];
    int32_t togetherMade[Voice::maxFiles];
    int togetherFiles[Voice::maxFiles];
    int readingTogether = 0;
    for (int i = 0; i < voice.fileCount; ++i)
    {
        const auto file = static_cast<std::size_t>(i);
        if (! voice.fileActive[file])
            continue;
        // What is left of the delay is filled with silence before the file is read. With 300
        // frames left and n = 256, this call is all silence and leaves 44; the next has a lead of
        // 44 and reads 212 samples.
        const int lead = std::min(voice.delayLeft[file], n);
        std::fill_n(rowOf(i, 0), lead, 0.0f);
        std::fill_n(rowOf(i, 1), lead, 0.0f);
        voice.delayLeft[file] -= lead;
        leads[file] = lead;
        readMade[file] = 0;
        readRows[file] = {rowOf(i, 0) + lead, rowOf(i, 1) + lead};
        if (lead == 0)
        {
            together[readingTogether] = &voice.readers[file];
            togetherRows[readingTogether] = readRows[file].data();
            togetherFiles[readingTogether++] = i;
        }
        else if (lead < n)
            readMade[file] = voice.readers[file].read(readRows[file].data(), n - lead, readerScratch.data(),
                                                      static_cast<int32_t>(readerScratch.size()), &kernelCache);
    }
    SampleReader::readInStep(together, togetherRows, readingTogether, n, readerScratch.data(),
                             static_cast<int32_t>(readerScratch.size()), &kernelCache, togetherMade);
    for (int t = 0; t < readingTogether; ++t)
        readMade[static_cast<std::size_t>(togetherFiles[t])] = togetherMade[t];

    // Each file's equaliser, then the damper on every channel of the voice at once: a choked damper splits its
    // channels side by side. The damper's channels are counted over all the voice's files.
    constexpr int damperChannels = 2 * Voice::maxFiles;
    std::array<float*, damperChannels> damperRows{};
    std::array<float, damperChannels> damperScales{};
    std::array<std::uint64_t, damperChannels> damperQuiet{};
    std::array<int, Voice::maxFiles> firstChannels{};
    for (int i = 0; i < voice.fileCount; ++i)
    {
        const auto file = static_cast<std::size_t>(i);
        const int firstChannel = damperChannel;
        firstChannels[file] = firstChannel;
        // Inactive files are counted as well, so a file keeps its damper channel for the whole
        // life of the voice, even after an earlier file has ended.
        damperChannel += voice.channels[file];
        if (! voice.fileActive[file])
            continue;
        float* both[2] = {rowOf(i, 0), rowOf(i, 1)};
        equalise(voice, i, both, leads[file] + readMade[file]);
        if (damper == nullptr)
            continue;
        // Gives the damper the loudest gain this channel can reach in the chunk. The gain moves in
        // a straight line, so its largest magnitude is at one of the two ends.
        const int g = gains.mic(voice.piece, i);
        const float q =
            std::max(std::abs(gains.start[static_cast<std::size_t>(g)]), std::abs(gains.at(g, chunk - 1))) * voice.gain;
        for (int c = 0; c < (voice.channels[file] == 2 ? 2 : 1) && firstChannel + c < damperChannels; ++c)
        {
            damperRows[static_cast<std::size_t>(firstChannel + c)] = both[c];
            damperScales[static_cast<std::size_t>(firstChannel + c)] = q;
        }
    }
    if (damper != nullptr &&
        damper->processChannels(chokes.damperShared(), voice.gain, damperRows.data(), damperScales.data(),
                                std::min(damperChannel, damperChannels), n, damperQuiet.data(),
                                followRows.data() + static_cast<std::size_t>(followCount * chunk)))
    {
        // The damper's row has been written at followCount, so the damper is entered under the
        // same index. A full queue is worked off at once, to leave a row for the next voice.
        followDampers[static_cast<std::size_t>(followCount++)] = damper;
        if (followCount == VoiceDamper::maxFollowed)
            followLevels(n);
    }

    for (int i = 0; i < voice.fileCount; ++i)
    {
        const auto file = static_cast<std::size_t>(i);
        if (! voice.fileActive[file])
            continue;
        const int firstChannel = firstChannels[file];
        float* left = rowOf(i, 0);
        float* right = rowOf(i, 1);
        const int k = leads[file] + readMade[file];
        const bool stereo = voice.channels[file] == 2;
        const float* rightSource = stereo ? right : left;

        // Once choked the test for a file that has died away: at the first of the voice's damper blocks where every
        // channel of the file has, the file ends.
        bool damped = false;
        if (damper != nullptr)
        {
            // Bit b of a mask stands for damper block b, and the AND keeps the blocks where all
            // the file's channels are quiet. Masks 1100 and 0110 leave 0100, whose lowest set bit
            // is 2, so the file ends two block sizes after blockOffset.
            std::uint64_t quiet = ~std::uint64_t{0};
            for (int c = 0; c < (stereo ? 2 : 1) && firstChannel + c < damperChannels; ++c)
                quiet &= damperQuiet[static_cast<std::size_t>(firstChannel + c)];
            // A file whose samples ran out ends at its last sample; the band filters of a choked damper would ring
            // on from it to the end of the call, as long as the host's block left.
            if (k < n)
            {
                std::fill(left + k, left + n, 0.0f);
                std::fill(right + k, right + n, 0.0f);
            }
            if (damper->choked && quiet != 0)
            {
                const int end = damper->blockOffset() + std::countr_zero(quiet) * VoiceDamper::blockSize;
                std::fill(left + end, left + n, 0.0f);
                std::fill(right + end, right + n, 0.0f);
                damped = true;
            }
        }

        // Envelope and release.
        const MicSettings& m = voice.mics[file];
        // The frame of the note-off, or -1 if there was none or this stem does not respond to it.
        const std::int64_t w = m.releaseOnNoteOff ? voice.releasePosition : -1;
        bool releaseDone = false;
        if (! m.plain())
        {
            const float atRelease = w >= 0 ? m.envelopeAt(w, rate) : 0.0f;
            for (int j = 0; j < k; ++j)
            {
                // Envelope time counts from the start of the hit, not of the file: a stem's delay
                // is part of position + j, so a delayed stem enters with its envelope already
                // under way.
                const float g = m.gainAt(voice.position + j, static_cast<double>(w), atRelease, rate);
                left[j] *= g;
                if (stereo)
                    right[j] *= g;
            }
            if (w >= 0)
                releaseDone = static_cast<double>(voice.position + n - w) >= m.release * 0.001 * rate;
        }

        const bool farGroup = file < far.size() && far[file] != 0;
        const float* fade = farGroup ? farGains : closeGains;
        const bool fadeDone = (farGroup ? voice.farFade : voice.closeFade).finished();

        // Meter rows of the stem and of the piece.
        const int micIndex = piece.firstMic + i;
        const auto& mic = mix.mics[static_cast<std::size_t>(micIndex)];
        // Two inversions cancel out: the sign is negative only when microphone and piece differ.
        // It is used for the meter rows alone; bus and sends take their gain from stemGain.
        const float sign = mic.polarity.load(std::memory_order_relaxed) == piecePhase ? 1.0f : -1.0f;
        const float l1 = mic.levelDb.load(std::memory_order_relaxed);
        const float l2 = mic.secondLevelDb.load(std::memory_order_relaxed);
        const int gainIndex = gains.mic(voice.piece, i);
        const auto stemGain = gains.ramp(gainIndex);
        const float voiceGain = voice.gain;
        struct Row
        {
            int row;
            float g;
        };
        // The stem's meter sees the first level only, the piece's meter both: with -6 dB and -3 dB
        // the piece row is scaled by -9 dB.
        const Row rows[2] = {{gainIndex, sign * gainOfDb(l1) * voice.gain},
                             {gains.mics + voice.piece, sign * gainOfDb(l1 + l2) * voice.gain}};
        for (const auto& row : rows)
        {
            float* meterLeft = services.meterInput(row.row, 0);
            float* meterRight = services.meterInput(row.row, 1);
            if (meterLeft == nullptr || meterRight == nullptr)
                continue;
            for (int j = 0; j < n; ++j)
            {
                meterLeft[s + j] += left[j] * fade[j] * row.g;
                meterRight[s + j] += rightSource[j] * fade[j] * row.g;
            }
        }

        // The bus and the return sends.
        const int b = voice.bus[file];
        // A bus number out of range skips the bus but not the return sends below.
        if (b >= 0 && b < buses)
        {
            services.markBusInput(b);
            float* busLeft = services.busInput(b, 0);
            if (services.busIsStereo(b))
            {
                float* busRight = services.busInput(b, 1);
                for (int j = 0; j < n; ++j)
                {
                    const float h = stemGain.at(s + j) * voiceGain * fade[j];
                    busLeft[s + j] += left[j] * h;
                    busRight[s + j] += rightSource[j] * h;
                }
            }
            else
                for (int j = 0; j < n; ++j)
                {
                    const float h = stemGain.at(s + j) * voiceGain * fade[j];
                    // The halving keeps a mono file at its level: its right source is the left
                    // row, and (x + x) * 0.5 is x again.
                    busLeft[s + j] += (left[j] + rightSource[j]) * 0.5f * h;
                }
        }
        for (int r = 0; r < returns; ++r)
        {
            const int send = gains.pieceSend(voice.piece, r);
            // A send is skipped only if it is zero and stays there. One that starts at zero with a
            // slope is fading in and has to be mixed.
            if (gains.start[static_cast<std::size_t>(send)] == 0.0f &&
                gains.slope[static_cast<std::size_t>(send)] == 0.0f)
                continue;
            const auto sendGain = gains.ramp(send);
            float* sendLeft = services.returnDirectSend(r, 0);
            float* sendRight = services.returnDirectSend(r, 1);
            for (int j = 0; j < n; ++j)
            {
                const float h = stemGain.at(s + j) * voiceGain * fade[j] * sendGain.at(s + j);
                sendLeft[s + j] += left[j] * h;
                sendRight[s + j] += rightSource[j] * h;
            }
        }

        // Fewer samples than asked for means the file has run out. A file still within its delay
        // has k equal to n and stays active.
        if (k < n || fadeDone || releaseDone || damped)
        {
            voice.fileActive[file] = false;
            cancelStream(voice, i);
        }
        else
            sounding = true;
    }
    if (damper != nullptr)
        damper->endCall(n);
    // Advanced once, after all files, since their envelopes and release tests above work from the
    // same starting position.
    voice.position += n;
    return sounding;
}

void SamplePlayer::renderSegment(RenderContext&, int start, int length, SegmentEdges edges)
{
    // Culling is a decision about voices: it waits for a fixed point of the stream.
    if (edges.fixedStart)
        chokes.cullMaskedVoices(voiceTables());
    // A segment lies inside one chunk.
    for (int i = 0; i < activeCount;)
        if (renderVoice(*active[static_cast<std::size_t>(i)], start, length))
            ++i;
        else
            freeVoiceAt(i);
    // Every voice of the segment renders as many samples; a damper's level is next read by a choke, which comes
    // between segments.
    followLevels(std::min(length, chunk));
    renderNatural(start, length, edges);
}

// Works off the dampers queued by renderVoice together and empties the queue. Row l must belong to
// damper l, which holds because both are filled at followCount; n applies to all of them, so
// voices rendered with different lengths must not share a queue.
void SamplePlayer::followLevels(int n) noexcept
{
    if (followCount == 0)
        return;
    const float* rows[VoiceDamper::maxFollowed];
    for (int l = 0; l < followCount; ++l)
        rows[l] = followRows.data() + static_cast<std::size_t>(l * chunk);
    VoiceDamper::followTogether(chokes.damperShared(), followDampers.data(), rows, followCount, n);
    followCount = 0;
}
} // namespace halvek::sampler
