#pragma once

#include "kits/DrumMap.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace halvek::drums
{
class KitHost;
class KitSurface;
class PluginState;
struct KitOptionValues;

// The applied note map against the live kit: its rows, the trigger that really plays each after the kit's
// fallbacks and the variant choice, and the engine's note table they fill; keeps the "variants" field in its
// canonical form as the choice changes.
// Thread contract: message thread; the engine reads the note table with single loads.
class NoteRows
{
public:
    // `options`: the loaded kit's options (its fallbacks), kept by the kit session.
    NoteRows(KitHost& kitHost, KitSurface& surface, PluginState& state, const KitOptionValues& options);

    // The applied map's entries against the live kit; empty without one.
    std::vector<NoteEntry> mappedRows() const;
    // The applied map's entries with each trigger replaced by the one that really plays (-1 for none).
    std::vector<NoteEntry> playedNotes() const;
    int resolveTrigger(int trigger) const;
    // The played notes into the live engine's note table.
    void writeNoteTable();

    // The kit surface's variant choice changed: "variants" follows it and the note table too.
    void variantsChanged();
    // Applies a "variants" text to the kit surface; gives its canonical form.
    juce::String refreshVariants(const juce::String& text);
    // "variants" changed: a text set from outside reaches the kit surface; one this class writes does not.
    void variantsFieldChanged(const juce::String& text);

private:
    bool piecePlays(int piece) const;

    KitHost& kitHost;
    KitSurface& surface;
    PluginState& state;
    const KitOptionValues& options;
    bool variantsGuard = false; // set while this class writes "variants"
};
} // namespace halvek::drums
