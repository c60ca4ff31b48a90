#include "platform/XmlGuard.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace halvek::platform
{
namespace
{
std::string nested(int levels, const std::string& inner = {})
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "<e>";
    text += inner;
    for (int i = 0; i < levels; ++i)
        text += "</e>";
    return text;
}

std::string repeated(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// One element of that many attributes of names of their own.
std::string withAttributes(int count)
{
    std::string text = "<A";
    for (int i = 0; i < count; ++i)
        text += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    return text + "/>";
}
} // namespace

TEST(XmlGuard, TakesWhatTheProgramWritesAndTheFormsAroundIt)
{
    juce::XmlElement written("APPCONFIG");
    written.setAttribute("libraryFolder", "/home/someone/Drums & \"Kits\" <new>");
    written.setAttribute("keysZoom", 3);
    written.createNewChildElement("CHILD")->addTextElement("text with \xc3\xa9 and <angles> & ampersands");

    struct Case
    {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"the framework's own output", written.toString().toStdString()},
        {"a byte order mark first", "\xEF\xBB\xBF<?xml version=\"1.0\"?><A x=\"1\"/>"},
        {"comments and a CDATA section", "<!-- first --><A><!-- a <B> in a comment --><![CDATA[<C/> here]]><B/></A>"},
        {"character references to real characters", "<A t=\"&#65;&#x1F600;&amp;\">&#9;&#xE9;</A>"},
        {"64 levels", nested(64)},
        {"a tag split by a quoted '>'", "<A t=\"a>b\" u='c/'/>"},
        {"mixed content with line ends", "<A>\r\n  one\r\n  <B>two &amp; &LT;three&gt;</B>\n  four\n</A>"},
        {"white space around the root", " \n<A/>\n <!-- after -->"},
    };
    for (const auto& c : cases)
    {
        const auto read = readXml(c.text);
        ASSERT_NE(read.xml, nullptr) << c.what << ": " << read.error;
        EXPECT_TRUE(read.error.isEmpty()) << c.what;
        // The same elements, attributes and texts as the framework's parser gives for well-formed text.
        // (Given a file, the framework drops the byte order mark before it parses.)
        const auto body = c.text.starts_with("\xEF\xBB\xBF") ? c.text.substr(3) : c.text;
        const auto theirs = juce::parseXML(juce::String::fromUTF8(body.data(), (int)body.size()));
        ASSERT_NE(theirs, nullptr) << c.what;
        EXPECT_TRUE(read.xml->isEquivalentTo(theirs.get(), false)) << c.what << "\n"
                                                                   << read.xml->toString() << theirs->toString();
    }
    EXPECT_EQ(readXml(written.toString().toStdString()).xml->getStringAttribute("libraryFolder"),
              "/home/someone/Drums & \"Kits\" <new>");
}

