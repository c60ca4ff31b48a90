/*
 * Test doubles for code that works through KitQueue and ContentHost. A test writes the public
 * fields, the overrides answer from them, and what the code under test asks for lands in lists and
 * counters that the test reads back. FakeContentHost owns one ScriptedQueue and hands it out
 * through kitQueue(), so host and queue are scripted on the same object. Nothing advances by
 * itself: a request or a removal is recorded, but progress, busy flags and installed content stay
 * as they are until the test changes them.
 */
#pragma once

#include "content/ContentHost.h"
#include "content/InstalledKits.h"

#include <map>
#include <set>
#include <vector>

namespace tavu::test
{
// A download queue whose answers the test writes: the manifest, each kit's progress and flags, and what a
// request answers. Calls are recorded as "request Kit", "cancel Kit", "pause Kit".
class ScriptedQueue : public KitQueue
{
public:
    // What the queue reports for one kit. The fields are independent, so a test can combine them
    // freely; downloading() fills status, busy and remaining together.
    struct Kit
    {
        Status status;
        bool busy = false;
        bool queuedIdle = false;
        std::int64_t remaining = 0;
        juce::String note;
    };

    // Gates other answers: entries and update show in state 2, refusedList in state 3. Outside
    // those states they keep their content but read as absent.
    int manifestState = 0;
    bool store = true;        // a manifest address is set up
    juce::String refusedList; // what was wrong with a manifest that came, in state 3
    std::map<juce::String, StoreKit> entries;
    std::optional<AppUpdate> update;
    std::map<juce::String, Kit> kits;
    juce::StringArray wantedKits;
    juce::File folder;
    bool active = false;
    bool leftQueue = false;
    std::map<juce::String, juce::String> refusals;
    std::vector<juce::String> calls;
    int checks = 0; // asks to check the manifest again

    // A ready manifest entry of the kit.
    StoreKit& offer(const juce::String& kit, int version, const juce::String& label, std::int64_t total)
    {
        // Makes the whole manifest ready, so an update set earlier and the entries of other kits
        // show up too.
        manifestState = 2;
        auto& e = entries[kit];
        e.name = kit;
        e.file = kit + ".hkit";
        e.version = version;
        e.label = label;
        e.total = total;
        // The full size is still to come; the kit's status and flags stay untouched.
        kits[kit].remaining = total;
        // The reference stays valid while further kits are offered, since a std::map does not move
        // its nodes.
        return e;
    }
    // The kit's download at this point, as the queue reports it.
    Kit& downloading(const juce::String& kit, State state, std::int64_t done, std::int64_t total)
    {
        auto& k = kits[kit];
        k.status = {state, done, total, {}};
        // Any state other than Installed counts as busy; a test that needs something else changes
        // the returned Kit.
        k.busy = state != State::Installed;
        // With 300 of 1000 bytes done, 700 remain.
        k.remaining = total - done;
        wantedKits.addIfNotAlreadyThere(kit);
        return k;
    }

    int state() const override { return manifestState; }
    bool hasStore() const override { return store; }
    juce::String manifestRefusal() const override { return manifestState == 3 ? refusedList : juce::String(); }
    std::optional<StoreKit> manifestEntry(const juce::String& kit) const override
    {
        const auto found = entries.find(kit);
        if (manifestState != 2 || found == entries.end())
            return std::nullopt;
        return found->second;
    }
    std::optional<AppUpdate> appUpdate() const override { return manifestState == 2 ? update : std::nullopt; }
    void checkManifestAgain() override { ++checks; }
    juce::String request(const juce::String& kit) override
    {
        calls.push_back("request " + kit);
        // Leaves the kit's status and wantedKits alone; the test plays the start of the download
        // with downloading(). An empty answer stands for a request that was not refused.
        return refusals.count(kit) > 0 ? refusals[kit] : juce::String();
    }
    void cancel(const juce::String& kit) override { calls.push_back("cancel " + kit); }
    void pause(const juce::String& kit) override { calls.push_back("pause " + kit); }
    // operator[] adds a default Kit for an unknown name, so asking is enough to create one. The
    // const queries use find() instead and add nothing.
    Status progressOf(const juce::String& kit) override { return kits[kit].status; }
    bool isBusy(const juce::String& kit) override { return kits[kit].busy; }
    bool anyActive() const override { return active; }
    bool isQueuedIdle(const juce::String& kit) const override
    {
        const auto found = kits.find(kit);
        return found != kits.end() && found->second.queuedIdle;
    }
    std::int64_t remainingBytes(const juce::String& kit) override { return kits[kit].remaining; }
    juce::String noteFor(const juce::String& kit) const override
    {
        const auto found = kits.find(kit);
        return found == kits.end() ? juce::String() : found->second.note;
    }
    bool setDownloadFolder(const juce::File& f) override
    {
        // Recorded before the check, so a change refused while active appears in calls as well.
        calls.push_back("folder " + f.getFullPathName());
        if (active)
            return false;
        folder = f;
        return true;
    }
    const juce::File& downloadFolder() const override { return folder; }
    const juce::StringArray& wanted() const override { return wantedKits; }
    bool resumePending() const override { return leftQueue; }
};

// The product processor as the content code sees it, with the installed content, the kit files, the kit load
// and the removals written by the test.
class FakeContentHost : public ContentHost
{
public:
    halvek::drums::PluginState state{"TAVU_DRUMS"};
    halvek::MessageCenter notices{juce::File()};
    ScriptedQueue queue;
    // Members are built in declaration order: state, notices and queue exist when this receives
    // the host, the maps below do not yet.
    InstalledKits installed{*this};

