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
    k.resolveTrigger = [this](int trigger) { return rows->resolveTrigger(trigger); };
    k.variantsChanged = [this] { rows->variantsChanged(); };
    k.refreshVariants = [this](const juce::String& text) { return rows->refreshVariants(text); };
    state->variants.onChange = [this](juce::String text) { rows->variantsFieldChanged(text); };

    // Key lights follow the applied map; the keyboard's buttons play and stop the groove.
    noteMaps.playedNotes = [this] { return rows->playedNotes(); };
    noteMaps.sendKeyColours = [this] { lights->sendKeyColours(); };
    lights = std::make_unique<KeyLights>(keyboardBus, *kitHost, *surface, *state, session->kitOptions(),
                                         [this] { return rows->mappedRows(); });
    lights->keyboard().onPlayPressed = [this] { grooves->setPlay(true); };
    lights->keyboard().onStopPressed = [this] { grooves->setPlay(false); };
    state->keyLights.onChange = [this](bool on) { lights->keyLightsChanged(on); };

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
