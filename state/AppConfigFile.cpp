#include "state/AppConfigFile.h"

#include "platform/FileTimes.h"
#include "platform/KnownFolders.h"
#include "platform/TreeIO.h"
#include "platform/XmlGuard.h"

#include <cstdlib>

namespace halvek
{
namespace
{
using StateLock = std::lock_guard<std::recursive_mutex>;
}

AppConfigFile::AppConfigFile(State& s, const juce::File& f, int pollHz) : state(s), file(f), path(f.getFullPathName())
{
    reload();
    if (pollHz > 0 && path.isNotEmpty())
    {
        detail::FileWriter::instance().watch(path);
        startTimer(1000 / pollHz);
    }
}

AppConfigFile::~AppConfigFile()
{
    stopTimer();
    if (path.isNotEmpty())
        detail::FileWriter::instance().waitFor(path);
}

juce::int64 AppConfigFile::modificationTime() const
{
    return platform::modificationTimeMs(path.toStdString());
}

void AppConfigFile::reload()
{
    const StateLock hold(state.lock());
    if (path.isEmpty())
        return;
    detail::FileWriter::instance().waitFor(path);
    if (! file.existsAsFile())
        return;
    const auto read = platform::readXmlFile(file);
    if (read.xml != nullptr)
    {
        const auto tree = juce::ValueTree::fromXml(*read.xml);
        if (tree.isValid())
            state.appConfigTree().copyPropertiesAndChildrenFrom(tree, nullptr);
    }
    else if (state.onError)
        state.onError(read.error); // the settings stay as they were
    // Also after a damaged file: it has been looked at, and the fields are
    // refreshed either way.
    lastLoadedTime = modificationTime();
    state.notifyAppConfigListeners();
}

void AppConfigFile::beforeWrite()
{
    const StateLock hold(state.lock());
    if (path.isEmpty())
        return;
    detail::FileWriter::instance().waitFor(path);
    const auto time = modificationTime();
    if (time != 0 && time != lastLoadedTime && time != status->time.load())
        reload();
}

void AppConfigFile::save()
{
    const StateLock hold(state.lock());
    if (path.isEmpty())
        return;
    takeWriteError();
    const auto xml = platform::createXmlClassic(state.appConfigTree());
    if (xml == nullptr)
    {
        if (state.onError)
            state.onError(detail::FileWriter::writeFailedText(path));
        return;
    }
    detail::FileWriter::instance().queue(path, xml->toString(), status);
}

void AppConfigFile::takeWriteError()
{
    const auto error = status->takeError();
    if (error.isNotEmpty() && state.onError)
        state.onError(error);
}

void AppConfigFile::poll()
{
    takeWriteError();
    const auto time = detail::FileWriter::instance().watch(path);
    {
        const StateLock hold(state.lock());
        if (time == 0 || time == lastLoadedTime || time == status->time.load())
            return;
        reload();
    }
    if (state.onAppConfigReloaded)
        state.onAppConfigReloaded();
}

void setAppConfigFile(State& state, const juce::File& file, int pollHz)
{
    // The old link goes first, so that its pending write is finished before
    // the new one reads.
    state.setAppConfigLink(nullptr);
    if (file.getFullPathName().isNotEmpty())
        state.setAppConfigLink(std::make_unique<AppConfigFile>(state, file, pollHz));
}

namespace drums
{
juce::File defaultAppConfigFile(const juce::String& productName)
{
    const auto base = platform::knownFolder(platform::KnownFolder::applicationData);
    if (base.empty())
        return {};
    const juce::File current(
        juce::String(platform::productFolder(platform::KnownFolder::applicationData, productName.toStdString())) +
        "/config.xml");
    const auto maker = juce::File(juce::String(base)).getChildFile("Halvek");
    const auto earlier = maker.getChildFile(productName).getChildFile("config.xml");

    // The earlier spelling is only trusted inside the maker's folder.
    if (productName.isNotEmpty() && earlier != current && earlier.isAChildOf(maker) && earlier.existsAsFile() &&
        (! current.exists() || earlier.getLastModificationTime() > current.getLastModificationTime()))
    {
        current.getParentDirectory().createDirectory();
        if (earlier.copyFileTo(current))
            earlier.deleteFile();
    }
    return current;
}

juce::File appConfigFile(const juce::String& productName)
{
    const char* chosen = std::getenv("HALVEK_DRUMS_APP_CONFIG");
    if (chosen != nullptr && *chosen != '\0')
        return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(chosen));
    return defaultAppConfigFile(productName);
}
} // namespace drums
} // namespace halvek
