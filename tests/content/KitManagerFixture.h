/*
 * Sets up a kit manager model for tests, wired to a fake host and a scripted queue. A test changes
 * the host, queue, clock or flags, calls the model and reads its screen. The service callbacks
 * read those fields at the moment they are called, so a change needs no new model. They capture
 * this rig by address, so it must stay where it was built.
 */
#pragma once

#include "ContentFixture.h"
#include "content/KitManagerModel.h"
#include "content/KitManagerTexts.h"
#include "support/ScriptedChooser.h"

#include <gtest/gtest.h>

namespace tavu::test
{
inline constexpr std::int64_t mib = 1024 * 1024;

// A kit manager over the scripted queue and product, with its clock, write test, file browser, pictures and
// chooser in the test's hands.
struct KitManagerRig
{
    // Declared before the model, so it outlives the model built on it; queue below is another name
    // for the host's own queue.
    FakeContentHost host;
    ScriptedQueue& queue = host.queue;
    double clock = 1000.0;
    bool picturesReady = false;
    std::set<juce::String> unwritable;
    std::vector<juce::File> revealed;
    halvek::test::ScriptedChooser* chooser = nullptr;
    std::unique_ptr<KitManagerModel> model;
    int layouts = 0, promptPillChanges = 0, blankChanges = 0, pillChanges = 0;

    KitManagerRig()
    {
        host.defaultFolder = juce::File("/kits/Default");
        queue.folder = host.defaultFolder;
        KitManagerModel::Services s;
        s.nowMs = [this] { return clock; };
        s.canWrite = [this](const juce::File& f) { return unwritable.count(f.getFullPathName()) == 0; };
        s.reveal = [this](const juce::File& f) { revealed.push_back(f); };
        s.picturesReady = [this] { return picturesReady; };
        auto scripted = std::make_unique<halvek::test::ScriptedChooser>();
        // Taken before the move below: the model's services then own the chooser, and this pointer
        // only looks at it.
        chooser = scripted.get();
        s.chooser = std::move(scripted);
        model = std::make_unique<KitManagerModel>(host, std::move(s));
        model->hooks.layout = [this] { ++layouts; };
        model->hooks.promptPills = [this] { ++promptPillChanges; };
        model->hooks.blankChanged = [this] { ++blankChanges; };
        model->hooks.pillChanged = [this] { ++pillChanges; };
    }

    const KitTileState& tile(int index) const { return model->screen().tiles.at(static_cast<std::size_t>(index)); }

    // Both factory kits installed and current, DorvGrande playing.
    void bothInstalled()
    {
        queue.offer("DorvGrande", 24, "1.0", 1203 * mib);
        queue.offer("DorvGroove", 24, "1.0", 900 * mib);
        host.install("DorvGrande", 24, "1.0");
        host.install("DorvGroove", 24, "1.0");
        host.state.kitName.set("DorvGrande");
        host.loaded = "DorvGrande";
        host.loadState = 2;
    }
};
} // namespace tavu::test
