/*
 * Gathers facts about the build, the plug-in and the computer, formats them as a plain-text report
 * and saves that report to a file. Collecting is kept apart from formatting: the record passes
 * between them, and formatting reads nothing but the record. Saving takes finished text, so it can
 * write whatever text the caller holds.
 */
#include "settings/MachineInfo.h"

#include "platform/FileWriter.h"
#include "platform/Files.h"
#include "settings/BuildInfo.h"
#include "settings/MachineInfoSource.h"

namespace halvek
{
juce::String infoLine(const juce::String& key, const juce::String& value)
{
    return key + ": " + value + "\n";
}

juce::String cpuFeatures()
{
    using Stats = juce::SystemStats;
    juce::StringArray names;
    if (Stats::hasNeon())
        names.add("NEON");
    // The x86 tests run from the newest set to the oldest and stop at the first hit, so a
    // processor with AVX2 is listed as AVX2 alone, without AVX or SSE. If nothing matches, the
    // text is empty and the report has no SIMD line.
    if (Stats::hasAVX512F())
        names.add("AVX-512");
    else if (Stats::hasAVX2())
        names.add("AVX2");
    else if (Stats::hasAVX())
        names.add("AVX");
    else if (Stats::hasSSE42())
        names.add("SSE4.2");
    else if (Stats::hasSSE2())
        names.add("SSE2");
    return names.joinIntoString(", ");
}

MachineInfo collectMachineInfo(juce::AudioProcessor* processor, const BuildInfo& build)
{
    using Stats = juce::SystemStats;
    MachineInfo info;
    info.productName = build.productName;
    info.version = build.version;
    info.buildType = build.buildType;
    info.commit = build.commit;
    info.buildDate = build.buildDate;
    info.modified = build.modified;
    // A null processor is allowed: the cast then yields null too, and the product text, format and
    // host are not filled in. The same cast skips a processor that doesn't implement
    // MachineInfoSource.
    if (auto* source = dynamic_cast<MachineInfoSource*>(processor))
        info.productText = source->machineInfo();
    if (processor != nullptr)
    {
        info.format = juce::AudioProcessor::getWrapperTypeDescription(processor->wrapperType);
        // The standalone program has no plug-in host to describe, so the report gets no Host line
        // there.
        if (processor->wrapperType != juce::AudioProcessor::wrapperType_Standalone)
            info.host = juce::PluginHostType().getHostDescription();
    }
    info.operatingSystem = Stats::getOperatingSystemName();
    info.device = Stats::getDeviceDescription();
    info.cpuModel = Stats::getCpuModel();
    info.cpuVendor = Stats::getCpuVendor();
    info.simd = cpuFeatures();
    info.physicalCores = Stats::getNumPhysicalCpus();
    info.logicalCores = Stats::getNumCpus();
    info.cpuSpeedMHz = Stats::getCpuSpeedInMegahertz();
    info.memoryMB = Stats::getMemorySizeInMegabytes();
    info.frameworkVersion = Stats::getJUCEVersion();
    // Local time with seconds on a 12-hour clock, unlike the build date, which is in UTC.
    info.generated = juce::Time::getCurrentTime().toString(true, true, true, false);
    return info;
}

juce::String formatMachineInfo(const MachineInfo& info)
{
    juce::String text;
    text << info.productName << " " << info.version << " (" << info.buildType << ")\n";
    // The star marks a build from a modified tree: commit "ab12" is then shown as "ab12*", as the
    // revision alone doesn't describe the source.
    text << infoLine("Commit", info.commit + (info.modified ? "*" : ""));
    text << infoLine("Built", info.buildDate);
    text << infoLine("Generated", info.generated);
    text << "\n[Plugin]\n";
    if (info.format.isNotEmpty())
        text << infoLine("Format", info.format);
    if (info.host.isNotEmpty())
        text << infoLine("Host", info.host);
    text << "\n[System]\n";
    text << infoLine("OS", info.operatingSystem);
    text << infoLine("Device", info.device);
    text << infoLine("CPU", withDetail(info.cpuModel, info.cpuVendor));
    text << infoLine("Cores", juce::String(info.physicalCores) + " physical / " + juce::String(info.logicalCores) +
                                  " logical @ " + juce::String(info.cpuSpeedMHz) + " MHz");
    if (info.simd.isNotEmpty())
        text << infoLine("SIMD", info.simd);
    text << infoLine("Memory", juce::String(info.memoryMB) + " MB");
    text << infoLine("JUCE", info.frameworkVersion);
    if (info.productText.isNotEmpty())
    {
        text << "\n" << info.productText;
        // The product's text is taken as it comes; this only makes sure that the report ends with
        // a line break.
        if (! info.productText.endsWithChar('\n'))
            text << "\n";
    }
    return text;
}

juce::String machineInfoText(juce::AudioProcessor* processor)
{
    return formatMachineInfo(collectMachineInfo(processor, BuildInfo::current()));
}

juce::String writeMachineInfo(const juce::File& file, const juce::String& text)
{
    // An empty result means success, so each failure has to return some text. An unset file is
    // turned away before its folder is scanned or anything is written.
    if (file == juce::File())
        return "No file was chosen";
    const auto path = file.getFullPathName();
    // An export there cut short (a kill) left its temporary file beside the target; no other scan visits the
    // folders the user picks.
    platform::removeStaleTemporaries(file.getParentDirectory().getFullPathName().toStdString());
    // Line ends are first reduced to "\n" and then expanded. Without the first step, an existing
    // "\r\n" would become "\r\r\n"; with it, "a\r\nb\n" becomes "a\r\nb\r\n".
    const auto crlf = text.replace("\r\n", "\n").replace("\n", "\r\n");
    const auto result = platform::writeFileAtomically(path.toStdString(), crlf.toStdString());
    return result ? juce::String() : detail::FileWriter::writeFailedText(path, result.error);
}
} // namespace halvek
