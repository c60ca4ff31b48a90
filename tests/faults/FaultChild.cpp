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
//   map-rename renames the map in effect (a user map) to the name
//   map-delete moves the map in effect (a user map) to the trash
//   routing   saves the current routing, its output set from the number, as the routing preset of that name
//   info      exports a machine info text ending in the number as "<name>.txt" in the saving folder
//   churn     for the number of seconds, adds a processor instance and saves a preset from it in turn; prints
//             "CHURN <saves> <failures>", a failure being a save's message or a notice of a write that failed
// With TAVU_FAULT_SWITCH set, the child makes that file right before the save, so that the shim's fault holds for
// the save alone and not for the start of the program.
// Prints "FILE <path>" of the file it writes, "NOTICE <id>\t<title>\t<text>" for each notice the processor raises,
// "RESULT <text>" (empty on success) and "DONE" at the end. The environment (HOME, XDG folders,
// HALVEK_DRUMS_APP_CONFIG) says where the files are.
#include "kithost/KitCacheFiles.h"
#include "platform/FileWriter.h"
#include "platform/Files.h"
#include "platform/KnownFolders.h"
#include "product/TavuProcessor.h"
#include "sampler/LoadCache.h"
#include "settings/MachineInfo.h"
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

// The fault holds from here on (see TAVU_FAULT_SWITCH).
void arm()
{
    if (const char* path = std::getenv("TAVU_FAULT_SWITCH"))
        juce::File(juce::String::fromUTF8(path)).replaceWithText("on");
}

int churn(int seconds)
{
    long saves = 0, failures = 0;
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    const auto me = juce::String(static_cast<int>(::getpid()));
    for (long i = 0; juce::Time::getMillisecondCounterHiRes() < end; ++i)
    {
        std::unique_ptr<juce::AudioProcessor> made(createPluginFilter());
        auto* processor = dynamic_cast<TavuProcessor*>(made.get());
        if (processor == nullptr)
            return 2;
        auto& centre = processor->messageCenter();
        centre.listener = [previous = centre.listener, &failures](const halvek::Notice& notice)
        {
            if (previous)
                previous(notice);
            if (notice.text.contains("Couldn't write") || notice.title.contains("not saved"))
            {
                ++failures;
                say("NOTICE " + notice.id + "\t" + notice.title + "\t" + notice.text);
            }
        };
        processor->pluginState().lane.set("lane " + juce::String(i));
        processor->pluginState().defaultHihatCC.set(static_cast<int>(i % 100));
        const auto result = processor->presetManager().saveAs("Churn " + me + " " + juce::String(i % 8), {});
        ++saves;
        if (result.isNotEmpty())
        {
            ++failures;
            say("FAILED " + result);
        }
    }
    say("CHURN " + juce::String(saves) + " " + juce::String(failures));
    say("RESULT");
    return 0;
}

int run(const std::string& what, const juce::String& value, int n)
{
    if (what == "churn")
        return churn(n);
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
        arm();
        say("RESULT " + processor->presetManager().saveAs(value, {}));
    }
    else if (what == "map")
    {
        auto& maps = processor->kitSurface().drumMaps();
        processor->pluginState().hihatCC.set(n);
        say("FILE " + maps.fileFor(value).getFullPathName());
        arm();
        say(juce::String("RESULT ") + (maps.saveUserMap(value) ? "" : "not saved"));
    }
    else if (what == "map-rename")
    {
        auto& maps = processor->kitSurface().drumMaps();
        say("FILE " + maps.fileFor(value).getFullPathName());
        arm();
        say(juce::String("RESULT ") + (maps.renameCurrent(value) ? "" : "not renamed"));
    }
    else if (what == "map-delete")
    {
        auto& maps = processor->kitSurface().drumMaps();
        say("FILE " + maps.fileFor(maps.currentName()).getFullPathName());
        arm();
        say(juce::String("RESULT ") + (maps.deleteCurrent() ? "" : "not deleted"));
    }
    else if (what == "routing")
    {
        auto& presets = processor->kitSurface().routingPresets;
        processor->pluginState().outputs.set("master.output=out:" + juce::String(n));
        const auto file = presets.fileFor(value);
        say("FILE " + file.getFullPathName());
        arm();
        say(juce::String("RESULT ") + (presets.save(file) ? "" : "not saved"));
    }
    else if (what == "info")
    {
        const auto folder = juce::File(juce::String::fromUTF8(halvek::platform::savingFolder().c_str()));
        const auto file = folder.getChildFile(value + ".txt");
        say("FILE " + file.getFullPathName());
        arm();
        say("RESULT " + halvek::writeMachineInfo(file, "Tavu Drums machine info\nrun " + juce::String(n) + "\n"));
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
        std::fprintf(stderr, "usage: tavu-fault-child "
                             "<config|preset|map|settings|cache|labels|list|map-kill|effect|map-rename|map-delete|"
                             "routing|info|churn> <name> <n>\n");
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
