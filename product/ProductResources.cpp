/*
 * Looks up data embedded in the program by original file name and turns it into preview readers,
 * factory presets and the user manual. Presets are found through an embedded index that names
 * their files. The manual goes from memory to a file on disk before the shell opens it, unless an
 * installed copy exists.
 */
#include "product/ProductResources.h"

#include "library/PresetFiles.h"
#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/KnownFolders.h"
#include "platform/Shell.h"
#include "sampler/AudioAssets.h"

#include <BinaryData.h>
#include <FactoryPresetData.h>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavu
{
namespace
{
const char* const manualFileName = "Tavu Drums - User Manual.pdf";

// The bytes of the named resource whose source file had this name, in table order.
PreviewSample resourceNamed(const char* fileName)
{
    // The two tables run in parallel: originalFilenames is searched for the real file name, and
    // the entry at the same index in namedResourceList is the key getNamedResource expects.
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        if (std::strcmp(BinaryData::originalFilenames[i], fileName) == 0)
        {
            int size = 0;
            if (const char* data = BinaryData::getNamedResource(BinaryData::namedResourceList[i], size))
                return {data, (std::size_t)size};
            return {};
        }
    return {};
}

juce::String presetText(const char* fileName)
{
    for (int i = 0; i < FactoryPresetData::namedResourceListSize; ++i)
        if (std::strcmp(FactoryPresetData::originalFilenames[i], fileName) == 0)
        {
            int size = 0;
            if (const char* data = FactoryPresetData::getNamedResource(FactoryPresetData::namedResourceList[i], size))
                return juce::String::fromUTF8(data, size);
        }
    return {};
}
} // namespace

PreviewSample findPreviewSample(const juce::String& kit, const juce::String& variant)
{
    return resourceNamed((kit + "." + variant + ".ogg").toRawUTF8());
}

std::unique_ptr<juce::AudioFormatReader> openPreview(const PreviewSample& sample)
{
    if (sample.data == nullptr || sample.size == 0)
        return nullptr;
    // The stream reads the sample's memory in place because of the false, so that memory must
    // outlive the reader. Embedded recordings last as long as the program.
    std::unique_ptr<juce::AudioFormatReader> reader(halvek::sampler::audioFormats().createReaderFor(
        std::make_unique<juce::MemoryInputStream>(sample.data, sample.size, false)));
    // Written as a negated range so that a sample rate that is not a number is rejected too; every
    // comparison with it is false.
    if (reader == nullptr || reader->numChannels < 1 || reader->lengthInSamples < 1 ||
        ! (reader->sampleRate >= 8000.0 && reader->sampleRate <= 384000.0))
        return nullptr;
    return reader;
}

halvek::platform::Opening openUserManual(halvek::platform::Shell::NotOpened told)
{
    const auto manual = resourceNamed(manualFileName);
    // openManual builds the file name from this product name, so it has to match manualFileName
    // for the embedded and the installed manual to share one name.
    return halvek::drums::openManual("Tavu Drums", manual.data, manual.size, std::move(told));
}

// Each index line holds kit, title and preset file name, separated by tabs. Lines with another
// number of fields, such as a blank one, and lines whose preset is missing or empty are skipped
// without an error.
std::vector<halvek::drums::DrumProduct::FactoryPreset> factoryPresets()
{
    std::vector<halvek::drums::DrumProduct::FactoryPreset> presets;
    for (const auto& line : juce::StringArray::fromLines(presetText("index.txt")))
    {
        juce::StringArray fields;
        fields.addTokens(line, "\t", "");
        if (fields.size() != 3)
            continue;
        const auto text = presetText(fields[2].toRawUTF8());
        if (text.isEmpty())
            continue;
        presets.push_back(
            {halvek::presetNameFromFileName(fields[0]), halvek::presetNameFromFileName(fields[1]), text.toStdString()});
    }
    return presets;
}
} // namespace tavu

namespace halvek
{
juce::File sharedDataFolder(const juce::String& name)
{
    const auto folder = platform::productFolder(platform::KnownFolder::userData, name.toStdString());
    return folder.empty() ? juce::File() : platform::fileOfPath(folder).value_or(juce::File());
}
} // namespace halvek

namespace halvek::drums
{
namespace
{
// Whether path is a regular file (never a link) holding exactly these bytes.
bool holdsExactly(const std::string& path, const void* bytes, std::size_t size)
{
    // O_NOFOLLOW makes opening a link fail, and O_NONBLOCK keeps the call from waiting for a
    // writer if the path is a named pipe.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info
    {
    };
    // Type and size are taken from the open descriptor, so they describe the very file read below.
    // Comparing the size first avoids reading a file that cannot match.
    bool same = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (std::uint64_t)info.st_size == size;
    if (same)
    {
        std::string stored(size, '\0');
        same = platform::readAt(fd, 0, stored.data(), size) && std::memcmp(stored.data(), bytes, size) == 0;
    }
    ::close(fd);
    return same;
}
} // namespace

// Tries the installed manual, then the copy in the temporary folder. Once a file is handed to the
// shell, told goes with it; the earlier exits call told themselves through notThere.
platform::Opening openManual(const juce::String& name, const void* bytes, std::size_t size,
                             platform::Shell::NotOpened told)
{
    auto& shell = platform::Shell::current();
    const auto fileName = name + " - User Manual.pdf";
    platform::Opening none;
    // The failure result names the bare file name until the path of the copy is known, then that
    // path.
    none.target = fileName;
    const auto shared = sharedDataFolder(name);
    if (shared != juce::File())
        if (const auto installed = shared.getChildFile(fileName); installed.existsAsFile())
            return shell.openFile(installed, std::move(told));
    // The manual there is none of is told as any opening that did not happen.
    const auto notThere = [&told](const platform::Opening& opening)
    {
        if (told)
            told(opening);
        return opening;
    };
    if (bytes == nullptr || size == 0)
        return notThere(none);

    const auto folder = platform::privateTemporaryFolder();
    if (folder.empty())
        return notThere(none);
    const auto copy = folder + "/" + platform::legalFolderName(fileName.toStdString());
    none.target = platform::fileOfPath(copy).value_or(juce::File()).getFullPathName();
    // The write runs only when the comparison fails, so opening the same manual again reuses the
    // file already there.
    if (! holdsExactly(copy, bytes, size) &&
        ! platform::writeFileAtomically(copy, std::string_view(static_cast<const char*>(bytes), size)))
        return notThere(none);
    return shell.openFile(platform::fileOfPath(copy).value_or(juce::File()), std::move(told));
}
} // namespace halvek::drums
