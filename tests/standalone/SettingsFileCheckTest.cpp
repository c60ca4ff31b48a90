// The standalone settings file checked before the framework's properties file reads it.
#include "standalone/SettingsFileCheck.h"

#include "standalone/HalvekStandaloneApp.h"
#include "standalone/SettingsFile.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace halvek::test
{
namespace
{
std::string nested(int levels)
{
    std::string text = "<PROPERTIES>";
    for (int i = 0; i < levels; ++i)
        text += "<e>";
    return text;
}

// What the framework's properties file writes, with one value standing for what a file may hold instead.
std::string settingsWith(const std::string& value)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"midiInputs\" val=\"chosen\"/>\n"
           "  <VALUE name=\"audioSetup\">\n    <DEVICESETUP deviceType=\"Fake\" audioDeviceRate=\"48000.0\"/>\n"
           "  </VALUE>\n" +
           value + "\n</PROPERTIES>\n";
}

// Values of names of their own, one a line, as the framework writes them.
std::string values(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "  <VALUE name=\"value" + std::to_string(i) + "\" val=\"1\"/>\n";
    return text;
}

TEST(SettingsFileCheck, FilesTheFrameworkWouldMisreadAreRefusedWithTheirReason)
{
    TempDir dir;
    const juce::File file(dir.file("Tavu Drums.settings"));
    struct Case
    {
        const char* what;
        std::string bytes;
        std::string reason; // "" passes
    };
    const Case cases[] = {
        {"what the framework writes", settingsWith(R"(<VALUE name="filterState" val="4.AAAAAA"/>)"), ""},
        {"an empty state", settingsWith(R"(<VALUE name="filterState" val=""/>)"), ""},
        {"a path with an angle bracket", settingsWith(R"(<VALUE name="lastStateFile" val="/a&lt;b"/>)"), ""},
        // The framework's parser loops on a declaration inside the document, reads past its buffer on bytes that
        // are no UTF-8 and recurses once per level.
        {"a declaration inside", settingsWith("<?xml version=\"1.0\"?>text"),
         "declaration or processing instruction inside the document"},
        {"a byte that is no UTF-8", std::string("<.\xFA\n", 4), "not valid UTF-8 text"},
        {"an overlong form", settingsWith("<VALUE name=\"midiInputs\" val=\"\xC0\xAF\"/>"), "not valid UTF-8 text"},
        {"60,000 nested elements", nested(60000), "elements nested deeper than 64 levels"},
        // Its binary form reads values past the bytes; the program only ever writes XML.
        {"the binary form",
         std::string("PROP\x01\x00\x00\x00"
                     "filterState\0\xFB",
                     21),
         "not valid UTF-8 text"},
        // The holder sizes the state by the number before the point.
        {"a state of negative size", settingsWith(R"(<VALUE name="filterState" val="-1.AAAAAAAA"/>)"),
         "the value \"filterState\" is no Base64 text of the size it declares"},
        // Values that hold XML are parsed by the framework when the device set-up is read and when the file is saved.
        {"a device set-up text with a declaration inside",
         settingsWith(R"(<VALUE name="audioSetup" val="&lt;DEVICESETUP&gt;&lt;?xml ?&gt;x&lt;/DEVICESETUP&gt;"/>)"),
         "the value \"audioSetup\" is damaged XML (declaration or processing instruction inside the document)"},
        // The framework writes the element after the text with a null line end, as it reads the value.
        {"a device set-up with text before an element",
         settingsWith(
             R"(<VALUE name="audioSetup"><DEVICESETUP>x<MIDIINPUT identifier="a" enabled="1"/></DEVICESETUP></VALUE>)"),
         "the value \"audioSetup\" mixes text and elements"},
        {"text before an element deeper down",
         settingsWith(R"(<VALUE name="audioSetup"><DEVICESETUP><A>x<B><C/></B></A></DEVICESETUP></VALUE>)"),
         "the value \"audioSetup\" mixes text and elements"},
        {"another document", "<APPCONFIG/>", "a <APPCONFIG> document, not settings"},
        // The framework's properties file looks each value up among those before it: a million took hours.
        {"1,000 values", settingsWith(values(1000)), ""},
        {"a million values", settingsWith(values(1000000)), "more than 1024 values"},
    };
    for (const auto& c : cases)
    {
        std::ofstream(file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc) << c.bytes;
        const auto refusal = settingsFileRefusal(file);
        if (c.reason.empty())
            EXPECT_EQ(refusal, "") << c.what;
        else
            EXPECT_EQ(refusal, file.getFullPathName() + ": " + juce::String(c.reason)) << c.what;
    }
    ASSERT_TRUE(file.deleteFile());
    EXPECT_EQ(settingsFileRefusal(file), "") << "no file: nothing to refuse";
}

// The framework writes control characters as "&#N;", which the check refused: a settings file that held one (a path
// naming a folder with U+0001, a device's name) passed the check as the user's file had it, was rewritten by the
// program, and was set aside at the next start as damaged. What the program writes passes the check and reads back.
TEST(SettingsFileCheck, WhatTheProgramWritesPassesTheCheckAndReadsBack)
{
    TempDir dir;
    auto options = juce::HalvekStandaloneApp::settingsOptions();
    options.folderName = juce::String(dir.path().string());
    const auto file = options.getDefaultFile();

    std::vector<std::pair<std::string, juce::String>> texts;
    for (juce::juce_wchar c = 1; c < 0x20; ++c)
        texts.push_back({"U+" + juce::String::toHexString((int)c).paddedLeft('0', 4).toStdString(),
                         "/kits/Dr" + juce::String::charToString(c) + "ms/Demo.json"});
    const std::pair<const char*, const char*> awkward[] = {
        {"quotes, angles and ampersands", "/a & \"b\" <c> 'd'"},
        {"a reference written out", "/kits/&#1;"},
        {"accents and an emoji", "/Caf\xC3\xA9 \xF0\x9F\xA5\x81"},
        {"the non-characters U+FFFE and U+FFFF", "/a\xEF\xBF\xBE b\xEF\xBF\xBF"},
    };
    for (const auto& [what, utf8] : awkward)
        texts.push_back({what, juce::String::fromUTF8(utf8)});
    // A device whose name holds a lone surrogate.
    texts.push_back({"a lone surrogate", "/Card " + juce::String::charToString(0xD800) + " Out"});

    for (const auto& [what, text] : texts)
    {
        SCOPED_TRACE(what);
        juce::XmlElement setup("DEVICESETUP");
        setup.setAttribute("audioOutputDeviceName", text);
        {
            StandaloneSettingsFile settings(options, -1);
            settings.setValue("lastStateFile", text);
            settings.setValue("audioSetup", &setup);
            ASSERT_EQ(settings.writeNow(), "");
        }
        const auto check = checkSettingsFile(file);
        ASSERT_EQ(check.refusal, "") << file.loadFileAsString();
        ASSERT_FALSE(check.setAside);
        const StandaloneSettingsFile next(options, -1);
        EXPECT_EQ(next.getValue("lastStateFile"), text);
        const auto readSetup = next.getXmlValue("audioSetup");
        ASSERT_NE(readSetup, nullptr);
        EXPECT_EQ(readSetup->getStringAttribute("audioOutputDeviceName"), text);
    }

    // A file that holds the character as it is passes, and so does the program's rewrite of it.
    std::ofstream(file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc)
        << settingsWith("<VALUE name=\"lastStateFile\" val=\"/kits/Dr\x01ms\"/>");
    ASSERT_EQ(checkSettingsFile(file).refusal, "");
    {
        StandaloneSettingsFile settings(options, -1);
        EXPECT_EQ(settings.getValue("lastStateFile"), "/kits/Dr\x01ms");
        settings.setValue("midiInputs", "all");
        ASSERT_EQ(settings.writeNow(), "");
    }
    EXPECT_TRUE(file.loadFileAsString().contains("&#1;"));
    EXPECT_EQ(checkSettingsFile(file).refusal, "");
    EXPECT_EQ(StandaloneSettingsFile(options, -1).getValue("lastStateFile"), "/kits/Dr\x01ms");
}

TEST(SettingsFileCheck, ARefusedFileIsSetAsideBesideAnEarlierOne)
{
    TempDir dir;
    const juce::File file(dir.file("Tavu Drums.settings"));
    const std::string damaged = "<PROPERTIES><e>";
    for (int round = 0; round < 2; ++round)
    {
        std::ofstream(file.getFullPathName().toStdString(), std::ios::binary) << damaged << round;
        const auto check = checkSettingsFile(file);
        EXPECT_TRUE(check.setAside);
        EXPECT_FALSE(file.exists());
        EXPECT_EQ(check.notice.id, "standalone-settings-damaged");
        EXPECT_TRUE(check.notice.text.contains("(not well-formed XML: element <e> not closed)")) << check.notice.text;
    }
    const juce::File first(dir.file("Tavu Drums.settings.damaged"));
    const juce::File second(dir.file("Tavu Drums.settings.damaged-2"));
    EXPECT_EQ(first.loadFileAsString(), juce::String(damaged + "0"));
    EXPECT_EQ(second.loadFileAsString(), juce::String(damaged + "1"));

    std::ofstream(file.getFullPathName().toStdString(), std::ios::binary) << settingsWith("");
    const auto check = checkSettingsFile(file);
    EXPECT_EQ(check.refusal, "");
    EXPECT_TRUE(file.existsAsFile()) << "a good file stays";
}
} // namespace
} // namespace halvek::test