    std::map<juce::String, ContentInfo> content;
    std::map<juce::String, juce::File> files;
    juce::File defaultFolder;
    std::set<juce::String> removing;
    std::map<juce::String, juce::String> removalResults;
    std::map<juce::String, juce::String> removeAnswers;
    std::vector<juce::String> removals; // "Kit" or "Kit again"
    std::vector<juce::String> chosenKits;
    juce::String chosen;
    int loadState = 0;
    juce::String loaded;
    int forgets = 0;

    // Installs the kit's content as version and label, with its file at path (".hkit" unless given).
    void install(const juce::String& kit, int version, const juce::String& label = {}, juce::File file = {})
    {
        ContentInfo info;
        info.version = version;
        info.label = label;
        // Label "2.0" gives "v2.0"; without a label, version 3 gives "v3".
        info.versionText = label.isNotEmpty() ? "v" + label : "v" + juce::String(version);
        content[kit] = info;
        // Without a file an earlier entry stays, and a kit that has none is located by the
        // fallbacks in kitFile().
        if (file != juce::File())
            files[kit] = file;
    }

    halvek::drums::PluginState& contentState() override { return state; }
    halvek::MessageCenter& contentNotices() override { return notices; }
    KitQueue& kitQueue() override { return queue; }
    InstalledKits& installedFactoryKits() override { return installed; }
    juce::StringArray factoryKits() const override { return {"DorvGrande", "DorvGroove"}; }
    ContentInfo contentInfo(const juce::String& kit) override
    {
        const auto found = content.find(kit);
        return found == content.end() ? ContentInfo{} : found->second;
    }
    juce::File kitFile(const juce::String& kit) override
    {
        // A path set by the test wins, then the one remembered in the plugin state, then the
        // default folder, where DorvGroove becomes DorvGroove.hkit. The result is not checked for
        // existence.
        if (const auto found = files.find(kit); found != files.end())
            return found->second;
        const auto remembered = parseKitFiles(state.kitFiles.get());
        if (const auto r = remembered.find(kit); r != remembered.end())
            return juce::File(r->second);
        return defaultFolder.getChildFile(kit + ".hkit");
    }
    juce::File defaultKitFolder() const override { return defaultFolder; }
    void forgetContent() override { ++forgets; }
    bool canLoadKit(const juce::String& kit) override
    {
        // Names outside the factory list can load whatever the content says. A factory kit must
        // not be under removal and needs a version of 0 or more.
        if (! factoryKits().contains(kit))
            return true;
        return removing.count(kit) == 0 && contentInfo(kit).version >= 0;
    }
    void chooseKit(const juce::String& kit) override
    {
        // A refused choice leaves chosen and chosenKits as they were, so a test can tell it from
        // an accepted one.
        if (! canLoadKit(kit))
            return;
        chosen = kit;
        chosenKits.push_back(kit);
    }
    juce::String chosenKit() const override { return chosen; }
    int kitLoadState() const override { return loadState; }
    juce::String loadedKitName() const override { return loaded; }
    juce::String removeKit(const juce::String& kit, bool downloadAgain) override
    {
        // Recorded even when removeAnswers holds an answer for the kit. The content and the
        // removing set do not change here.
        removals.push_back(downloadAgain ? kit + " again" : kit);
        return removeAnswers.count(kit) > 0 ? removeAnswers[kit] : juce::String();
    }
    bool isBeingRemoved(const juce::String& kit) const override { return removing.count(kit) > 0; }
    // Hands the results over once: the exchange leaves an empty map, so a second call returns
    // nothing until the test writes new results.
    std::map<juce::String, juce::String> takeRemovalResults() override { return std::exchange(removalResults, {}); }
};
} // namespace tavu::test
