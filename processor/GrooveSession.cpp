#include "processor/GrooveSession.h"

#include "kithost/KitHost.h"
#include "kithost/KitSurface.h"
#include "library/GrooveExport.h"
#include "library/GrooveLibrary.h"
#include "library/GrooveLoading.h"
#include "platform/FileNames.h"
#include "platform/MessageCenter.h"
#include "platform/TreeIO.h"
#include "processor/BlockRenderer.h"
#include "processor/DiagLog.h"
#include "processor/SettingTexts.h"
#include "sampler/KitFile.h"
#include "state/PluginState.h"

namespace halvek::drums
{

namespace
{
enum class SavedCopy
{
    none,    // no copy, or a copy of another groove
    usable,  // decoded
    refused, // damaged, or larger than a groove file may be
};

// Reads the "grooveData" text: the groove id, "\n", then the file's bytes in the framework's base-64 form. The size
// the text declares is checked before anything is decoded.
SavedCopy readSavedCopy(const juce::String& data, const juce::String& id, juce::MemoryBlock& out)
{
    out.reset();
    const int newline = data.indexOfChar('\n');
    if (id.isEmpty() || newline < 0 || data.substring(0, newline) != id)
        return SavedCopy::none;
    const auto text = data.substring(newline + 1);
    const int dot = text.indexOfChar('.');
    const auto declared = text.substring(0, dot);
    if (dot <= 0 || dot > 10 || ! declared.containsOnly("0123456789") ||
        (std::uint64_t)declared.getLargeIntValue() > maxGrooveBytes)
        return SavedCopy::refused;
    if (! platform::decodeBase64Checked(text, out) || out.getSize() > maxGrooveBytes)
    {
        out.reset();
        return SavedCopy::refused;
    }
    return out.getSize() == 0 ? SavedCopy::none : SavedCopy::usable;
}

juce::String savedCopyText(const std::string& id, const std::string& bytes)
{
    return platform::shownText(id) + "\n" + juce::MemoryBlock(bytes.data(), bytes.size()).toBase64Encoding();
}
} // namespace

GrooveSession::GrooveSession(Parts parts, std::function<std::vector<NoteEntry>()> rows)
    : state(parts.state), kitHost(parts.kitHost), surface(parts.surface), renderer(parts.renderer), play(parts.play),
      messages(parts.messages), diagLog(parts.log), mapName(std::move(parts.mapName)), mappedRows(std::move(rows))
{
}

GrooveSession::~GrooveSession() = default;

juce::MemoryBlock GrooveSession::savedGrooveBytes() const
{
    juce::MemoryBlock bytes;
    readSavedCopy(state.grooveData.get(), state.groove.get(), bytes);
    return bytes;
}

void GrooveSession::loadGroove(bool fileFirst)
{
    const auto id = state.groove.get().toStdString();
    auto* live = kitHost.liveKit();
    auto& k = surface;
    std::unique_ptr<Groove> next;
    bool missing = false;
    if (live != nullptr && ! id.empty() && ! k.isEmptyGroove(id))
    {
        std::string error, readError;
        const auto path = k.groovePath(id);
        // Regular files and kit members only, and none larger than a groove may be: a crafted id or file cannot
        // make the message thread read a device or a huge file.
        const auto disk = path.empty() ? std::nullopt : sampler::readFileUpTo(path, maxGrooveBytes, &readError);
        const bool onDisk = disk.has_value() && ! disk->empty();

        juce::MemoryBlock saved;
        const auto copy =
            fileFirst ? SavedCopy::none : readSavedCopy(state.grooveData.get(), state.groove.get(), saved);
        if (copy == SavedCopy::refused)
            diagPrint(diagLog, "groove copy refused: %s", id.c_str());

        std::optional<Groove> built;
        const std::string savedBytes(static_cast<const char*>(saved.getData()), saved.getSize());
        const bool fromCopy = copy == SavedCopy::usable && (! disk || savedBytes != *disk);
        if (fromCopy)
        {
            // The session keeps its own groove, also where the file is gone or was changed since.
            built = buildGrooveFromBytes(savedBytes, id, live->model(), mappedRows(), &error, mapName);
            if (built)
                built->name = savedGrooveName(id);
            missing = ! onDisk;
        }
        // A copy that cannot be used never keeps a file that is there from playing; the copy stays until the file
        // has been read.
        if (! built && (! fromCopy || onDisk))
        {
            if (path.empty())
                error = id + ": no groove folder";
            else if (! disk)
                error = path + ": " + readError;
            else
                built = buildGrooveFromBytes(*disk, path, live->model(), mappedRows(), &error, mapName);
            missing = false;
            if (built && disk->size() <= maxGrooveBytes)
                state.grooveData.set(savedCopyText(id, *disk));
            else if (built && fileFirst)
                state.grooveData.set({}); // a copy older than the file must not win on the next load
        }
        if (built)
            next = std::make_unique<Groove>(std::move(*built));
        else
        {
            diagPrint(diagLog, "groove failed: %s", error.c_str());
            messages.report({1, "groove-load", "Couldn't load this groove", "Try another one.", 1});
        }
    }
    if (id.empty())
        state.grooveData.set({});

    missing = missing && next != nullptr;
    if (missing != k.grooveMissing || (missing && id != k.currentGroove))
        ++k.grooveListGeneration;
    k.currentGroove = id;
    k.grooveName = next != nullptr ? next->name : std::string();
    k.grooveMissing = missing;

    // The render path swaps to the new groove at its next block; the old one is freed once it has.
    renderer.setGroove(std::move(next));
}

juce::File GrooveSession::grooveMidiFile(const std::string& id, int speedIndex, const juce::File& folder)
{
    auto* live = kitHost.liveKit();
    const auto path = surface.groovePath(id);
    if (live == nullptr || id.empty() || path.empty() || surface.isEmptyGroove(id))
        return {};
    const auto table = grooveNoteTable(live->model(), mappedRows(), mapName);
    if (! table.valid)
        return {};
    auto bytes = sampler::readFileUpTo(path, maxGrooveBytes).value_or(std::string());
    if (bytes.empty() && platform::shownText(id) == state.groove.get())
    {
        const auto saved = savedGrooveBytes();
        bytes.assign(static_cast<const char*>(saved.getData()), saved.getSize());
    }
    const auto name = juce::File::createFileWithoutCheckingPath(platform::shownText(path)).getFileName();
    if (bytes.empty() || name.isEmpty() || ! folder.createDirectory().wasOk())
        return {};
    const auto target = folder.getChildFile(name);
    return exportGroove(bytes, table, speedIndex, target) ? target : juce::File();
}

void GrooveSession::chooseGroove(const juce::String& id)
{
    if (id != state.groove.get())
        state.groove.set(id, "Choose groove");
    else if (halvek::detail::fileOrKitMemberExists(surface.groovePath(id.toStdString())))
        loadGroove(true);
}

void GrooveSession::setPlay(bool on)
{
    const float value = on ? 1.0f : 0.0f;
    if (static_cast<juce::AudioProcessorParameter&>(play).getValue() != value)
        play.setValueNotifyingHost(value);
}

void GrooveSession::setTempo(float bpm)
{
    state.tempo.set(bpm);
}

void GrooveSession::followTempo(float bpm)
{
    tempo.store(bpm);
    renderer.setTempo(bpm);
}

void GrooveSession::stopWithoutGroove(bool kitLoading)
{
    if (play.get() && currentGroove() == nullptr && ! kitLoading)
    {
        setPlay(false);
        ++surface.grooveChangeCounter;
    }
}

const Groove* GrooveSession::currentGroove() const
{
    return renderer.groove();
}

void GrooveSession::releaseRetiredGrooves()
{
    renderer.releaseRetiredGrooves();
}

void GrooveSession::linkGrooveFile(const juce::File& file, const juce::String& name)
{
    state.grooveLinks.set(drums::linkGrooveFile(state.grooveLinks.get(), file, name));
}

void GrooveSession::unlinkGrooveFile(const juce::File& file)
{
    state.grooveLinks.set(drums::linkGrooveFile(state.grooveLinks.get(), file, {}, true));
}

void GrooveSession::applyGrooveLinks()
{
    std::vector<KitSurface::GrooveLink> links;
    for (const auto& link : parseGrooveLinks(state.grooveLinks.get()))
        if (juce::File::isAbsolutePath(link.path))
            links.push_back({juce::File(link.path), link.name.toStdString()});
    surface.setGrooveLinks(std::move(links));
}
} // namespace halvek::drums
