#include "standalone/SettingsFile.h"

#include "platform/FileWriter.h"
#include "platform/Files.h"
#include "platform/XmlGuard.h"

namespace halvek
{
namespace
{
// The framework never writes this file itself: every write goes through writeNow.
juce::PropertiesFile::Options readOnlyForTheFramework(juce::PropertiesFile::Options options)
{
    options.doNotSave = true;
    options.millisecondsBeforeSaving = -1;
    return options;
}

// A value the framework stores as an element: after white space it starts with '<' and the guarded reader takes it.
std::unique_ptr<juce::XmlElement> valueAsXml(const juce::String& value)
{
    auto p = value.getCharPointer();
    while (! p.isEmpty() && juce::CharacterFunctions::isWhitespace(*p))
        ++p;
    if (*p != '<')
        return nullptr;
    return platform::readXml(value.toStdString()).xml;
}
} // namespace

struct StandaloneSettingsFile::Delay final : juce::Timer
{
    explicit Delay(StandaloneSettingsFile& f) : file(f) {}
    void timerCallback() override
    {
        stopTimer();
        if (const auto failure = file.writeNow(); failure.isNotEmpty() && file.onWriteFailed)
            file.onWriteFailed(failure);
    }
    StandaloneSettingsFile& file;
};

StandaloneSettingsFile::StandaloneSettingsFile(const juce::PropertiesFile::Options& fileOptions, int writeDelayMs)
    : juce::PropertiesFile(readOnlyForTheFramework(fileOptions)), delay(std::make_unique<Delay>(*this)),
      delayMs(writeDelayMs)
{
    // A write cut short by a crash left its temporary file: it goes now.
    platform::removeStaleTemporaries(getFile().getParentDirectory().getFullPathName().toStdString());
}

StandaloneSettingsFile::~StandaloneSettingsFile()
{
    delay->stopTimer();
    if (const auto failure = writeNow(); failure.isNotEmpty() && onWriteFailed)
        onWriteFailed(failure);
    // Nothing left for the framework's own save, which would not write anyway.
    setNeedsToBeSaved(false);
}

void StandaloneSettingsFile::propertyChanged()
{
    sendChangeMessage();
    setNeedsToBeSaved(true);
    if (delayMs > 0)
        delay->startTimer(delayMs);
    else if (delayMs == 0)
        delay->timerCallback();
}

juce::String StandaloneSettingsFile::xmlText()
{
    juce::XmlElement doc("PROPERTIES");
    const juce::ScopedLock hold(getLock());
    const auto& props = getAllProperties();
    for (int i = 0; i < props.size(); ++i)
    {
        auto* e = doc.createNewChildElement("VALUE");
        e->setAttribute("name", props.getAllKeys()[i]);
        if (auto child = valueAsXml(props.getAllValues()[i]))
            e->addChildElement(child.release());
        else
            e->setAttribute("val", props.getAllValues()[i]);
    }
    return doc.toString();
}

juce::String StandaloneSettingsFile::writeNow()
{
    delay->stopTimer();
    if (! needsToBeSaved() || getFile() == juce::File() || getFile().isDirectory())
        return {};
    const auto error = detail::FileWriter::writeFile(getFile(), xmlText());
    if (error.isEmpty())
    {
        setNeedsToBeSaved(false);
        if (onWritten)
            onWritten();
    }
    return error;
}
} // namespace halvek
