#include "mixer/RoutingPresets.h"

#include "platform/FileNames.h"
#include "platform/FileWriter.h"
#include "platform/Files.h"
#include "platform/Utf8.h"

#include <algorithm>

namespace halvek::drums
{
namespace
{
// A routing text is a few lines per bus; a file far larger is not one.
constexpr std::size_t maxPresetBytes = 1u << 20;
} // namespace

juce::File RoutingPresets::fileFor(const juce::String& name) const
{
    if (folder == juce::File() || name.isEmpty() || name == "." || name == ".." || name.containsAnyOf("/\\") ||
        name.containsChar(0) || ! platform::isListableName(name))
        return {};
    return juce::File(folder.getFullPathName() + "/" + name + extension); // a leading "~" means nothing here
}

juce::StringArray RoutingPresets::names() const
{
    juce::StringArray list;
    if (folder == juce::File() || ! folder.isDirectory())
        return list;
    for (const auto& file : platform::namedChildren(folder, platform::ChildKinds::files))
        if (file.getFileName().endsWith(extension))
            list.add(file.getFileNameWithoutExtension());
    std::sort(list.begin(), list.end(),
              [](const juce::String& a, const juce::String& b) { return a.compareNatural(b, false) < 0; });
    return list;
}

bool RoutingPresets::isCurrent(const juce::String& name) const
{
    if (! currentRouting)
        return false;
    const auto file = fileFor(name);
    const auto stored = platform::readTextFile(file, maxPresetBytes).value_or(juce::String());
    return stored.trim() == currentRouting().trim();
}

void RoutingPresets::load(const juce::String& name) const
{
    const auto file = fileFor(name);
    if (! applyRouting)
        return;
    if (const auto text = platform::readTextFile(file, maxPresetBytes))
        applyRouting(text->trim());
}

bool RoutingPresets::ensureFolder() const
{
    return folder != juce::File() && (folder.isDirectory() || folder.createDirectory().wasOk());
}

bool RoutingPresets::save(const juce::File& chosen) const
{
    if (chosen == juce::File() || ! currentRouting)
        return false;
    const auto target = chosen.withFileExtension(extension);
    // A file the listings could not read back would be saved and never shown.
    if (! platform::isListableName(target.getFullPathName()))
    {
        if (report)
            report("Routing preset not saved",
                   "Its name holds a character no file name can keep. Choose another name.");
        return false;
    }
    // The folder the user chose is scanned too: a save there cut short left its temporary file beside the target.
    platform::removeStaleTemporaries(target.getParentDirectory().getFullPathName().toStdString());
    // The writer makes the folder and says why it could not.
    const auto error = detail::FileWriter::writeFile(target, currentRouting());
    if (error.isEmpty())
        return true;
    if (report)
        report("Routing preset not saved", error + ". The preset's file was left as it was.");
    return false;
}

void RoutingPresets::removeLeftovers() const
{
    if (folder != juce::File())
        platform::removeStaleTemporaries(folder.getFullPathName().toStdString());
}

bool RoutingPresets::makeCurrentDefault() const
{
    if (! makeDefault || ! currentRouting)
        return false;
    makeDefault(currentRouting());
    return true;
}
} // namespace halvek::drums
