/*
 * Puts the mixer's values into the render engine's mix state, one atomic operation per field.
 * Levels in dB pass through the state's storedLevel conversion first; pan, width, pitch and the
 * switches go in as given. Apart from the two solo operations the stores are relaxed and set no
 * order among themselves, so a group of writes relies on being bracketed by beginWrite and
 * endWrite. Indices are used unchecked and must lie inside the counts the sink reports.
 */
#include "mixer/EngineMixSink.h"

namespace halvek::drums::mixer
{
namespace
{
constexpr auto relaxed = std::memory_order_relaxed;

float level(float db)
{
    return sampler::Engine::MixState::storedLevel(db);
}
} // namespace

int EngineMixSink::micCount(int piece) const
{
    return mix.pieces[static_cast<std::size_t>(piece)].micCount;
}

// The mics of all pieces share one flat array, and firstMic is where a piece's run begins: with
// firstMic 5, mic 2 is element 7. A mic at or above micCount(piece) would leave that run.
sampler::Engine::MixState::Mic& EngineMixSink::micOf(int piece, int mic)
{
    return mix.mics[static_cast<std::size_t>(mix.pieces[static_cast<std::size_t>(piece)].firstMic + mic)];
}

void EngineMixSink::setMasterLevel(float db)
{
    mix.masterDb.store(level(db), relaxed);
}

void EngineMixSink::setBusLevel(int bus, float db)
{
    mix.buses[static_cast<std::size_t>(bus)].levelDb.store(level(db), relaxed);
}

void EngineMixSink::setBusPan(int bus, float pan)
{
    mix.buses[static_cast<std::size_t>(bus)].pan.store(pan, relaxed);
}

void EngineMixSink::setBusWidth(int bus, float width)
{
    mix.buses[static_cast<std::size_t>(bus)].width.store(width, relaxed);
}

void EngineMixSink::setBusMute(int bus, bool mute)
{
    mix.buses[static_cast<std::size_t>(bus)].mute.store(mute, relaxed);
}

// Returns the previous flag, so a caller can tell a real change from a repeat and adjust the count
// through addSoloedBuses only then.
bool EngineMixSink::exchangeBusSolo(int bus, bool solo)
{
    return mix.buses[static_cast<std::size_t>(bus)].solo.exchange(solo, std::memory_order_acq_rel);
}

void EngineMixSink::addSoloedBuses(int delta)
{
    mix.soloedBuses.fetch_add(delta, std::memory_order_acq_rel);
}

void EngineMixSink::setBusSend(int bus, int ret, float db, bool preFader)
{
    // Sends lie row by row, one row of returns per bus: with 4 returns, bus 2 and return 1 give
    // element 9.
    const auto k = static_cast<std::size_t>(bus * mix.returns + ret);
    mix.busSendDb[k].store(level(db), relaxed);
    mix.busSendPre[k].store(preFader, relaxed);
}

void EngineMixSink::setReturnLevel(int ret, float db)
{
    mix.returnDb[static_cast<std::size_t>(ret)].store(level(db), relaxed);
}

void EngineMixSink::setPieceLevel(int piece, float db)
{
    mix.pieces[static_cast<std::size_t>(piece)].levelDb.store(level(db), relaxed);
}

void EngineMixSink::setPiecePitch(int piece, float semitones)
{
    mix.pieces[static_cast<std::size_t>(piece)].pitch.store(semitones, relaxed);
}

void EngineMixSink::setPieceMute(int piece, bool mute)
{
    mix.pieces[static_cast<std::size_t>(piece)].mute.store(mute, relaxed);
}

void EngineMixSink::setPiecePhase(int piece, bool inverted)
{
    mix.pieces[static_cast<std::size_t>(piece)].polarity.store(inverted, relaxed);
}

void EngineMixSink::setPieceSend(int piece, int ret, float db)
{
    mix.pieceSendDb[static_cast<std::size_t>(piece * mix.returns + ret)].store(level(db), relaxed);
}

void EngineMixSink::setMicLevel(int piece, int mic, float db)
{
    micOf(piece, mic).levelDb.store(level(db), relaxed);
}

void EngineMixSink::setMicEnvelope(int piece, int mic, const MicEnvelope& envelope)
{
    auto& m = micOf(piece, mic);
    m.attackMs.store(envelope.attackMs, relaxed);
    m.holdMs.store(envelope.holdMs, relaxed);
    m.decayMs.store(envelope.decayMs, relaxed);
    m.envelopeFourth.store(envelope.fourth, relaxed);
    m.envelopeFifth.store(envelope.fifth, relaxed);
    m.envelopeOn.store(envelope.enabled, relaxed);
}
} // namespace halvek::drums::mixer
