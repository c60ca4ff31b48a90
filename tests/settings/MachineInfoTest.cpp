// The machine information for support: the build facts, the report's lines for a record and for real
// processors of each kind, and the file it is saved as.
#include "settings/MachineInfo.h"
#include "settings/BuildInfo.h"
#include "settings/MachineInfoSource.h"
#include "state/ParameterStore.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <regex>

namespace halvek::test
{
namespace
{
// The least processor there is, made as the given wrapper makes it.
class BareProcessor : public ParameterStore
{
public:
    // The framework's processor constructor picks up its wrapper type from this static setting, so
    // it has to be set just before construction. It is put back to undefined afterwards so that
    // processors made later don't inherit it.
    static std::unique_ptr<BareProcessor> make(juce::AudioProcessor::WrapperType wrapper)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin(wrapper);
        auto made = std::make_unique<BareProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        return made;
    }

    const juce::String getName() const override { return "Bare"; }
    bool acceptsMidi() const override { return true; }
};

// A processor with a report of its own.
class ReportingProcessor : public BareProcessor, public MachineInfoSource
{
public:
    juce::String machineInfo() override { return report; }
    // Has no line end of its own, so the test can tell that the report text adds one.
    juce::String report = "[Kits]\nall there";
};

// Fixed values in place of the machine's own, so the report can be compared character by character
// on any computer. The product's text is left unset.
MachineInfo sampleRecord()
{
    MachineInfo info;
    info.productName = "Tavu Drums";
    info.version = "1.1.1";
    info.buildType = "Release";
    info.commit = "0123abcd";
    // Puts the star after the commit in the report.
    info.modified = true;
    info.buildDate = "2026-12-18 10:20:30";
    info.generated = "18 Dec 2026 11:05:07am";
    info.format = "VST3";
    info.host = "Some Host";
    info.operatingSystem = "Linux";
    info.device = "Desktop";
    info.cpuModel = "Fast CPU";
    info.cpuVendor = "GenuineIntel";
    info.simd = "AVX2";
    info.physicalCores = 8;
    info.logicalCores = 16;
    info.cpuSpeedMHz = 3600;
    info.memoryMB = 32000;
    // The value already begins with "JUCE", which is why the expected line reads "JUCE: JUCE
    // v7.0.5".
    info.frameworkVersion = "JUCE v7.0.5";
    return info;
}

TEST(MachineInfo, ARecordBecomesTheReportLineByLine)
{
    // Each section heading has an empty line before it. This text comes from the sample record
    // alone and doesn't depend on the build's own version.
    const juce::String head = "Tavu Drums 1.1.1 (Release)\n"
                              "Commit: 0123abcd*\n"
                              "Built: 2026-12-18 10:20:30\n"
                              "Generated: 18 Dec 2026 11:05:07am\n"
                              "\n[Plugin]\n"
                              "Format: VST3\n"
                              "Host: Some Host\n"
                              "\n[System]\n"
                              "OS: Linux\n"
                              "Device: Desktop\n"
                              "CPU: Fast CPU (GenuineIntel)\n"
                              "Cores: 8 physical / 16 logical @ 3600 MHz\n"
                              "SIMD: AVX2\n"
                              "Memory: 32000 MB\n"
                              "JUCE: JUCE v7.0.5\n";
    auto info = sampleRecord();
    EXPECT_EQ(formatMachineInfo(info), head);

    // The product's report follows after an empty line and always ends its last line.
    for (const juce::String report : {"[Kits]\nsome kit", "[Kits]\nsome kit\n"})
    {
        // Only the product's text changes between the rounds. With or without a line end of its
        // own, the result must end in exactly one.
        info.productText = report;
        EXPECT_EQ(formatMachineInfo(info), head + "\n[Kits]\nsome kit\n") << report;
    }

    // Empty format, host and SIMD leave their lines out; an unmodified tree has no mark; no CPU vendor, no brackets.
    info = sampleRecord();
    info.modified = false;
    info.format = info.host = info.simd = info.cpuVendor = "";
    const auto text = formatMachineInfo(info);
    EXPECT_TRUE(text.contains("Commit: 0123abcd\n"));
    // With format and host both gone, the plugin heading still stands, directly followed by the
    // empty line and the next section.
    EXPECT_TRUE(text.contains("\n[Plugin]\n\n[System]\n"));
    EXPECT_TRUE(text.contains("CPU: Fast CPU\n"));
    EXPECT_FALSE(text.contains("SIMD"));
}

TEST(MachineInfo, EachProcessorKindReportsItsFormatAndHost)
{
    struct Case
    {
        juce::AudioProcessor::WrapperType wrapper;
        const char* formatLine; // empty: none
        // A standalone program runs in no host, so its report must not have the line.
        bool hostLine;
    };
    for (const auto& c : {Case{juce::AudioProcessor::wrapperType_Standalone, "Format: Standalone\n", false},
                          Case{juce::AudioProcessor::wrapperType_VST3, "Format: VST3\n", true}})
    {
        // The kind is fixed when the processor is constructed, so each case needs a new one.
        const auto processor = BareProcessor::make(c.wrapper);
        const auto text = machineInfoText(processor.get());
        // Name, version and build type come from the build's own facts here, so this line changes
        // with the product's version, as do the expectations on BuildInfo below.
        EXPECT_TRUE(text.startsWith("Tavu Drums 1.1.1 (Release)\n")) << text;
        EXPECT_TRUE(text.contains(c.formatLine)) << text;
        // The leading line break makes the search match only at the start of a line.
        EXPECT_EQ(text.contains("\nHost: "), c.hostLine) << text;
        // Without a report of its own the text ends with the framework's line.
        EXPECT_TRUE(text.fromLastOccurrenceOf("\n[System]\n", false, false)
                        .upToLastOccurrenceOf("\n", false, false)
                        .fromLastOccurrenceOf("\n", false, false)
                        .startsWith("JUCE: JUCE v"))
            << text;
    }

    // Without a processor the report still has all its sections and the facts of build and system;
    // just the format, which only a processor can tell, is left out.
    const auto none = machineInfoText(nullptr);
    for (const char* line : {"\nCommit: ", "\nBuilt: ", "\nGenerated: ", "\n[Plugin]\n", "\n[System]\n",
                             "\nOS: ", "\nCPU: ", "\nCores: ", "\nMemory: ", "\nJUCE: "})
        EXPECT_TRUE(none.contains(line)) << line;
    EXPECT_FALSE(none.contains("Format: "));

    ReportingProcessor reporting;
    // The two line breaks in front are the end of the framework's line and the empty line that
    // sets off the product's report.
    EXPECT_TRUE(machineInfoText(&reporting).endsWith("\n\n[Kits]\nall there\n"));
}

TEST(MachineInfo, TheTimeIsWrittenAsTheFrameworkWritesItOnATwelveHourClock)
{
    // The time doesn't depend on a processor, so none is passed.
    const auto generated = collectMachineInfo(nullptr, BuildInfo::current()).generated;
    // "18 Dec 2026 9:05:07pm"
    const auto pattern = juce::String("^[0-9]{1,2} [A-Z][a-z]{2} [0-9]{4} [0-9]{1,2}:[0-9]{2}:[0-9]{2}(am|pm)$");
    EXPECT_TRUE(std::regex_match(generated.toStdString(), std::regex(pattern.toStdString()))) << generated;
}

TEST(MachineInfo, HelpersAndTheProcessorsFeatures)
{
    EXPECT_EQ(infoLine("OS", "Linux"), "OS: Linux\n");
    // An empty detail must leave out the brackets as well, not produce "1.1.1 ()".
    EXPECT_EQ(withDetail("1.1.1", ""), "1.1.1");
    EXPECT_EQ(withDetail("1.1.1", "412"), "1.1.1 (412)");

#if JUCE_INTEL
    // An x86 processor names exactly its widest set.
    EXPECT_TRUE(juce::StringArray({"AVX-512", "AVX2", "AVX", "SSE4.2", "SSE2"}).contains(cpuFeatures()))
        << cpuFeatures();
#else
    // Other processors report either NEON or nothing at all, and an empty text leaves the SIMD
    // line out of the report.
    EXPECT_EQ(cpuFeatures(), juce::SystemStats::hasNeon() ? "NEON" : "");
#endif
}

TEST(BuildInfo, TheBuildSuppliesItsFacts)
{
    const auto& build = BuildInfo::current();
    // Compares addresses: each call must return the same object, not an equal copy.
    EXPECT_EQ(&build, &BuildInfo::current());
    EXPECT_EQ(build.productName, "Tavu Drums");
    EXPECT_EQ(build.version, "1.1.1");
    EXPECT_EQ(build.buildType, "Release");
    EXPECT_TRUE(build.website.startsWith("https://"));
    EXPECT_FALSE(build.commit.isEmpty()); // the revision, or "unknown" outside a checkout
    EXPECT_TRUE(std::regex_match(build.buildDate.toStdString(),
                                 std::regex("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$")))
        << build.buildDate;
    // An empty string passes too, so a build without a number is accepted.
    EXPECT_TRUE(build.buildNumber.containsOnly("0123456789"));

    struct Case
    {
        const char* number;
        const char* text;
    };
    for (const auto& c : {Case{"", "1.1.1"}, Case{"412", "1.1.1 (412)"}})
    {
        // Works on a copy, since the shared facts must keep their values for the other tests.
        auto info = build;
        info.buildNumber = c.number;
        EXPECT_EQ(info.versionText(), c.text);
    }
}

TEST(MachineInfo, TheFileHasCrLfLineEndsAndNoByteOrderMark)
{
    TempDir dir;
    const juce::File file(dir.file("info.txt"));
    // The text mixes both kinds of line end. A lone line feed gains a carriage return,
    // "already\r\n" must not end up with two, and the last line stays without an end. An empty
    // result means success.
    ASSERT_EQ(writeMachineInfo(file, juce::String::fromUTF8("Tavu Drums\n\xc3\xa4\nalready\r\nlast")), "");
    juce::MemoryBlock bytes;
    // Reads the raw bytes, so the line ends are compared just as they are on disk.
    ASSERT_TRUE(file.loadFileAsData(bytes));
    EXPECT_EQ(bytes.toString(), juce::String::fromUTF8("Tavu Drums\r\n\xc3\xa4\r\nalready\r\nlast"));
    // 0xef is the first byte of a UTF-8 byte order mark. The cast matters because char may be
    // signed, and the byte would then compare as -17 and never equal 0xef.
    EXPECT_NE((unsigned char)bytes[0], 0xef);

    // A write that fails leaves nothing and says where and why.
    const juce::File nowhere(dir.file("no/such/folder/info.txt"));
    EXPECT_EQ(writeMachineInfo(nowhere, "x"),
              "Couldn't write " + nowhere.getFullPathName() + " (" + juce::String(std::strerror(ENOENT)) + ")");
    EXPECT_FALSE(nowhere.exists());
    // A default File has an empty path. Only the fact that an error comes back is checked, not its
    // wording.
    EXPECT_NE(writeMachineInfo(juce::File(), "x"), "");
}
} // namespace
} // namespace halvek::test
