/*
 * Stands in for the engine and the kit host, so that code working on a live kit can be tested
 * without audio. makeKit and addMapping build a small model, FakeLiveKit wraps it and records or
 * scripts what the engine side would do, and FakeKitHost hands out the live kit and queues release
 * jobs. Tests read and set the public fields directly. Nothing here runs by itself: a swap happens
 * in swapTo and queued jobs run in runReleases.
 */
#pragma once

#include "engine/NoteRing.h"
#include "kits/KitHostAccess.h"
#include "kits/KitModel.h"
#include "kits/LiveKit.h"
#include "sampler/MeterBank.h"
#include "sampler/PieceSound.h"

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace halvek::test
{
// A kit model from a compact list: pieces {id, type}, triggers {id, piece id or "", kind, articulation}.
struct PieceSpec
{
    std::string id;
    drums::PieceType type = drums::PieceType::other;
};
struct TriggerSpec
{
    std::string id;
    std::string piece;
    drums::TriggerKind kind = drums::TriggerKind::hit;
    std::string articulation = {};
};

// Pieces are added before triggers because a trigger finds its piece by looking up the id in the
// kit built so far. The order of both lists becomes the order of the indexes.
inline std::shared_ptr<drums::KitModel> makeKit(std::initializer_list<PieceSpec> pieces,
                                                std::initializer_list<TriggerSpec> triggers)
{
    auto kit = std::make_shared<drums::KitModel>();
    kit->name = "Test Kit";
    for (const auto& p : pieces)
    {
        drums::KitPiece piece;
        piece.id = p.id;
        piece.name = p.id + " piece";
        piece.type = p.type;
        kit->pieces.push_back(piece);
    }
    for (const auto& t : triggers)
    {
        drums::KitTrigger trigger;
        trigger.id = t.id;
        trigger.name = t.id + " name";
        trigger.kind = t.kind;
        trigger.articulation = t.articulation;
        // An empty id means a trigger without a piece, stored as -1. A misspelt id also ends up as
        // -1, so it looks the same as a deliberate blank.
        trigger.piece = t.piece.empty() ? -1 : drums::indexByName(*kit, t.piece);
        kit->triggers.push_back(trigger);
    }
    return kit;
}

// A mapping of the kit by trigger ids: {id, {notes}}.
inline void addMapping(drums::KitModel& kit, const std::string& name,
                       std::initializer_list<std::pair<std::string, std::vector<int>>> entries)
{
    drums::KitMap map;
    map.name = name;
    // Call this after the triggers exist: ids are resolved to indexes here, and an id that
    // triggerIndex doesn't find is stored with index -1 instead of being rejected.
    for (const auto& [id, notes] : entries)
        map.entries.push_back({kit.triggerIndex(id), notes});
    kit.mappings.push_back(map);
}

// A live kit whose engine side records what it is asked; sound building runs the given functions.
class FakeLiveKit : public drums::LiveKit
{
public:
    explicit FakeLiveKit(std::shared_ptr<drums::KitModel> kitModel, std::string file = "/kits/test.json")
        : kit(std::move(kitModel)), kitPath(std::move(file))
    {
        // Each note entry and each piece's variant starts at -1, so a test can tell what the code
        // under test has written. The variant list gets its size here from the kit, which must not
        // be null; pieces added to the model later get no entry.
        for (auto& entry : table)
            entry.store(-1);
        variants.assign(kit->pieces.size(), -1);
    }

    const drums::KitModel& model() const override { return *kit; }
    const std::string& path() const override { return kitPath; }
    int defaultMapping() const override { return mapping; }
    const std::vector<int>& variantIndexes() const override { return variants; }
    // One bus index per stem, in stem order and with repeats kept. The piece must be a valid
    // index, as nothing checks it.
    std::vector<int> micBuses(int piece) const override
    {
        std::vector<int> buses;
        for (const auto& stem : kit->pieces[static_cast<std::size_t>(piece)].stems)
            buses.push_back(stem.bus);
        return buses;
    }
    drums::NoteTable& noteTable() override { return table; }
    sampler::MeterBank& meters() override { return meterBank; }
    sampler::NoteRing& playedNotes() override { return ring; }
    fx::Module* effectInstance(std::uint64_t id) const override
    {
        const auto found = effects.find(id);
        return found == effects.end() ? nullptr : found->second;
    }

    // Without a script in onPrepare this returns an empty sound that carries just its piece and
    // variant, which is enough for install to record which one arrived.
    std::unique_ptr<sampler::PieceSound> prepare(int piece, int variant) override
    {
        if (onPrepare)
            return onPrepare(piece, variant);
        auto sound = std::make_unique<sampler::PieceSound>();
        sound->piece = piece;
        sound->variant = variant;
        return sound;
    }
    // Fails unless onUserSound is set, so the error path is the default and a test has to ask for
    // success.
    drums::UserSound makeUserSound(int piece, const std::string& file) override
    {
        if (onUserSound)
            return onUserSound(piece, file);
        throw std::runtime_error(file + ": cannot decode");
    }
    // Records the call and lets the sound die on return. It doesn't feed installedSound, which
    // answers from the sounds map that a test fills itself.
    void install(int piece, std::unique_ptr<sampler::PieceSound> sound) override
    {
        installs.emplace_back(piece, sound ? sound->variant : -100);
    }
    const sampler::PieceSound* installedSound(int piece) const override
    {
        const auto found = sounds.find(piece);
        return found == sounds.end() ? nullptr : found->second.get();
    }
    bool readingSamples() const override { return reading; }

    std::shared_ptr<drums::KitModel> kit;
    std::string kitPath;
    int mapping = -1;
    std::vector<int> variants;
    drums::NoteTable table;
    sampler::MeterBank meterBank{{{"master", 2}, {"bus:kick", 1}}, 48000.0};
    sampler::NoteRing ring;
    std::map<std::uint64_t, fx::Module*> effects; // not owned
    std::function<std::unique_ptr<sampler::PieceSound>(int, int)> onPrepare;
    std::function<drums::UserSound(int, const std::string&)> onUserSound;
    std::vector<std::pair<int, int>> installs; // piece, variant of the sound (-100 for none)
    // What installedSound answers, and whether the engine still reads samples.
    std::map<int, std::shared_ptr<sampler::PieceSound>> sounds;
    bool reading = false;
};

// A kit host that plays a FakeLiveKit and runs release jobs when asked.
class FakeKitHost : public drums::KitHostAccess
{
public:
    drums::LiveKit* liveKit() const override { return live.get(); }
    int swapCount() const override { return swaps; }
    std::int64_t filesRead() const override { return files; }
    std::int64_t bytesRead() const override { return bytes; }
    void setOnKitSwapped(std::function<void()> callback) override { onSwapped = std::move(callback); }
    void postRelease(std::function<void()> job) override { releases.push_back(std::move(job)); }

    // Makes another kit live (or none) and tells the surface, as the host does on the message thread.
    void swapTo(std::shared_ptr<FakeLiveKit> kit)
    {
        retired.push_back(std::move(live));
        live = std::move(kit);
        ++swaps;
        if (onSwapped)
            onSwapped();
    }
    void runReleases()
    {
        // The list is taken out before the jobs run, so a job that posts another release adds it
        // to the next run instead of growing the vector being iterated. The clear gives the
        // moved-from vector a definite empty state.
        auto jobs = std::move(releases);
        releases.clear();
        for (auto& job : jobs)
            job();
    }

    std::shared_ptr<FakeLiveKit> live;
    std::vector<std::shared_ptr<FakeLiveKit>> retired;
    int swaps = 0;
    std::int64_t files = 0;
    std::int64_t bytes = 0;
    std::function<void()> onSwapped;
    std::vector<std::function<void()>> releases;
};
} // namespace halvek::test
