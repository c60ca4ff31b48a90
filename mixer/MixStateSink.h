#pragma once

#include <cstdint>

namespace halvek::drums::mixer
{

// Attack, hold and decay of one microphone's envelope, taken from the bus it plays on.
struct MicEnvelope
{
    float attackMs = 0.0f;
    float holdMs = 10000.0f;
    float decayMs = 10000.0f;
    float fourth = 0.0f;
    float fifth = 100.0f;
    bool enabled = true;
};

// The engine's block of mixer numbers as the mixer writes it: levels in dB (minus infinity is silence), flags and
// semitones, per master, bus, return, piece and microphone. The render engine implements it over its mix state.
// Message thread writes between beginWrite and endWrite; the audio thread reads under the state's sequence number.
// Indices are always below the counts the sink reports.
class MixStateSink
{
public:
    virtual ~MixStateSink() = default;

    virtual int busCount() const = 0;
    virtual int returnCount() const = 0;
    virtual int pieceCount() const = 0;
    virtual int micCount(int piece) const = 0;

    // Nest: only the outermost pair moves the sequence number, so the reader sees one odd period.
    virtual void beginWrite() = 0;
    virtual void endWrite() = 0;

    virtual void setMasterLevel(float db) = 0;
    virtual void setBusLevel(int bus, float db) = 0;
    virtual void setBusPan(int bus, float pan) = 0; // the kit's convention: -1 ... 1, positive to the left
    virtual void setBusWidth(int bus, float width) = 0;
    virtual void setBusMute(int bus, bool mute) = 0;
    // Atomic exchange of the bus's solo flag; returns the flag it replaced.
    virtual bool exchangeBusSolo(int bus, bool solo) = 0;
    // Atomic change of the number of soloed buses.
    virtual void addSoloedBuses(int delta) = 0;
    virtual void setBusSend(int bus, int ret, float db, bool preFader) = 0;
    virtual void setReturnLevel(int ret, float db) = 0;
    virtual void setPieceLevel(int piece, float db) = 0;
    virtual void setPiecePitch(int piece, float semitones) = 0; // a single store, also outside a write
    virtual void setPieceMute(int piece, bool mute) = 0;
    virtual void setPiecePhase(int piece, bool inverted) = 0;
    virtual void setPieceSend(int piece, int ret, float db) = 0;
    virtual void setMicLevel(int piece, int mic, float db) = 0;
    virtual void setMicEnvelope(int piece, int mic, const MicEnvelope& envelope) = 0;
};

} // namespace halvek::drums::mixer
