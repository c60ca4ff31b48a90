/*
 * Moves an item into the home trash in two steps: first a record is created under "info", which
 * reserves the name, then the item itself is moved under "files". The record comes first because
 * its exclusive creation settles which of two deletions gets a name. A name taken in either folder
 * leads to the next number, while any other failure ends the attempt with its error number.
 */
#include "platform/Trash.h"

#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/KnownFolders.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace halvek::platform
{
namespace
{
// The path as the trash record spells it: UTF-8 bytes, everything but unreserved characters and "/" escaped.
std::string escapedPath(const juce::String& path)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char* p = path.toRawUTF8(); *p != 0; ++p)
    {
        // Unsigned, because a negative char would index outside the hex digits below. Each byte is
        // escaped on its own: a space becomes %20, and "é" becomes %C3%A9.
        const auto c = static_cast<unsigned char>(*p);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~' || c == '/')
            out += static_cast<char>(c);
        else
        {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Creates the record only when no record of that name exists, so two deletions never share a name.
enum class Claim
{
    claimed,
    taken,
    failed
};

Claim claimRecord(const juce::File& record, const std::string& text, int& error)
{
    // O_EXCL makes the existence check and the creation one atomic step, across processes too.
    const int fd = ::open(record.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        error = errno;
        return error == EEXIST ? Claim::taken : Claim::failed;
    }
    std::size_t done = 0;
    error = 0;
    // A write may store only part of the text, so the loop continues from what is done and retries
    // after a signal.
    while (done < text.size())
    {
        const auto n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (done == text.size())
        return Claim::claimed;
    // A partial record would keep its name taken, so it is removed.
    record.deleteFile();
    return Claim::failed;
}
} // namespace

TrashResult moveToTrash(const juce::File& item)
{
    if (! item.exists())
        return {};
    const auto base = fileOfPath(knownFolder(KnownFolder::userData));
    if (! base)
        return {ENOENT};
    const auto trash = base->getChildFile("Trash");
    const auto files = trash.getChildFile("files");
    const auto info = trash.getChildFile("info");
    if (! createFolders(files.getFullPathName().toStdString()) || ! createFolders(info.getFullPathName().toStdString()))
        return {errno != 0 ? errno : EACCES};

    const auto text = "[Trash Info]\nPath=" + escapedPath(item.getFullPathName()) +
                      "\nDeletionDate=" + juce::Time::getCurrentTime().formatted("%Y-%m-%dT%H:%M:%S").toStdString() +
                      "\n";
    for (int number = 1; number < 10000; ++number)
    {
        // "notes.txt" is tried first, then "notes 2.txt", "notes 3.txt" and so on.
        const auto name =
            number == 1 ? item.getFileName()
                        : item.getFileNameWithoutExtension() + " " + juce::String(number) + item.getFileExtension();
        const auto target = files.getChildFile(name);
        // An item can lie here without a record, so the record alone does not prove the name free.
        if (target.exists())
            continue;
        const auto record = info.getChildFile(name + ".trashinfo");
        int error = 0;
        const auto claim = claimRecord(record, text, error);
        if (claim == Claim::taken)
            continue;
        if (claim == Claim::failed)
            return {error};
        // Cleared so that an older error is not reported for a failed move.
        errno = 0;
        if (item.moveFileTo(target))
            return {};
        error = errno != 0 ? errno : EIO;
        // The item did not move, so its record must not stay behind.
        record.deleteFile();
        return {error};
    }
    return {EEXIST};
}
} // namespace halvek::platform
