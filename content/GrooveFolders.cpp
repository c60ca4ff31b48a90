/*
 * Brings the groove folders up to date: first the user's entries leave the old location, then the
 * embedded archive is unpacked if its fingerprint differs from the one in the ".pack" marker. A
 * new set is built in a randomly named sibling folder and swapped in by moves, so a failed
 * unpacking doesn't touch the set in use. The process-wide flag behind grooveFoldersPrepared()
 * goes up after the first success and turns later calls of prepareGrooveFoldersOnce() into a plain
 * check.
 */
#include "content/GrooveFolders.h"

#include "library/PresetFiles.h"
#include "platform/FileHelpers.h"
#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/KnownFolders.h"
#include "platform/Utf8.h"

#include <BinaryData.h>

#include <cstring>

namespace tavu
{
namespace
{
// Changing this value changes the fingerprint of the same archive, so installed grooves would be
// unpacked again.
constexpr std::uint64_t fingerprintBasis = 0x14650FB0739D0383ull;
const char* const partPrefix = "Grooves.part-";

bool isHex(const juce::String& text)
{
    // Empty text is refused, so a folder named just "Grooves.part-" doesn't pass as an unfinished
    // install.
    return text.isNotEmpty() && text.containsOnly("0123456789abcdef");
}

// A folder an install left: unfinished ("Grooves.part-" and the hex of its random number) or finished by an older
// version (it holds ".complete"). Links are never taken for one.
bool isInstallLeftover(const juce::File& entry)
{
    if (! entry.isDirectory() || entry.isSymbolicLink())
        return false;
    const auto name = entry.getFileName();
    // A match gets the folder deleted with its contents, hence the strict test:
    // "Grooves.part-1f3a" matches, "Grooves.part-mine" doesn't unless it holds ".complete".
    return (name.startsWith(partPrefix) && isHex(name.substring((int)std::strlen(partPrefix)))) ||
           entry.getChildFile(".complete").existsAsFile();
}

juce::String randomHex()
{
    return juce::String::toHexString((juce::int64)juce::Random::getSystemRandom().nextInt64());
}

// The path below root that an archive entry's name (after "grooves/") gives; none for a name that could leave
// root or name it.
juce::File entryTarget(const juce::File& root, const juce::String& relative)
{
    // Refuses absolute paths, drive letters such as "C:x.mid" and embedded null characters before
    // a path is built.
    if (relative.isEmpty() || relative.startsWithChar('/') || relative.containsChar('\0') ||
        (relative.length() >= 2 && relative[1] == ':'))
        return {};
    // "rock//a.mid" fails on its empty piece and "rock/../a.mid" on the "..".
    for (const auto& part : juce::StringArray::fromTokens(relative, "/", ""))
        if (part.isEmpty() || part == "..")
            return {};
    const juce::File target(root.getFullPathName() + "/" + relative);
    return target.isAChildOf(root) ? target : juce::File();
}

// Copies one archive entry to target through a buffered stream; false on any failure.
bool writeEntry(juce::ZipFile& archive, int index, const juce::File& target)
{
    if (! target.getParentDirectory().createDirectory().wasOk())
        return false;
    std::unique_ptr<juce::InputStream> in(archive.createStreamForEntry(index));
    if (in == nullptr)
        return false;
    juce::FileOutputStream out(target, 16384);
    if (! out.openedOk())
        return false;
    const auto written = out.writeFromInputStream(*in, -1);
    // Buffered bytes may reach the disk only now, so the status is asked after the flush. The size
    // comparison catches an entry that ended early.
    out.flush();
    return ! out.getStatus().failed() && written == archive.getEntry(index)->uncompressedSize;
}

// Unpacks the archive's grooves into the empty folder root, then its marker; false at the first failure.
bool unpack(const void* archive, std::size_t size, const juce::File& root, const std::string& fingerprint)
{
    // The stream reads the caller's memory without copying it, so the archive must stay valid
    // until the function returns.
    juce::MemoryInputStream zipped(archive, size, false);
    juce::ZipFile zip(zipped);
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        // Turned to forward slashes first, so the tests in entryTarget() see every separator.
        const auto name = zip.getEntry(i)->filename.replaceCharacter('\\', '/');
        if (! name.startsWith("grooves/") || ! name.endsWithIgnoreCase(".mid"))
            continue;
        // Skips the 8 characters of "grooves/": "grooves/rock/a.mid" becomes "rock/a.mid".
        const auto target = entryTarget(root, name.substring(8));
        if (target == juce::File())
            continue; // a name that would leave the folder is never written
        if (! writeEntry(zip, i, target))
            return false;
    }
    // Written last, so a folder with a marker has had all its entries unpacked.
    return root.getChildFile(".pack").replaceWithText(juce::String(fingerprint), false, false, nullptr);
}
// Counted on bytes: a name that is no text still keeps the folder.
bool isEmptyFolder(const juce::File& folder)
{
    const auto entries = halvek::platform::listEntries(folder.getFullPathName().toStdString());
    // A folder that can't be listed counts as not empty and is therefore kept.
    return entries && entries->empty();
}
} // namespace

