// The program's own write-then-read round trip: a text the program may hold (a kit path, a folder, a device's
// name) written by the writers of the configuration file, user presets, sessions and the standalone settings, and
// read back by their guarded readers. Any text that does not come back as it went in stops the run.
#include "FuzzInput.h"
#include "library/PresetSpec.h"
#include "platform/TreeIO.h"
#include "platform/Utf8.h"
#include "platform/XmlGuard.h"
#include "standalone/SettingsFile.h"
#include "standalone/SettingsFileCheck.h"
#include "state/PluginState.h"

#include <cstdio>
#include <cstdlib>

using namespace halvek;

namespace
{
void mustEqual(const char* where, const juce::String& read, const juce::String& written)
{
    if (read == written)
        return;
    std::fprintf(stderr, "%s: wrote \"%s\", read \"%s\"\n", where, written.toRawUTF8(), read.toRawUTF8());
    std::abort();
}

void mustRead(const char* where, bool read, const juce::String& why)
{
    if (read)
        return;
    std::fprintf(stderr, "%s: what the program wrote was refused: %s\n", where, why.toRawUTF8());
    std::abort();
}

// Valid UTF-8 is taken as it is, lone surrogates in their three bytes among it (the framework's strings hold them
// as a host or a device names them); other bytes each stand for the character of their value, so that every input
// is a text the program can hold. Zero ends the framework's strings and is left out.
juce::String textOf(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const auto checked = fuzz::checkedText(bytes))
        return *checked;
    if (size < (std::size_t)INT32_MAX && platform::isWrittenUtf8(bytes))
        return juce::String::fromUTF8(bytes.data(), (int)size);
    juce::String text;
    for (const auto byte : bytes)
        if (byte != '\0')
            text += juce::String::charToString((juce::juce_wchar)(unsigned char)byte);
    return text;
}

PresetSpec presetSpec()
{
    PresetSpec spec;
    spec.productFolder = "Tavu Drums";
    spec.presetTag = "TAVU_DRUMS";
    spec.presetExtension = ".tdpreset";
    return spec;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto* messages = juce::MessageManager::getInstance();
    (void)messages;
    const auto text = textOf(data, size);
    drums::PluginState state("TAVU_DRUMS");
    state.lastKit.set(text);
    state.kitPath.set(text);
    state.kitName.set(text);

    // The configuration, as the configuration file writes and reads it.
    {
        const auto xml = platform::createXmlClassic(state.appConfigTree());
        const auto read = platform::readXml(xml->toString().toStdString());
        mustRead("config", read.xml != nullptr, read.error);
        const auto tree = juce::ValueTree::fromXml(*read.xml);
        mustEqual("config lastKit", tree["lastKit"].toString(), text);
    }

    // A user preset, written to a file and read back into a state.
    {
        const auto spec = presetSpec();
        const juce::File file(juce::String(fuzz::scratchFile("Round Trip.tdpreset", {})));
        const auto written = spec.writePresetFile(file, state.writePreset(), {});
        mustRead("preset write", written.isEmpty(), written);
        const auto read = spec.readPresetFile(file);
        mustRead("preset", read.status == 0, read.error);
        drums::PluginState loaded("TAVU_DRUMS");
        mustRead("preset body", loaded.readPreset(read.body), loaded.lastReadRefusal());
        mustEqual("preset kitPath", loaded.kitPath.get(), text);
        mustEqual("preset kitName", loaded.kitName.get(), text);
    }

    // A session, as a host saves and restores it.
    {
        juce::MemoryBlock session;
        state.writeSession(session);
        drums::PluginState restored("TAVU_DRUMS");
        mustRead("session", restored.readSession(session.getData(), (int)session.getSize()),
                 restored.lastReadRefusal());
        mustEqual("session kitPath", restored.kitPath.get(), text);
        mustEqual("session kitName", restored.kitName.get(), text);
    }

    // The standalone settings: a path the program remembers and a device set-up naming the device. The program
    // stores only paths as plain values; a path starts with '/'.
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "Tavu Drums";
        options.filenameSuffix = ".settings";
        options.folderName = juce::String(fuzz::scratchFolder().string());
        const auto file = options.getDefaultFile();
        file.deleteFile();
        const auto path = "/" + text;
        juce::XmlElement setup("DEVICESETUP");
        setup.setAttribute("audioOutputDeviceName", text);
        {
            StandaloneSettingsFile settings(options, -1);
            settings.setValue("lastStateFile", path);
            settings.setValue("audioSetup", &setup);
            const auto failure = settings.writeNow();
            mustRead("settings write", failure.isEmpty(), failure);
        }
        const auto refusal = settingsFileRefusal(file);
        mustRead("settings", refusal.isEmpty(), refusal);
        StandaloneSettingsFile next(options, -1);
        mustEqual("settings lastStateFile", next.getValue("lastStateFile"), path);
        const auto readSetup = next.getXmlValue("audioSetup");
        mustRead("settings audioSetup", readSetup != nullptr, "no element");
        mustEqual("settings device", readSetup->getStringAttribute("audioOutputDeviceName"), text);
    }
    fuzz::report("read back");
    return 0;
}
