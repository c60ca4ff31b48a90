/*
 * Turns the outcome of a kit load, and later trouble with a kit that plays, into notices for the
 * user and lines for the diagnostics log. The notice builders fix the id, title and wording of one
 * case each, and several take their remedy sentence from repairText. reportKitLoaded and
 * reportKitFailed sit on top: the first picks notices from what the loaded kit lacks, the second
 * from the host's last report and, failing that, its last error. No state is kept between calls,
 * so the same input gives the same texts.
 */
#include "kithost/KitLoadResults.h"

#include "kithost/KitHost.h"
#include "kithost/KitLoad.h"
#include "platform/FileNames.h"
#include "platform/MessageCenter.h"

namespace halvek::drums
{
namespace
{
// The builders below all go through here, so their notices share kind 1 and differ in seenScope.
// They pass 2 when a load gave no kit, 1 when a kit or some of its sounds were not found or a
// variant failed, and 0 for trouble with a kit that had loaded.
Notice notice(const juce::String& id, const juce::String& title, const juce::String& text, int repeat)
{
    Notice n;
    n.kind = 1;
    n.id = id;
    n.title = title;
    n.text = text;
    n.seenScope = repeat;
    return n;
}
} // namespace

std::string describeMissingSample(const MissingSample& s)
{
    return s.piece + " / " + s.variant + " / " + s.articulation + " / " + s.alteration + " / vel " +
           std::to_string(s.velocityLow) + "-" + std::to_string(s.velocityHigh) + " / RR " +
           std::to_string(s.roundRobin) + " / " + s.microphone + ": " + s.reference;
}

std::string listWithMore(const std::vector<MissingSample>& samples, std::size_t limit)
{
    std::string text;
    // With 5 samples and a limit of 3, three records are written and the last line reads "... and
    // 2 more".
    const std::size_t shown = std::min(samples.size(), limit);
    for (std::size_t i = 0; i < shown; ++i)
    {
        // The break goes before each record but the first, so the text does not end in an empty
        // line.
        if (i > 0)
            text += '\n';
        text += describeMissingSample(samples[i]);
    }
    // The size test also keeps the unsigned subtraction from wrapping when there are fewer samples
    // than the limit.
    if (samples.size() > limit)
        text += "\n... and " + std::to_string(samples.size() - limit) + " more";
    return text;
}

juce::String repairText(const juce::String& kitName, const juce::String& managerName)
{
    // An empty name turns into "it", and the tail then shrinks to a full stop so the sentence does
    // not say "it" twice. No name and no manager gives "Install it again."; a kit "Oak" with a
    // manager "Shelf" gives "Download Oak again in Shelf to fix it."
    const juce::String who = kitName.isEmpty() ? juce::String("it") : kitName;
    const juce::String tail = kitName.isEmpty() ? "." : " to fix it.";
    if (managerName.isEmpty())
        return "Install " + who + " again" + tail;
    return "Download " + who + " again in " + managerName + tail;
}

Notice kitIncompleteNotice(const juce::String& kitName, const juce::String& managerName)
{
    return notice("kit-incomplete", "Some drums are missing", repairText(kitName, managerName), 1);
}

Notice kitMissingSamplesNotice(const juce::String& kitName, const juce::String& managerName)
{
    return notice("kit-missing-samples", "Some sounds are missing", repairText(kitName, managerName), 1);
}

Notice kitSamplesNotice(const juce::String& displayName)
{
    return notice("kit-samples", "Samples not found",
                  "The samples for " + displayName +
                      " are not in any sample folder. Use Settings > Sample folders > Locate samples.",
                  2);
}

Notice kitLoadNotice(const juce::String& managerName)
{
    // The kit name is left empty on purpose of the wording: the remedy then speaks of "it", the
    // kit named in the title.
    return notice("kit-load", "Couldn't load the kit", repairText({}, managerName), 2);
}

Notice kitPathNotice()
{
    return notice("kit-path", "Couldn't load the kit",
                  "Its folder or file name holds bytes that are not text. Rename it and load the kit again.", 2);
}

Notice kitMissingNotice(const juce::String& kitName)
{
    return notice("kit-missing", "Kit not found",
                  "\"" + kitName + "\" is not in your kit folders. It loads once it is back.", 1);
}

Notice kitUnreadableNotice(const juce::String& kitName, const juce::String& folder)
{
    return notice("kit-unreadable", "Can't read the kit's folder",
                  "\"" + kitName + "\" can no longer be read in " + folder +
                      ". What is loaded keeps playing. Give your user account the right to read this folder and its "
                      "files again (their permissions or their owner), and the kit plays in full.",
                  0);
}

Notice kitGoneNotice(const juce::String& kitName, const juce::String& folder, bool samplesOnly,
                     const juce::String& managerName)
{
    // A manager name decides first; samplesOnly changes the remedy only when there is none.
    const juce::String remedy = managerName.isNotEmpty()
                                    ? "Download " + kitName + " again in " + managerName + " to get it back."
                                    : juce::String(samplesOnly ? "Put them back or install the kit again."
                                                               : "Put it back, and it loads again.");
    if (samplesOnly)
        return notice("kit-samples-gone", "The kit's samples are gone",
                      "The samples of \"" + kitName + "\" are no longer in " + folder +
                          ". What is loaded keeps playing until the kit loads again. " + remedy,
                      0);
    return notice("kit-gone", "The kit is gone", "\"" + kitName + "\" is no longer in " + folder + ". " + remedy, 0);
}

Notice kitDamagedNotice(const juce::String& kitName, const juce::String& managerName)
{
    return notice("kit-damaged", "The kit's samples are damaged",
                  "Some samples of \"" + kitName + "\" can't be read any more. " + repairText(kitName, managerName), 0);
}

Notice kitShortOfMemoryNotice(const juce::String& pieceNames)
{
    return notice("kit-memory-pieces", "Not enough memory for the kit",
                  "These drums are missing sounds: " + pieceNames +
                      ". Close other programs or choose a smaller kit, then load it again.",
                  0);
}

Notice variantLoadNotice(const juce::String& key)
{
    // The key is part of the id, so failures of different keys are different notices: "snare"
    // gives "variant-load-snare".
    return notice("variant-load-" + key, "Couldn't load this " + key + " sound",
                  "Try another sound, or download the kit again.", 1);
}

// One kit can raise both notices, since missing sources and missing samples are tested separately.
// A kit without a model still reports its missing samples, under an empty name that repairText
// words as "it". The log may be an empty function, and calling one throws, so each use tests it
// first.
void reportKitLoaded(const LoadedKit& kit, const std::string& path, MessageCenter& notices, const LogLine& log,
                     const juce::String& managerName)
{
    const juce::String kitName = kit.model != nullptr ? platform::shownText(kit.model->name) : juce::String();
    if (kit.model != nullptr && ! kit.model->missingSources.empty())
    {
        std::string names;
        for (const auto& source : kit.model->missingSources)
            names += (names.empty() ? "" : ", ") + source;
        if (log)
            log("kit incomplete: " + names);
        notices.report(kitIncompleteNotice(kitName, managerName));
    }
    if (! kit.missingSamples.empty())
    {
        notices.report(kitMissingSamplesNotice(kitName, managerName));
        if (log)
            log("missing samples:\n" + listWithMore(kit.missingSamples, missingSamplesLogLimit));
    }
    // Written for incomplete kits too: the line says that a kit came out of the load, not that all
    // its sounds did.
    if (log)
        log("kit loaded: " + path);
}

// The causes are tested from the most specific to the least, and one notice at most is raised.
// Running out of memory is recognised by searching the error for the fixed text, because the kit's
// path stands in front of it.
void reportKitFailed(const KitHost& host, MessageCenter& notices, const LogLine& log, const juce::String& managerName)
{
    const auto report = host.lastReport();
    // A display name is set only when the sample store was not found. This case returns before the
    // log line, so it leaves a notice but no log entry.
    if (! report.displayName.empty())
    {
        notices.report(kitSamplesNotice(platform::shownText(report.displayName)));
        return;
    }
    if (log)
        log("kit not loaded: " + host.lastError());
    // Downloading again mends nothing when memory ran out.
    if (host.lastError().find(notEnoughMemoryText) != std::string::npos)
    {
        notices.report(notice("kit-memory", "Not enough memory for the kit",
                              "Close other programs or choose a smaller kit, then load it again.", 2));
        return;
    }
    notices.report(kitLoadNotice(managerName));
}
} // namespace halvek::drums
