// One save of the program, as the program makes it, in a process of its own: the fault suite runs it under the
// fault shim and reads what it prints. Usage: tavu-fault-child <config|preset|map|settings> <value>
//   config    sets an application setting (the default hi-hat controller) of the product processor to the value
//   preset    saves the product processor's current sound as the user preset of that name
//   map       saves the map in effect as the user map of that name
//   settings  stores the value as the standalone program's MIDI input mode and writes its settings file
//   list      prints the user presets ("PRESET <name>") and user maps ("MAP <name>") as the program lists them
//   cache     prunes the kit cache folder as the kit list does, then writes the load cache of the kit of that name
//             with one sample of the number's frames, as a kit load does
//   labels    exports the note labels for Pro Tools of the kit of that name (one label of the number's note)
//   map-kill  sets the hi-hat controller to the number, saves the user map of that name and is killed right after
//   effect    prints the map in effect of a new session: "EFFECT <name>\t<user|kit>\t<hi-hat controller>"
// Prints "FILE <path>" of the file it writes, "NOTICE <id>\t<title>\t<text>" for each notice the processor raises,
// "RESULT <text>" (empty on success) and "DONE" at the end. The environment (HOME, XDG folders,
// HALVEK_DRUMS_APP_CONFIG) says where the files are.
#include "kithost/KitCacheFiles.h"
#include "platform/FileWriter.h"
#include "platform/Files.h"
#include "product/TavuProcessor.h"
#include "sampler/LoadCache.h"
#include "skin/ProToolsNoteLabels.h"
#include "standalone/HalvekStandaloneApp.h"
#include "standalone/SettingsFile.h"
#include "state/AppConfigFile.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
void say(const juce::String& line)
{
    std::printf("%s\n", line.replace("\n", " ").toRawUTF8());
    std::fflush(stdout);
}

int run(const std::string& what, const juce::String& value, int n)
{
    if (what == "settings")
    {
        halvek::StandaloneSettingsFile settings(juce::HalvekStandaloneApp::settingsOptions(), -1);
        say("FILE " + settings.getFile().getFullPathName());
        settings.setValue("midiInputs", value);
        say("RESULT " + settings.writeNow());
        return 0;
    }

    std::unique_ptr<juce::AudioProcessor> made(createPluginFilter());
    auto* processor = dynamic_cast<TavuProcessor*>(made.get());
    if (processor == nullptr)
        return 2;
    auto& centre = processor->messageCenter();
    centre.listener = [previous = centre.listener](const halvek::Notice& notice)
    {
        if (previous)
            previous(notice);
        say("NOTICE " + notice.id + "\t" + notice.title + "\t" + notice.text);
    };

    if (what == "config")
    {
        auto& state = processor->pluginState();
        state.defaultHihatCC.set(n);
        auto* link = dynamic_cast<halvek::AppConfigFile*>(state.appConfigLink());
        if (link == nullptr)
            return 2;
        say("FILE " + link->getFile().getFullPathName());
        halvek::detail::FileWriter::instance().waitFor(link->getFile().getFullPathName());
        link->poll(); // where the processor hears of its file's write
        say("RESULT");
    }
    else if (what == "preset")
    {
        processor->pluginState().lane.set("lane " + juce::String(n));
        say("FILE " + processor->presetManager().presetSpec().userPresetFileFor(value, {}).getFullPathName());
        say("RESULT " + processor->presetManager().saveAs(value, {}));
    }
    else if (what == "map")
    {
        auto& maps = processor->kitSurface().drumMaps();
        processor->pluginState().hihatCC.set(n);
        say("FILE " + maps.fileFor(value).getFullPathName());
        say(juce::String("RESULT ") + (maps.saveUserMap(value) ? "" : "not saved"));
    }
    else if (what == "cache")
    {
        const auto folder = processor->kits().cacheFolder();
        const auto kit = "/kits/" + value.toStdString() + ".hkit";
        if (folder.empty() || ! halvek::platform::createFolders(folder))
            return 2;
        halvek::drums::pruneCacheFiles(folder, {kit});
        const auto path = folder + "/" + halvek::drums::loadCacheFileName(kit);
        say("FILE " + juce::String::fromUTF8(path.c_str()));
        halvek::drums::LoadCache cache(path);
        halvek::drums::LoadCache::Entry entry;
        entry.size = 1000;
        entry.frames = n;
        cache.put("/kits/samples/kick.wav", entry);
        say(juce::String("RESULT ") + (cache.save() ? "" : "not saved"));
    }
    else if (what == "labels")
    {
        const auto folder = halvek::drums::skin::proToolsNoteLabelsFolder();
        say("FILE " + folder.getChildFile(value + ".ptpreset").getFullPathName());
        juce::File written;
        const auto result =
            halvek::drums::skin::saveProToolsNoteLabels(folder, value, {}, {{n, "Kick " + juce::String(n)}}, written);
        say("RESULT " + result.getErrorMessage());
    }
    else if (what == "map-kill")
    {
        // Nothing that would run later (a destructor, a quit) can help: the process ends as the save returns.
        auto& maps = processor->kitSurface().drumMaps();
        maps.setHihatCC(n);
        say("FILE " + maps.fileFor(value).getFullPathName());
        if (! maps.saveUserMap(value))
            return 3;
        ::kill(::getpid(), SIGKILL);
    }
    else if (what == "effect")
    {
        auto& maps = processor->kitSurface().drumMaps();
        say("EFFECT " + maps.currentName() + "\t" + (maps.currentKind() ? "user" : "kit") + "\t" +
            juce::String(processor->pluginState().hihatCC.get()));
        say("RESULT");
    }
    else if (what == "list")
    {
        // What the program lists: the user presets and the user maps (each scan also clears what a cut-short save
        // left behind).
        for (const auto& preset : processor->presetManager().presetLibrary().list())
            if (preset.kind == halvek::PresetId::user)
                say("PRESET " + preset.name);
        for (const auto& name : processor->kitSurface().drumMaps().userMapFiles())
            say("MAP " + name);
        say("RESULT");
    }
    else
        return 2;
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf(
            stderr,
            "usage: tavu-fault-child <config|preset|map|settings|cache|labels|list|map-kill|effect> <name> <n>\n");
        return 2;
    }
    int code = 0;
    {
        juce::ScopedJuceInitialiser_GUI framework;
        code = run(argv[1], juce::String::fromUTF8(argv[2]), std::atoi(argv[3]));
    }
    say("DONE");
    return code;
}
