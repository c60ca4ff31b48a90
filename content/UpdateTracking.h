#pragma once

#include "content/ContentHost.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace tavu
{
// What the update notice announces: new kit updates, or else a new program update.
struct UpdateNews
{
    juce::StringArray kits;
    juce::String label;     // the label of the last kit added
    std::int64_t bytes = 0; // what those kits still need from the store
    std::optional<AppUpdate> app;
};

// Dotted labels compared part by part as whole numbers (a missing part or one without digits counts as 0):
// negative when a is lower, 0 when equal ("1.2" equals "1.2.0"), positive when a is higher.
int compareLabels(const juce::String& a, const juce::String& b);

// Whether the store entry brings newer content than the installed one: an installed version below the expected
// one always; the same version as the entry's with a lower label; never otherwise.
bool contentOutdated(int installedVersion, const juce::String& installedLabel, const KitQueue::StoreKit& entry);

// The lines the seen-lists hold: the kit name, a space and the entry's label; "Tavu Drums " and the program's.
juce::String seenLine(const juce::String& kit, const KitQueue::StoreKit& entry);
juce::String seenLine(const AppUpdate& update);

// Update tracking of the product processor: which factory kits are outdated, and what the header menu and the
// update notice have already told the user ("updatesMenuSeen", "updatesSeen"). Message thread only.

// Factory kits, in their order, that are installed, have a newer store entry and are not queued or downloading.
juce::StringArray outdatedKits(ContentHost& host);
// The program update, while the manifest is ready.
std::optional<AppUpdate> appUpdate(ContentHost& host);
// Outdated kits whose lines are not in "updatesMenuSeen".
juce::StringArray unseenKitUpdates(ContentHost& host);
// A program update whose line is not in "updatesMenuSeen".
bool hasUnseenAppUpdate(ContentHost& host);
// Adds the lines of the outdated kits and of the program update to "updatesMenuSeen".
void markUpdatesSeen(ContentHost& host);
// The kit updates not announced yet, or else the program update not announced yet; each is announced once.
UpdateNews takeNewUpdates(ContentHost& host);
} // namespace tavu