// The framework's writer writes every character but printable ASCII as "&#N;": the control characters that a
// folder name on this system may hold were written and then refused, and a configuration naming such a folder was
// replaced by the defaults at the next start.
TEST(XmlGuard, ReadsBackEveryTextTheFrameworksWriterWrites)
{
    std::vector<std::pair<std::string, juce::String>> texts;
    for (juce::juce_wchar c = 1; c < 0x20; ++c)
        texts.push_back({"U+" + juce::String::toHexString((int)c).paddedLeft('0', 4).toStdString(),
                         "/kits/A" + juce::String::charToString(c) + "B"});
    juce::String allControls;
    for (juce::juce_wchar c = 1; c < 0x20; ++c)
        allControls += juce::String::charToString(c);
    texts.push_back({"every control character", allControls});
    const std::pair<const char*, const char*> awkward[] = {
        {"quotes, angles and ampersands", "Drums & \"Kits\" <new> 'old'"},
        {"a reference written out", "Kit &#1; &amp; &lt;"},
        {"a CDATA end", "a]]>b"},
        {"a comment's dashes", "<!-- x -->"},
        {"accents and an emoji", "Caf\xC3\xA9 \xF0\x9F\xA5\x81"},
        {"the non-characters U+FFFE and U+FFFF", "a\xEF\xBF\xBE b\xEF\xBF\xBF"},
        {"a byte order mark inside", "\xEF\xBB\xBFkit"},
        {"line and paragraph separators", "a\xE2\x80\xA8"
                                          "b\xE2\x80\xA9"},
        {"a character past the basic plane", "\xF4\x8F\xBF\xBF"},
        {"spaces at both ends", "  kit  "},
        {"tabs, line ends and a lone return", "a\tb\nc\rd\r\ne"},
    };
    for (const auto& [what, utf8] : awkward)
        texts.push_back({what, juce::String::fromUTF8(utf8)});
    // The framework's strings hold lone surrogates as a host's UTF-16 text or a device's name gives them, and its
    // writer writes them as "&#55296;"; they were refused with the whole document.
    for (const juce::juce_wchar c : {0xD800, 0xDBFF, 0xDC00, 0xDFFF})
        texts.push_back({"a lone surrogate U+" + juce::String::toHexString((int)c).toUpperCase().toStdString(),
                         "/kits/A" + juce::String::charToString(c) + "B"});

    for (const auto& [what, text] : texts)
    {
        SCOPED_TRACE(what);
        juce::XmlElement written("APPCONFIG");
        written.setAttribute("lastKit", text);
        // Text elements are read with their line ends as one "\n", as every XML reader reads them.
        const auto content = text.replace("\r\n", "\n").replace("\r", "\n");
        written.createNewChildElement("NOTE")->addTextElement(content);
        for (const auto& format : {juce::XmlElement::TextFormat(), juce::XmlElement::TextFormat().singleLine()})
        {
            const auto document = written.toString(format).toStdString();
            const auto read = readXml(document);
            ASSERT_NE(read.xml, nullptr) << read.error << "\n" << document;
            EXPECT_EQ(read.xml->getStringAttribute("lastKit"), text);
            ASSERT_NE(read.xml->getChildByName("NOTE"), nullptr);
            EXPECT_EQ(read.xml->getChildByName("NOTE")->getAllSubText(), content);
        }
    }
}

// The framework appends a child by walking the children before it: a document of 160,000 children took 30 s and
// a configuration of a million would have hung the start. They read in the order written, texts among them.
TEST(XmlGuard, ReadsAMillionChildrenInTheirOrder)
{
    constexpr int count = 1000000;
    std::string document = "<R>";
    for (int i = 0; i < count; ++i)
        document += i % 2 == 0 ? "<V i=\"" + std::to_string(i) + "\"/>" : "<T>" + std::to_string(i) + "</T>";
    document += "</R>";
    const auto read = readXml(document, document.size());
    ASSERT_NE(read.xml, nullptr) << read.error;
    ASSERT_EQ(read.xml->getNumChildElements(), count);
    int i = 0;
    for (const auto* child : read.xml->getChildIterator())
    {
        const auto text = i % 2 == 0 ? child->getStringAttribute("i") : child->getAllSubText();
        if (text != juce::String(i))
            FAIL() << "child " << i << " reads " << text;
        ++i;
    }
    // The most attributes in one element, and many elements of a few each, as a preset library lists its presets.
    const auto most = readXml(withAttributes(maxXmlAttributes));
    ASSERT_NE(most.xml, nullptr) << most.error;
    EXPECT_EQ(most.xml->getNumAttributes(), maxXmlAttributes);
    const auto many = readXml("<R>" + repeated(withAttributes(8), 100000) + "</R>");
    ASSERT_NE(many.xml, nullptr) << many.error;
    EXPECT_EQ(many.xml->getNumChildElements(), 100000);
}

