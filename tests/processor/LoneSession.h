/*
 * Builds a KitSession from real parts so that tests can drive it without a DrumProcessor. The
 * parts refer to one another and the session is built last on top of them; time comes from a plain
 * field that a test moves by hand.
 */
#pragma once

#include "kithost/KitHost.h"
#include "kithost/KitSurface.h"
#include "kithost/LoadedKit.h"
#include "mixer/MixerHost.h"
#include "platform/MessageCenter.h"
#include "processor/BlockRenderer.h"
#include "processor/DiagLog.h"
#include "processor/KitSession.h"
#include "state/PluginState.h"

#include <juce_events/juce_events.h>

#include <memory>

namespace halvek::test
{
// A kit session with real parts and no processor around it, on a hand-driven clock; "kitPath" reaches it as the
// processor wires it.
struct LoneSession
{
    // The clock and the path handler capture this, so the object must stay where it was built. The
    // handler is set after the session exists because it calls into it.
    explicit LoneSession(drums::KitSession::Product product = {})
    {
        juce::MessageManager::getInstance();
        session = std::make_unique<drums::KitSession>(
            drums::KitSession::Parts{kitHost, surface, state, mixer, renderer, messages, log}, std::move(product),
            [this] { return clock; });
        state.kitPath.onChange = [this](juce::String) { session->reconcileKitPath(); };
    }

    bool noticed(const juce::String& id) const
    {
        for (const auto& notice : messages.pendingNotices())
            if (notice.id == id)
                return true;
        return false;
    }

    // Sets the session's kit as a host's session would, without an undo step of its own.
    void setSessionKit(const juce::String& name, const juce::String& path)
    {
        // The name is set before the path, so that it is already in place when a path change is
        // acted on.
        const State::ScopedQuiet quiet(state);
        state.kitName.set(name);
        state.kitPath.set(path);
    }

    int steps() { return state.undoCount(state.historySlot()); }

    // The order of the members matters: each part is built after those it refers to, and the
    // session, declared last, is destroyed first.
    drums::KitHost kitHost;
    drums::KitSurface surface{kitHost, nullptr, nullptr};
    drums::PluginState state{"TAVU_DRUMS"};
    drums::mixer::MixerHost mixer{state, [this]
                                  {
                                      // Until a kit with both a model and an engine is loaded, the
                                      // mixer gets an empty MixerKit.
                                      const auto* kit = kitHost.loadedKit();
                                      return kit != nullptr && kit->model != nullptr && kit->engine != nullptr
                                                 ? drums::mixer::mixerKitOf(*kit)
                                                 : drums::mixer::MixerKit{};
                                  }};
    drums::BlockRenderer renderer{kitHost.liveSlot(), {}};
    MessageCenter messages{juce::File()};
    DiagLog log;
    double clock = 1000.0;
    std::unique_ptr<drums::KitSession> session;
};
} // namespace halvek::test
