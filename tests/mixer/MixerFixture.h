/*
 * Provides the test doubles for the mixer tests. MixerRig joins a plug-in state, a MixerHost and a
 * small kit, and the host writes into a RecordingMixState that tests read directly. The host gets
 * its kit through a callback, so a test can swap the kit or take it away between calls. The
 * recording state is sized once, and its counts need not follow a kit that is swapped in later.
 */
#pragma once

#include "kits/KitModel.h"
#include "mixer/MixStateSink.h"
#include "mixer/MixerHost.h"
#include "state/PluginState.h"

#include <atomic>
#include <memory>
#include <vector>

namespace halvek::test
{

// A mix state that keeps what the mixer wrote, with the nesting and sequence counters of the real one.
class RecordingMixState : public drums::mixer::MixStateSink
{
public:
    // The atomic makes a Bus neither copyable nor movable, so busList gets its size in the
    // constructor and cannot grow afterwards.
    struct Bus
    {
        float level = 0, pan = 0, width = 0;
        bool mute = false;
        std::atomic<bool> solo{false};
    };
    struct Piece
    {
        float level = 0, pitch = 0;
        bool mute = false, phase = false;
        std::vector<float> mics;
        std::vector<drums::mixer::MicEnvelope> envelopes;
        std::vector<bool> envelopeWritten;
    };

    // The length of micsPerPiece is the number of pieces and each entry is that piece's microphone
    // count: {1, 2} means two pieces with one and two microphones. Sends are stored flat, one row
    // of returns for each bus or piece.
    RecordingMixState(int buses, int returns, std::vector<int> micsPerPiece)
        : busList((size_t)buses), returnLevels((size_t)returns, 0.0f), pieceList(micsPerPiece.size()),
          busSends((size_t)(buses * returns), 0.0f), busSendPre((size_t)(buses * returns), false),
          pieceSends(micsPerPiece.size() * (size_t)returns, 0.0f)
    {
        for (size_t g = 0; g < micsPerPiece.size(); ++g)
        {
            pieceList[g].mics.assign((size_t)micsPerPiece[g], 0.0f);
            pieceList[g].envelopes.resize((size_t)micsPerPiece[g]);
            pieceList[g].envelopeWritten.assign((size_t)micsPerPiece[g], false);
        }
    }

    int busCount() const override { return (int)busList.size(); }
    int returnCount() const override { return (int)returnLevels.size(); }
    int pieceCount() const override { return (int)pieceList.size(); }
    int micCount(int piece) const override { return (int)pieceList[(size_t)piece].mics.size(); }

    // Raises the sequence at the outermost level alone, which makes it odd while a write is going
    // on. For two nested writes, nesting runs 0, 1, 2, 1, 0 and the sequence goes up once at the
    // first begin and once at the last end.
    void beginWrite() override
    {
        if (nesting.fetch_add(1) == 0)
            sequence.fetch_add(1);
        // Counts nested calls too, so an unchanged number proves that no write was started.
        ++writes;
    }
    void endWrite() override
    {
        // fetch_sub returns the value before the subtraction, so 1 means the outermost write is
        // closing. Each beginWrite needs its endWrite, or the sequence stays odd.
        if (nesting.fetch_sub(1) == 1)
            sequence.fetch_add(1);
    }

    void setMasterLevel(float db) override { master = db; }
    void setBusLevel(int b, float db) override { busList[(size_t)b].level = db; }
    void setBusPan(int b, float pan) override { busList[(size_t)b].pan = pan; }
    void setBusWidth(int b, float width) override { busList[(size_t)b].width = width; }
    void setBusMute(int b, bool mute) override { busList[(size_t)b].mute = mute; }
    // Returns the previous flag, which lets the caller work out by how much the solo count
    // changes.
    bool exchangeBusSolo(int b, bool solo) override { return busList[(size_t)b].solo.exchange(solo); }
    void addSoloedBuses(int delta) override { soloedCount.fetch_add(delta); }
    void setBusSend(int b, int r, float db, bool pre) override
    {
        // With two returns, bus 1 and return 0 use slot 1 * 2 + 0 = 2.
        busSends[(size_t)(b * returnCount() + r)] = db;
        busSendPre[(size_t)(b * returnCount() + r)] = pre;
    }
    void setReturnLevel(int r, float db) override { returnLevels[(size_t)r] = db; }
    void setPieceLevel(int g, float db) override { pieceList[(size_t)g].level = db; }
    void setPiecePitch(int g, float st) override { pieceList[(size_t)g].pitch = st; }
    void setPieceMute(int g, bool mute) override { pieceList[(size_t)g].mute = mute; }
    void setPiecePhase(int g, bool inverted) override { pieceList[(size_t)g].phase = inverted; }
    void setPieceSend(int g, int r, float db) override { pieceSends[(size_t)(g * returnCount() + r)] = db; }
    void setMicLevel(int g, int k, float db) override { pieceList[(size_t)g].mics[(size_t)k] = db; }
    void setMicEnvelope(int g, int k, const drums::mixer::MicEnvelope& e) override
    {
        pieceList[(size_t)g].envelopes[(size_t)k] = e;
        // Tells an envelope that was written with default values from one that was never written.
        pieceList[(size_t)g].envelopeWritten[(size_t)k] = true;
    }