GrooveFolders grooveFoldersOf(const juce::String& productName, const juce::File& factoryGrooves,
                              const juce::File& userGrooves)
{
    const auto old =
        halvek::platform::productFolder(halvek::platform::KnownFolder::applicationData, productName.toStdString());
    const auto oldFolder = halvek::platform::fileOfPath(old);
    return {oldFolder ? oldFolder->getChildFile("Grooves") : juce::File(), userGrooves, factoryGrooves};
}

std::string grooveArchiveFingerprint(const void* archive, std::size_t size)
{
    const auto hash =
        halvek::detail::fnv1a64(std::string_view(static_cast<const char*>(archive), size), fingerprintBasis);
    return juce::String::toHexString((juce::int64)hash).toStdString();
}

void moveGrooveEntries(const juce::File& from, const juce::File& to)
{
    // A linked folder is left alone, since moving its entries would empty a place elsewhere.
    if (! from.isDirectory() || from.isSymbolicLink())
        return;
    for (const auto& entry : halvek::platform::namedChildren(from, halvek::platform::ChildKinds::both))
    {
        // Leftovers are tested first, so one whose name starts with "." is deleted as well.
        // Entries that stay behind, hidden ones or those whose name is taken, keep from alive
        // below.
        if (isInstallLeftover(entry))
            entry.deleteRecursively(false);
        else if (! entry.getFileName().startsWithChar('.') && to.createDirectory().wasOk())
            halvek::moveWithoutReplacing(entry, to.getChildFile(entry.getFileName()));
    }
    if (isEmptyFolder(from))
        from.deleteFile();
}

bool installFactoryGrooves(const juce::File& folder, const void* archive, std::size_t size)
{
    if (folder == juce::File() || archive == nullptr)
        return false;
    const auto fingerprint = grooveArchiveFingerprint(archive, size);
    const auto marker = folder.getChildFile(".pack");
    if (halvek::platform::readTextFile(marker, 64) == juce::String(fingerprint))
        return true;

    // A sibling lies in the same parent folder, so the swap below needs no copying between drives
    // in the usual case.
    const auto unpacked = folder.getSiblingFile(partPrefix + randomHex());
    if (! folder.getParentDirectory().createDirectory().wasOk() || unpacked.exists() ||
        ! unpacked.createDirectory().wasOk())
        return false;
    if (! unpack(archive, size, unpacked, fingerprint))
    {
        unpacked.deleteRecursively(false);
        return false;
    }
    // The old folder goes aside first and comes back when the new one cannot take its place.
    const auto aside = folder.getSiblingFile(partPrefix + randomHex());
    // A link whose destination is gone doesn't exist() but still occupies the name, so it has to
    // be moved aside too.
    const bool hadFolder = folder.exists() || folder.isSymbolicLink();
    if (hadFolder && ! halvek::moveWithoutReplacing(folder, aside))
    {
        unpacked.deleteRecursively(false);
        return false;
    }
    if (! halvek::moveWithoutReplacing(unpacked, folder))
    {
        // Frees no data: the old folder goes back under its name before the new one is thrown
        // away.
        if (hadFolder)
            halvek::moveWithoutReplacing(aside, folder);
        unpacked.deleteRecursively(false);
        return false;
    }
    if (hadFolder)
        aside.deleteRecursively(false);
    return true;
}

bool prepareGrooveFolders(const GrooveFolders& folders)
{
    if (folders.oldGrooves != juce::File())
    {
        // The result below doesn't depend on this move; entries that couldn't be moved are tried
        // again on the next run.
        moveGrooveEntries(folders.oldGrooves, folders.userGrooves);
        const auto oldProduct = folders.oldGrooves.getParentDirectory();
        if (oldProduct.isDirectory() && isEmptyFolder(oldProduct))
            oldProduct.deleteFile();
    }
    if (folders.userGrooves != juce::File())
        folders.userGrooves.createDirectory();
    return installFactoryGrooves(folders.factoryGrooves, BinaryData::grooves_zip,
                                 (std::size_t)BinaryData::grooves_zipSize);
}

std::atomic<bool>& grooveFoldersPrepared()
{
    static std::atomic<bool> prepared{false};
    return prepared;
}

bool prepareGrooveFoldersOnce(const GrooveFolders& folders)
{
    if (grooveFoldersPrepared().load())
        return true;
    const bool done = prepareGrooveFolders(folders);
    // A failure isn't recorded, so the next call tries everything again.
    if (done)
        grooveFoldersPrepared().store(true);
    return done;
}
} // namespace tavu
