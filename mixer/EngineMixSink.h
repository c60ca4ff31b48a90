/*
 * Adapts the mixer's sink interface to the mix state of one engine. The sink keeps no values of
 * its own: counts are read from the state and each setter writes straight through to it. Callers
 * open a group of setters with beginWrite and close it with endWrite, which hand over to the
 * state.
 */
#pragma once

#include "engine/Engine.h"
#include "mixer/MixStateSink.h"

namespace halvek::drums::mixer
{
// The mixer's writes into one render engine's mix state. Message thread; every
// value is one atomic store, published to the audio thread by the state's
// sequence number.
class EngineMixSink final : public MixStateSink
{
public:
    // Binds to the engine's own state without copying it, so the engine must outlive the sink.
    explicit EngineMixSink(sampler::Engine& engine) : mix(engine.mixState()) {}

    int busCount() const override { return static_cast<int>(mix.buses.size()); }
    // Also the row length of the flat send arrays, so it has to match the layout they were made
    // with.
    int returnCount() const override { return mix.returns; }
    int pieceCount() const override { return static_cast<int>(mix.pieces.size()); }
    int micCount(int piece) const override;

    void beginWrite() override { mix.beginWrite(); }
    void endWrite() override { mix.endWrite(); }

    void setMasterLevel(float db) override;
    void setBusLevel(int bus, float db) override;
    void setBusPan(int bus, float pan) override;
    void setBusWidth(int bus, float width) override;
    void setBusMute(int bus, bool mute) override;
    bool exchangeBusSolo(int bus, bool solo) override;
    void addSoloedBuses(int delta) override;
    void setBusSend(int bus, int ret, float db, bool preFader) override;
    void setReturnLevel(int ret, float db) override;
    void setPieceLevel(int piece, float db) override;
    void setPiecePitch(int piece, float semitones) override;
    void setPieceMute(int piece, bool mute) override;
    void setPiecePhase(int piece, bool inverted) override;
    void setPieceSend(int piece, int ret, float db) override;
    void setMicLevel(int piece, int mic, float db) override;
    void setMicEnvelope(int piece, int mic, const MicEnvelope& envelope) override;

private:
    sampler::Engine::MixState::Mic& micOf(int piece, int mic);

    sampler::Engine::MixState& mix;
};
} // namespace halvek::drums::mixer