    // Levels and sends start at 0, not at minus infinity, so a test that finds minus infinity
    // knows the mixer wrote it.
    float master = 0;
    std::vector<Bus> busList;
    std::vector<float> returnLevels;
    std::vector<Piece> pieceList;
    std::vector<float> busSends;
    std::vector<bool> busSendPre;
    std::vector<float> pieceSends;
    std::atomic<int> soloedCount{0};
    std::atomic<int> nesting{0};
    std::atomic<unsigned> sequence{0};
    int writes = 0;
};

// A small kit: buses kick (mono, kit pan 0.3), oh (stereo) and toms (mono); returns room ("Room", -10 dB) and
// hall; pieces kick (stem "in" on kick) and snare (stems "top" on kick, "oh" on oh).
inline std::shared_ptr<drums::KitModel> mixerKit()
{
    // Builds a new model on each call, so changing the kit in one rig does not affect another.
    auto kit = std::make_shared<drums::KitModel>();
    auto bus = [](std::string id, bool stereo, float pan)
    {
        drums::KitBus b;
        b.id = std::move(id);
        b.name = b.id;
        b.stereo = stereo;
        b.pan = pan;
        return b;
    };
    // The order fixes the indices used by the stems and the tests: kick 0, oh 1, toms 2.
    kit->buses = {bus("kick", false, 0.3f), bus("oh", true, 0.0f), bus("toms", false, 0.0f)};
    drums::KitReturn room;
    room.id = "room";
    room.name = "Room";
    room.volumeDb = -10.0f;
    drums::KitReturn hall;
    hall.id = "hall";
    hall.name = "Hall";
    kit->returns = {room, hall};
    auto stem = [](std::string id, int busIndex)
    {
        drums::KitStem s;
        s.id = std::move(id);
        s.bus = busIndex;
        return s;
    };
    drums::KitPiece kick;
    kick.id = "kick";
    kick.stems = {stem("in", 0)};
    drums::KitPiece snare;
    snare.id = "snare";
    snare.stems = {stem("top", 0), stem("oh", 1)};
    kit->pieces = {kick, snare};
    return kit;
}

// A mixer host over a plug-in state with a kit that can be switched on and off.
struct MixerRig
{
    // The order of these members matters: the host is built last and destroyed first, so its
    // callback and references find the kit, engine and state alive.
    std::shared_ptr<drums::KitModel> kit = mixerKit();
    // Has to match mixerKit: three buses, two returns, one kick microphone and two snare
    // microphones.
    RecordingMixState engine{3, 2, {1, 2}};
    bool live = true;
    drums::PluginState state{"TAVU_DRUMS"};
    drums::mixer::MixerHost host{state, [this] { return current(); }};

    drums::mixer::MixerKit current()
    {
        // An empty MixerKit tells the host that no kit is loaded.
        if (! live)
            return {};
        drums::mixer::MixerKit k;
        k.model = kit.get();
        // This shared_ptr points to the engine without owning it, so dropping it deletes nothing.
        // It has no use count, and a weak_ptr made from it would count as expired at once.
        k.mixState = std::shared_ptr<drums::mixer::MixStateSink>(std::shared_ptr<void>(), &engine);
        // Reads the rig's kit when called, not when created, so it follows a swapped kit.
        k.micBuses = [this](int piece)
        {
            std::vector<int> buses;
            for (const auto& s : kit->pieces[(size_t)piece].stems)
                buses.push_back(s.bus);
            return buses;
        };
        return k;
    }
};

} // namespace halvek::test
