/*
 * Loads asset files into insert slots, edits the kit's user sample choices and plays single
 * triggers on request. An asset travels from disk into a bounded memory block, then into the asset
 * store, and the insert slot keeps just the id the store returned. User samples travel as one text
 * that covers the whole kit, so changing one piece means rebuilding the lines of the others too.
 * The kit functions fetch the live kit afresh on each call and do nothing, or return an empty
 * result, when there is none.
 */
#include "kithost/KitSurface.h"
#include "kits/KitHostAccess.h"
#include "kits/KitModel.h"
#include "kits/LiveKit.h"
#include "mixer/InsertHost.h"
#include "platform/FileNames.h"

#include <algorithm>
#include <filesystem>
#include <new>

namespace halvek::drums
{
namespace
{
// The whole of a regular file of at most maxAssetBytes; false, with nothing kept, for anything else, for a file
// that grew past the limit while it was read, and when the memory for it cannot be had.
bool readAssetFile(const juce::File& file, juce::MemoryBlock& bytes)
{
    std::error_code error;
    const std::filesystem::path path(file.getFullPathName().toStdString());
    // The error_code overload reports a failed lookup as false instead of throwing. Testing before
    // the open also keeps directories and pipes away from the stream.
    if (! std::filesystem::is_regular_file(path, error))
        return false;
    juce::FileInputStream in(file);
    if (in.failedToOpen())
        return false;
    const auto size = in.getTotalLength();
    if (size < 0 || size > maxAssetBytes)
        return false;
    try
    {
        // The block is left uninitialised, since the read below must fill every byte for the
        // function to succeed.
        bytes.setSize(static_cast<std::size_t>(size), false);
    }
    catch (const std::bad_alloc&)
    {
        bytes.reset();
        return false;
    }
    // A short read means the file shrank or failed, and a stream not yet exhausted means it grew
    // after its length was taken. Either way the partial bytes are dropped.
    if (in.read(bytes.getData(), static_cast<int>(size)) != static_cast<int>(size) || ! in.isExhausted())
    {
        bytes.reset();
        return false;
    }
    return true;
}
} // namespace

bool KitSurface::loadAsset(const std::string& node, int position, const std::string& assetKey, const juce::File& file)
{
    if (insertHost == nullptr || insertHost->assetStore == nullptr)
        return false;
    juce::MemoryBlock bytes;
    if (! readAssetFile(file, bytes))
        return false;
    // The store must take the bytes first, because the slot refers to them by the id it hands
    // back. An empty id counts as failure and leaves the slot untouched.
    const auto id = insertHost->assetStore->add(file.getFileName(), bytes);
    if (id.empty())
        return false;
    return insertHost->setInsertAsset(node, position, assetKey, id);
}

juce::String KitSurface::assetName(const std::string& node, int position, const std::string& assetKey) const
{
    if (insertHost == nullptr || insertHost->assetStore == nullptr)
        return {};
    return insertHost->assetStore->nameOf(insertHost->assetOf(node, position, assetKey));
}

// Builds one "id=path" line per user piece, with the given path standing in for the current one of
// pieceId. With user pieces a and b, a on x.wav, asking for b and y.wav gives "a=x.wav" then
// "b=y.wav". An empty path leaves the piece out, which is how a sample is cleared from the text.
juce::String KitSurface::userSampleText(const std::string& pieceId, const std::string& path)
{
    juce::String text;
    const auto* live = host.liveKit();
    if (live == nullptr)
        return text;
    const auto& pieces = live->model().pieces;
    const auto& requested = userSamples().requested;
    for (std::size_t p = 0; p < pieces.size(); ++p)
    {
        if (pieces[p].type != PieceType::user)
            continue;
        // The requested list runs parallel to the kit's pieces but may be shorter; a piece beyond
        // its end counts as having no sample.
        const auto& line = pieces[p].id == pieceId ? path : (p < requested.size() ? requested[p] : std::string());
        if (! line.empty())
            text << platform::shownText(pieces[p].id) << "=" << platform::shownText(line) << "\n";
    }
    return text;
}

void KitSurface::setUserSample(const std::string& pieceId, const std::string& path)
{
    const auto* live = host.liveKit();
    if (live == nullptr)
        return;
    const auto& pieces = live->model().pieces;
    const auto found =
        std::find_if(pieces.begin(), pieces.end(),
                     [&](const KitPiece& piece) { return piece.id == pieceId && piece.type == PieceType::user; });
    if (found == pieces.end())
        return;
    // The position among all pieces, not just user pieces, is what indexes the requested list.
    const auto index = static_cast<int>(found - pieces.begin());
    const auto& requested = userSamples().requested;
    if (index < static_cast<int>(requested.size()) && requested[static_cast<std::size_t>(index)] == path)
    {
        // The same file dropped again is read again: it may have changed on disk.
        requestUserSample(index, path);
        loadVariant();
        return;
    }
    // A changed path goes out as the full text, through the setUserSamples callback when one is
    // set and directly to applyUserSamples otherwise.
    const auto text = userSampleText(pieceId, path);
    if (setUserSamples)
        setUserSamples(text);
    else
        applyUserSamples(text);
}

// Names are searched through the whole kit before ids, so a trigger named like another trigger's
// id wins. An empty result means no match.
std::string KitSurface::triggerIdOf(const std::string& nameOrId) const
{
    const auto* live = host.liveKit();
    if (live == nullptr || nameOrId.empty())
        return {};
    const auto& triggers = live->model().triggers;
    for (const auto& trigger : triggers)
        if (trigger.name == nameOrId)
            return trigger.id;
    for (const auto& trigger : triggers)
        if (trigger.id == nameOrId)
            return trigger.id;
    return {};
}

bool KitSurface::audition(const std::string& trigger, int velocity)
{
    const auto* live = host.liveKit();
    if (live == nullptr)
        return false;
    const auto id = triggerIdOf(trigger);
    const auto& triggers = live->model().triggers;
    // An empty id must match nothing, even a trigger whose own id is empty.
    const auto found =
        std::find_if(triggers.begin(), triggers.end(), [&](const KitTrigger& t) { return ! id.empty() && t.id == id; });
    if (found == triggers.end())
        return false;
    // The callback may redirect the index to another trigger or return a negative one, which
    // cancels the audition.
    int index = static_cast<int>(found - triggers.begin());
    if (resolveTrigger)
        index = resolveTrigger(index);
    if (index < 0 || ! auditionTrigger || ! auditionTrigger(index, std::clamp(velocity, 1, 127)))
        return false;
    // The note comes from the id that was asked for, not from the redirected index, and is counted
    // only once the trigger has been accepted.
    const int note = maps.noteForPiece(platform::shownText(id))[0];
    if (note >= 0 && countPlayedNote)
        countPlayedNote(note);
    return true;
}

} // namespace halvek::drums
