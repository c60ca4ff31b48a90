#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace halvek
{
// The standalone program's settings file ("Tavu Drums.settings"): the framework's properties file, read by the
// framework, but written through the checked writer: a temporary file beside it that is never named like the
// settings, flushed and renamed over the file only when all of it was written, so a full disk or a folder without
// write access keeps the old file byte for byte and says why. The file is written in the framework's XML form
// `delayMs` after the last change, when asked, and when the object goes.
// Thread contract: message thread.
class StandaloneSettingsFile final : public juce::PropertiesFile
{
public:
    explicit StandaloneSettingsFile(const juce::PropertiesFile::Options& options, int delayMs = 3000);
    ~StandaloneSettingsFile() override;

    StandaloneSettingsFile(const StandaloneSettingsFile&) = delete;
    StandaloneSettingsFile& operator=(const StandaloneSettingsFile&) = delete;

    // Writes the file now when it has changes not yet written: empty on success or with nothing to write, else
    // the failure text ("Couldn't write <path> (the disk is full)", "... (no write access?)").
    juce::String writeNow();

    // Hears each failed write that nobody asked for (the one after a change, the last one as the object goes) with
    // its text; the changes stay to be written at the next try.
    std::function<void(const juce::String& failure)> onWriteFailed;
    // Hears each write that reached the file.
    std::function<void()> onWritten;

    // The settings as the framework's XML form writes them.
    juce::String xmlText();

private:
    void propertyChanged() override;

    struct Delay;
    std::unique_ptr<Delay> delay;
    const int delayMs;
};
} // namespace halvek
