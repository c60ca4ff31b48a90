#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace halvek
{
struct BuildInfo;

// What a support request needs to know about the program and the computer it runs on.
struct MachineInfo
{
    juce::String productName, version, buildType, commit, buildDate;
    bool modified = false;
    juce::String format;          // the plug-in format, for example "VST3"; empty without a processor
    juce::String host;            // the host application; empty in the standalone program
    juce::String operatingSystem; // for example "Linux"
    juce::String device;
    juce::String cpuModel, cpuVendor, simd;
    int physicalCores = 0, logicalCores = 0, cpuSpeedMHz = 0, memoryMB = 0;
    juce::String frameworkVersion; // for example "JUCE v7.0.5"
    juce::String generated;        // local time, "18 Dec 2026 9:05:07pm"
    juce::String productText;      // the processor's own report (MachineInfoSource)
};

// The record for a processor (may be none) with this build's facts and this computer's, at this moment.
// Message thread: the processor's report is asked for on the calling thread.
MachineInfo collectMachineInfo(juce::AudioProcessor* processor, const BuildInfo& build);
// The report as text, lines ending in line feeds.
juce::String formatMachineInfo(const MachineInfo& info);
// The report of collectMachineInfo with the current build's facts.
juce::String machineInfoText(juce::AudioProcessor* processor);

// key + ": " + value + line feed.
juce::String infoLine(const juce::String& key, const juce::String& value);
// "NEON" on Arm; on x86 the widest of "AVX-512", "AVX2", "AVX", "SSE4.2" and "SSE2" the processor has.
juce::String cpuFeatures();

// The report as a file a support desk can read anywhere: every line ending written as CR LF, UTF-8 without a
// byte-order mark, the file replaced through the checked writer. Empty when it was written, else what went wrong
// ("Couldn't write <path> (<reason>)"), the old file kept as it was.
juce::String writeMachineInfo(const juce::File& file, const juce::String& text);
} // namespace halvek
