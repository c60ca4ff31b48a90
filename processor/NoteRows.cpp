/*
 * Works out which notes the loaded kit plays and writes them to its note table, and keeps the
 * stored variants text in the surface's normalised form. Both variant paths end in writeNoteTable,
 * because the choice of variants decides which pieces play. The live kit is fetched anew on each
 * call, and without one the rows are empty and no table is written.
 */
#include "processor/NoteRows.h"

#include "kithost/KitHost.h"
#include "kithost/KitSurface.h"
#include "kithost/NoteMapRefresh.h"
#include "kits/KitModel.h"
#include "processor/KitSession.h"
#include "processor/SettingTexts.h"
#include "state/PluginState.h"

namespace halvek::drums
{
NoteRows::NoteRows(KitHost& host, KitSurface& kitSurface, PluginState& pluginState, const KitOptionValues& kitOptions)
    : kitHost(host), surface(kitSurface), state(pluginState), options(kitOptions)
{
}

std::vector<NoteEntry> NoteRows::mappedRows() const
{
    auto* live = kitHost.liveKit();
    return live == nullptr ? std::vector<NoteEntry>{}
                           : parseNoteList(live->model(), live->defaultMapping(), surface.drumMaps().effectiveText());
}

bool NoteRows::piecePlays(int piece) const
{
    auto* live = kitHost.liveKit();
    if (live == nullptr || piece < 0 || piece >= (int)live->model().pieces.size())
        return false;
    // A piece with no current variant is silent.
    return ! surface.currentVariantId(live->model().pieces[(size_t)piece].id).empty();
}

int NoteRows::resolveTrigger(int trigger) const
{
    auto* live = kitHost.liveKit();
    if (live == nullptr)
        return trigger;
    // Passes piecePlays along, so the answer depends on the variants chosen at the moment of the
    // call.
    return live->model().resolveTrigger(
        trigger, options.fallbacks, [this](int piece) { return piecePlays(piece); }, options.fallbackTriggers);
}

std::vector<NoteEntry> NoteRows::playedNotes() const
{
    auto* live = kitHost.liveKit();
    if (live == nullptr)
        return {};
    // The qualifier is needed: inside the class the plain name finds the member, not the free
    // function.
    return drums::playedNotes(
        live->model(), mappedRows(), [this](int trigger) { return resolveTrigger(trigger); },
        [this](int piece) { return piecePlays(piece); });
}

void NoteRows::writeNoteTable()
{
    if (auto* live = kitHost.liveKit())
        drums::writeNoteTable(live->noteTable(), playedNotes());
}

void NoteRows::variantsChanged()
{
    // While the guard is set, variantsFieldChanged does nothing, so storing the text here cannot
    // lead back into refreshVariants.
    const juce::ScopedValueSetter<bool> guard(variantsGuard, true);
    const auto text = state.variants.get();
    const auto normalised = surface.normalisedVariants(text);
    if (! sameVariants(normalised, text))
        state.variants.set(normalised);
    writeNoteTable();
}

juce::String NoteRows::refreshVariants(const juce::String& text)
{
    // Applied first, since the note table below asks the surface which pieces have a variant.
    surface.applyVariants(text);
    const auto normalised = surface.normalisedVariants(text);
    // A normalised text that means another choice is not stored here, only returned to the caller.
    if (normalised != text && sameVariants(normalised, text))
    {
        // The same choice in its canonical form: rewritten without running this again or making an undo step.
        const juce::ScopedValueSetter<bool> guard(variantsGuard, true);
        const State::ScopedQuiet quiet(state);
        state.variants.set(normalised);
    }
    writeNoteTable();
    return normalised;
}

void NoteRows::variantsFieldChanged(const juce::String& text)
{
    if (! variantsGuard && kitHost.liveKit() != nullptr)
        refreshVariants(text);
}
} // namespace halvek::drums