TEST(XmlGuard, RefusesWhatTheFrameworksParserCannotTakeWithItsReason)
{
    struct Case
    {
        const char* what;
        std::string text;
        std::string reason;
    };
    const Case cases[] = {
        // The framework's parser loops without end, growing, on a processing instruction followed by text.
        {"a declaration inside an element", "<A><?xml version=\"1.0\"?>text</A>",
         "declaration or processing instruction inside the document"},
        {"a processing instruction after the root", "<A/><?pi?>",
         "declaration or processing instruction inside the document"},
        {"a second declaration", "<?xml version=\"1.0\"?><?xml version=\"1.0\"?><A/>",
         "declaration or processing instruction inside the document"},
        {"a processing instruction in a comment", "<A><!-- <?pi?> --></A>",
         "declaration or processing instruction inside the document"},
        // Found by fuzzing: after an error inside a tag the framework's parser reads the rest of the tag as text.
        {"a declaration behind a broken attribute", "<A><B x\"/>\" y=\"<?xml?>\">text</B></A>",
         "declaration or processing instruction inside the document"},
        // It reads past its buffer on this one.
        {"a byte that is no UTF-8", std::string("<.\xFA", 3), "not valid UTF-8 text"},
        {"an overlong slash", "<A t=\"\xC0\xAF\"/>", "not valid UTF-8 text"},
        {"an encoded surrogate", "<A t=\"\xED\xA0\x80\"/>", "not valid UTF-8 text"},
        {"a zero byte", std::string("<A>\0</A>", 8), "not valid UTF-8 text"},
        {"65 levels", nested(65), "elements nested deeper than 64 levels"},
        {"4097 attributes in one element", withAttributes(4097), "more than 4096 attributes in one element"},
        {"100,000 attributes in one element", withAttributes(100000), "more than 4096 attributes in one element"},
        {"elements of 1024 attributes each", "<R>" + repeated(withAttributes(1024), 70) + "</R>",
         "too many attributes over its elements to read"},
        {"5,000 levels", nested(5000), "elements nested deeper than 64 levels"},
        {"a document type", "<!DOCTYPE A [<!ENTITY x \"y\">]><A>&x;</A>", "document type declaration"},
        {"an unterminated comment", "<A><!-- never closed", "unterminated comment"},
        {"an unterminated CDATA section", "<A><![CDATA[ never closed", "unterminated CDATA section"},
        {"an unterminated declaration", "<?xml version=\"1.0\"", "unterminated XML declaration"},
        {"an unterminated tag", "<A x=\"1\"", "unterminated tag"},
        {"a tag inside a tag", "<A <B/>>", "malformed tag"},
        {"a reference to character 0", "<A>&#0;</A>", "character reference to no character"},
        {"a reference beyond Unicode", "<A t=\"&#x110000;\"/>", "character reference to no character"},
        {"a reference with letters in it", "<A>&#12ab;</A>", "character reference to no character"},
        {"a reference without its end", "<A>&#65</A>", "character reference to no character"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(xmlRefusal(c.text), c.reason) << c.what;
        const auto read = readXml(c.text);
        EXPECT_EQ(read.xml, nullptr) << c.what;
        EXPECT_EQ(read.error.toStdString(), c.reason) << c.what;
    }

    EXPECT_EQ(xmlRefusal("<A>0123456789</A>", 16), "larger than 16 bytes");
    EXPECT_EQ(xmlRefusal("<A>0123456789</A>", 17), "");
    // The rest of what makes text no XML document.
    const std::pair<const char*, const char*> malformed[] = {
        {"<A><B></A>", "not well-formed XML: closing tag </A> out of place"},
        {"<A><B>", "not well-formed XML: element <B> not closed"},
        {"<A x=\"1\" x=\"2\"/>", "not well-formed XML: attribute x given twice"},
        {"<A>&nbsp;</A>", "not well-formed XML: unknown entity &nbsp;"},
        {"<A>fish & chips</A>", "not well-formed XML: a '&' that starts no reference"},
        {"text <A/>", "not well-formed XML: no root element"},
        {"", "not well-formed XML: no root element"},
        {"<A x=1/>", "malformed tag"},
        {"<1A/>", "malformed tag"},
    };
    for (const auto& [text, reason] : malformed)
        EXPECT_EQ(xmlRefusal(text), reason) << text;
}

TEST(XmlGuard, ReadsFilesWithTheirPathInEveryError)
{
    test::TempDir dir;
    const juce::File good(juce::String(dir.file("good.xml")));
    const juce::File bad(juce::String(dir.file("bad.xml")));
    const juce::File missing(juce::String(dir.file("missing.xml")));
    ASSERT_TRUE(good.replaceWithText("<A x=\"1\"/>"));
    ASSERT_TRUE(bad.replaceWithText("<A><?xml version=\"1.0\"?>text</A>"));

    EXPECT_EQ(readXmlFile(good).xml->getIntAttribute("x"), 1);
    EXPECT_EQ(readXmlFile(bad).error,
              bad.getFullPathName() + ": declaration or processing instruction inside the document");
    EXPECT_EQ(readXmlFile(missing).error, missing.getFullPathName() + ": cannot be opened");
    EXPECT_EQ(readXmlFile(good, 4).error, good.getFullPathName() + ": larger than 4 bytes");
    EXPECT_EQ(readXmlFile(juce::File(juce::String(dir.path().string()))).error,
              juce::String(dir.path().string()) + ": cannot be opened");
}
} // namespace halvek::platform
