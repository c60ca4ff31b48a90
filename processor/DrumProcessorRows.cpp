// The drum processor's wiring of the kit surface, the drum maps, the variants, the key lights and the kit list.
#include "processor/DrumProcessor.h"

#include "kits/KitModel.h"
#include "platform/KnownFolders.h"
#include "processor/SettingTexts.h"
#include "sampler/SampleSource.h"

namespace halvek::drums
{

namespace
{
juce::File productDocuments(const DrumProduct& product)
{
    const auto folder = platform::productFolder(platform::KnownFolder::documents, product.productName.toStdString());
    return folder.empty() ? juce::File() : juce::File(juce::String::fromUTF8(folder.c_str()));
}
} // namespace

void DrumProcessor::connectRows()
{
    auto& k = *surface;
    auto& maps = k.drumMaps();

    // The product's id lists for the skin view and the map triggers filled from the kit's own mapping.
    k.linkedIds = productCopy.linkedIds;
    k.channelIds = productCopy.channelIds;
    k.sparseIds = productCopy.sparseIds;
    maps.fillList = productCopy.mapFillList;

    // The drum maps read and write the session's map fields; a chosen map becomes the default for new sessions.
    maps.setMap = [this](const juce::String& text, const juce::String& name, bool isUser)
    { chooseNoteMap(text, name, isUser); };
    maps.setHihatCC = [this](int controller) { setHihatController(controller); };
    maps.mapName = [this] { return state->mapName.get(); };
    maps.mapUser = [this] { return state->mapUser.get(); };
    maps.hihatCC = [this] { return state->hihatCC.get(); };
    maps.invertCC = [this] { return state->invertCC.get(); };
    maps.setInvertCC = [this](bool inverted) { setControllerInversion(inverted); };
    maps.report = [this](const juce::String& title, const juce::String& text)
    { messages->report(DrumMaps::mapNotice(title, text)); };
    if (const auto documents = productDocuments(productCopy); documents != juce::File())
        maps.userFolder = documents.getChildFile("MIDI Maps");

    // Which trigger really plays, and what follows a changed variant choice.
    k.resolveTrigger = [this](int trigger) { return resolveTrigger(trigger); };
    k.variantsChanged = [this] { variantsChanged(); };
    k.refreshVariants = [this](const juce::String& text) { return refreshVariants(text); };
    state->variants.onChange = [this](juce::String text)
    {
        if (! variantsGuard && kitHost->liveKit() != nullptr)
            refreshVariants(text);
    };

    // Key lights follow the applied map; the keyboard's buttons play and stop the groove.
    noteMaps.playedNotes = [this] { return playedNotes(); };
    noteMaps.sendKeyColours = [this] { sendKeyColours(); };
    keyboard = std::make_unique<KompleteKeyboard>(keyboardBus);
    keyboard->onPlayPressed = [this] { grooves->setPlay(true); };
    keyboard->onStopPressed = [this] { grooves->setPlay(false); };
    state->keyLights.onChange = [this](bool on)
    {
        if (on)
            sendKeyColours();
        else
            keyboard->stop();
    };

    // Grooves follow the "groove" field and the map in effect.
    k.userGroovesFolder = productCopy.userGroovesFolder;
    noteMaps.reloadGroove = [this] { grooves->loadGroove(); };
    k.reloadGrooveLinks = [this] { grooves->applyGrooveLinks(); };
    state->grooveLinks.onChange = [this](juce::String) { grooves->applyGrooveLinks(); };
    grooves->applyGrooveLinks();
    state->groove.onChange = [this](juce::String) { grooves->loadGroove(); };

    // The kit list follows the library folder and the kit folders.
    k.kitEntries = [this] { return kitList.entries(); };
    state->libraryFolder.onChange = [this](juce::String) { updateKitFolders(); };
    state->kitFolders.onChange = [this](juce::String) { updateKitFolders(); };
    // Only the list here: the sample search has these folders already, and every kit request first brings the kit
    // index and the cache files up to date.
    kitList.setFolders(
        drums::kitFolderList(state->libraryFolder.get(), productCopy.kitsFolder, state->kitFolders.get()));
}

// Played notes and variants ---------------------------------------------------------------------------------

std::vector<NoteEntry> DrumProcessor::mappedRows() const
{
    auto* live = kitHost->liveKit();
    return live == nullptr ? std::vector<NoteEntry>{}
                           : parseNoteList(live->model(), live->defaultMapping(), surface->drumMaps().effectiveText());
}

bool DrumProcessor::piecePlays(int piece) const
{
    auto* live = kitHost->liveKit();
    if (live == nullptr || piece < 0 || piece >= (int)live->model().pieces.size())
        return false;
    return ! surface->currentVariantId(live->model().pieces[(size_t)piece].id).empty();
}

int DrumProcessor::resolveTrigger(int trigger) const
{
    auto* live = kitHost->liveKit();
    if (live == nullptr)
        return trigger;
    return live->model().resolveTrigger(
        trigger, session->kitOptions().fallbacks, [this](int piece) { return piecePlays(piece); },
        session->kitOptions().fallbackTriggers);
}

std::vector<NoteEntry> DrumProcessor::playedNotes() const
{
    auto* live = kitHost->liveKit();
    if (live == nullptr)
        return {};
    return drums::playedNotes(
        live->model(), mappedRows(), [this](int trigger) { return resolveTrigger(trigger); },
        [this](int piece) { return piecePlays(piece); });
}

void DrumProcessor::writeNoteTable()
{
    if (auto* live = kitHost->liveKit())
        drums::writeNoteTable(live->noteTable(), playedNotes());
}

void DrumProcessor::variantsChanged()
{
    const juce::ScopedValueSetter<bool> guard(variantsGuard, true);
    const auto text = state->variants.get();
    const auto normalised = surface->normalisedVariants(text);
    if (! sameVariants(normalised, text))
        state->variants.set(normalised);
    writeNoteTable();
}

juce::String DrumProcessor::refreshVariants(const juce::String& text)
{
    surface->applyVariants(text);
    const auto normalised = surface->normalisedVariants(text);
    if (normalised != text && sameVariants(normalised, text))
    {
        // The same choice in its canonical form: rewritten without running this again or making an undo step.
        const juce::ScopedValueSetter<bool> guard(variantsGuard, true);
        const State::ScopedQuiet quiet(*state);
        state->variants.set(normalised);
    }
    writeNoteTable();
    return normalised;
}

// Key lights ------------------------------------------------------------------------------------------------

std::array<std::uint8_t, 128> DrumProcessor::keyLightColours() const
{
    if (kitHost->liveKit() == nullptr)
        return {};
    return drums::keyLightColours(surface->assignTargets(), surface->pieces(), mappedRows(),
                                  session->kitOptions().keyColours);
}

void DrumProcessor::sendKeyColours()
{
    if (state->keyLights.get())
        keyboard->setKeyColours(keyLightColours());
}

void DrumProcessor::midiDevicesChanged()
{
    // A keyboard just plugged in has its lights after the system settled; a processor gone by then is left alone.
    juce::Timer::callAfterDelay(500,
                                [this, token = std::weak_ptr<bool>(alive)]
                                {
                                    if (! token.expired())
                                        sendKeyColours();
                                });
}

// MIDI learn --------------------------------------------------------------------------------------------------

void DrumProcessor::applyLearnedMidi()
{
    auto& maps = surface->drumMaps();
    BlockEvent event;
    while (renderer->playedNotes.pop(event))
    {
        const int status = event.status & 0xf0;
        bool taken = false;
        if (status == 0x90)
            taken = maps.learnNote(event.data1);
        else if (status == 0xB0)
            taken = maps.learnController(event.data1);
        if (taken)
            maps.learning.store(false);
    }
}

void DrumProcessor::updateLearnCapture()
{
    renderer->setCapture(surface->drumMaps().learning.load());
}

// Kit list ----------------------------------------------------------------------------------------------------

void DrumProcessor::updateKitFolders()
{
    kitList.setFolders(
        drums::kitFolderList(state->libraryFolder.get(), productCopy.kitsFolder, state->kitFolders.get()));
    // Custom kits borrow from the kits of the new list; the sample search covers its folders.
    session->refreshKitIndex();
    applySampleFolders();
}

juce::String DrumProcessor::currentKitTitle()
{
    const auto key = session->kitPathInPlay();
    if (titleCache && titleCache->first == key)
        return titleCache->second;
    titleCache = std::make_pair(key, kitTitle(kitList.entries(), key));
    return titleCache->second;
}

bool DrumProcessor::locateSamples(const juce::String& path)
{
    const auto report = kitHost->lastReport();
    if (report.displayName.empty() || ! report.source.matches(path.toStdString()))
        return false;
    addLearnedLocation(juce::String::fromUTF8(report.sourceKey.c_str()), path);
    tick();
    session->loadKit(juce::String::fromUTF8(report.kitPath.c_str()));
    return true;
}
} // namespace halvek::drums
