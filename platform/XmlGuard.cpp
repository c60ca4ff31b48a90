#include "platform/XmlGuard.h"

#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <unistd.h>
#include <vector>

namespace halvek::platform
{
namespace
{
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// What a character reference may stand for: every character the framework's strings hold, which its writer writes
// as "&#N;" when it is no printable ASCII: the control characters U+0001 ... U+001F (a folder name may hold them),
// the non-characters U+FFFE and U+FFFF and lone surrogates (a host's UTF-16 text, a device's name or the clipboard
// bring them) among them, so that what the program writes always reads back. A surrogate reads back as the three
// bytes the framework's strings hold it as. Zero (where the framework's strings end) and numbers past U+10FFFF
// stand for no character.
bool isReferableChar(std::uint32_t c)
{
    return c != 0 && c <= 0x10FFFF;
}

int digitValue(char c, bool hex)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (hex && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void appendUtf8(std::string& out, std::uint32_t c)
{
    if (c < 0x80)
        out += (char)c;
    else if (c < 0x800)
    {
        out += (char)(0xC0 | (c >> 6));
        out += (char)(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += (char)(0xE0 | (c >> 12));
        out += (char)(0x80 | ((c >> 6) & 0x3F));
        out += (char)(0x80 | (c & 0x3F));
    }
    else
    {
        out += (char)(0xF0 | (c >> 18));
        out += (char)(0x80 | ((c >> 12) & 0x3F));
        out += (char)(0x80 | ((c >> 6) & 0x3F));
        out += (char)(0x80 | (c & 0x3F));
    }
}

struct Refused
{
    std::string why;
};

// A strict reader of the XML the program writes (and any well-formed document without a document type): elements,
// attributes in either quote, the five named entities and character references, comments, CDATA sections and one
// leading declaration. It reads with a stack of its own, never deeper than maxXmlDepth, and builds the
// framework's elements directly, so the framework's parser, which recurses per level, loops on processing
// instructions and reads past malformed text, never sees outside text. Every fault throws Refused.
class Reader
{
    // An element being read and the children read so far, given to it when it closes: the framework appends a
    // child by walking all children before it, which made a document of 160,000 children take 30 s.
    struct Open
    {
        juce::XmlElement* element;
        std::vector<std::unique_ptr<juce::XmlElement>> children;

        void add(juce::XmlElement* child) { children.emplace_back(child); }
        void close()
        {
            for (auto child = children.rbegin(); child != children.rend(); ++child)
                element->prependChildElement(child->release());
            children.clear();
        }
    };

public:
    explicit Reader(std::string_view t) : text(t) {}

    std::unique_ptr<juce::XmlElement> document()
    {
        skipSpace();
        if (rest().starts_with("<?xml"))
        {
            const auto end = text.find("?>", i);
            if (end == std::string_view::npos)
                throw Refused{"unterminated XML declaration"};
            i = end + 2;
        }
        skipMisc();
        if (rest().starts_with("<!"))
            throw Refused{"document type declaration"};
        if (i >= text.size() || text[i] != '<')
            throw Refused{"not well-formed XML: no root element"};

        std::unique_ptr<juce::XmlElement> root;
        std::vector<Open> open;
        for (;;)
        {
            // At a '<' of a tag in element content, or of the root.
            if (rest().starts_with("</"))
            {
                i += 2;
                const auto name = readName();
                skipSpace();
                expect('>', "unterminated tag");
                if (open.empty() || open.back().element->getTagName() != name)
                    throw Refused{"not well-formed XML: closing tag </" + name.toStdString() + "> out of place"};
                open.back().close();
                open.pop_back();
            }
            else
            {
                ++i;
                if ((int)open.size() >= maxXmlDepth)
                    throw Refused{"elements nested deeper than " + std::to_string(maxXmlDepth) + " levels"};
                auto made = std::make_unique<juce::XmlElement>(readName());
                auto* element = made.get();
                if (open.empty())
                    root = std::move(made);
                else
                    open.back().children.push_back(std::move(made));
                if (readAttributes(*element))
                    open.push_back({element, {}});
            }
            if (open.empty())
                break;
            readContent(open.back());
        }
        // What follows the root element is not read, as the framework's reader does not read it either.
        return root;
    }

private:
    std::string_view rest() const { return text.substr(std::min(i, text.size())); }

    void skipSpace()
    {
        while (i < text.size() && isSpace(text[i]))
            ++i;
    }

    void expect(char c, const char* why)
    {
        if (i >= text.size() || text[i] != c)
            throw Refused{why};
        ++i;
    }

    // Skips what may stand before the root: white space and comments.
    void skipMisc()
    {
        for (;;)
        {
            skipSpace();
            if (! rest().starts_with("<!--"))
                return;
            skipComment();
        }
    }

    void skipComment()
    {
        const auto end = text.find("-->", i + 4);
        if (end == std::string_view::npos)
            throw Refused{"unterminated comment"};
        i = end + 3;
    }

    juce::String readName()
    {
        const auto start = i;
        while (i < text.size())
        {
            const char c = text[i];
            if (isSpace(c) || c == '/' || c == '>' || c == '=' || c == '<' || c == '"' || c == '\'' || c == '&' ||
                c == '?' || c == '!')
                break;
            ++i;
        }
        if (i >= text.size())
            throw Refused{"unterminated tag"};
        const auto name = juce::String::fromUTF8(text.data() + start, (int)(i - start));
        if (! juce::XmlElement::isValidXmlName(name))
            throw Refused{"malformed tag"};
        return name;
    }

    // The attributes up to the tag's end; true when the element has content ('>'), false for "/>".
    bool readAttributes(juce::XmlElement& element)
    {
        int attributes = 0;
        for (;;)
        {
            skipSpace();
            if (i >= text.size())
                throw Refused{"unterminated tag"};
            if (text[i] == '>')
            {
                ++i;
                return true;
            }
            if (rest().starts_with("/>"))
            {
                i += 2;
                return false;
            }
            const auto name = readName();
            skipSpace();
            expect('=', "malformed tag");
            skipSpace();
            if (i >= text.size() || (text[i] != '"' && text[i] != '\''))
                throw Refused{"malformed tag"};
            const char quote = text[i++];
            std::string value;
            while (i < text.size() && text[i] != quote)
            {
                if (text[i] == '<')
                    throw Refused{"malformed tag"};
                if (text[i] == '&')
                    readReference(value);
                else
                    value += text[i++];
            }
            expect(quote, "unterminated tag");
            if (++attributes > maxXmlAttributes)
                throw Refused{"more than " + std::to_string(maxXmlAttributes) + " attributes in one element"};
            if ((attributeSteps += attributes) > maxXmlAttributeSteps)
                throw Refused{"too many attributes over its elements to read"};
            if (element.hasAttribute(name))
                throw Refused{"not well-formed XML: attribute " + name.toStdString() + " given twice"};
            element.setAttribute(juce::Identifier(name), juce::String::fromUTF8(value.data(), (int)value.size()));
        }
    }

    // Text, comments and CDATA sections up to the next tag.
    void readContent(Open& parent)
    {
        std::string pending;
        const auto flush = [&]
        {
            const bool blank = std::all_of(pending.begin(), pending.end(), isSpace);
            if (! blank)
                parent.add(
                    juce::XmlElement::createTextElement(juce::String::fromUTF8(pending.data(), (int)pending.size())));
            pending.clear();
        };
        for (;;)
        {
            if (i >= text.size())
                throw Refused{"not well-formed XML: element <" + parent.element->getTagName().toStdString() +
                              "> not closed"};
            const char c = text[i];
            if (c == '&')
                readReference(pending);
            else if (c != '<')
            {
                // Line ends read as one "\n", as the framework's reader gives them.
                if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                    ++i;
                pending += c == '\r' ? '\n' : c;
                ++i;
            }
            else if (rest().starts_with("<!--"))
                skipComment();
            else if (rest().starts_with("<![CDATA["))
            {
                flush();
                const auto end = text.find("]]>", i + 9);
                if (end == std::string_view::npos)
                    throw Refused{"unterminated CDATA section"};
                const auto inner = text.substr(i + 9, end - i - 9);
                parent.add(
                    juce::XmlElement::createTextElement(juce::String::fromUTF8(inner.data(), (int)inner.size())));
                i = end + 3;
            }
            else if (rest().starts_with("<!"))
                throw Refused{"document type declaration"};
            else if (rest().starts_with("<?"))
                throw Refused{"declaration or processing instruction inside the document"};
            else
            {
                flush();
                return;
            }
        }
    }

    // An entity or character reference at '&', appended to out.
    void readReference(std::string& out)
    {
        const auto end = text.find(';', i);
        if (end == std::string_view::npos || end - i > 12)
            throw Refused{i + 1 < text.size() && text[i + 1] == '#'
                              ? "character reference to no character"
                              : "not well-formed XML: a '&' that starts no reference"};
        const auto name = text.substr(i + 1, end - i - 1);
        i = end + 1;
        if (! name.starts_with("#"))
        {
            const auto is = [&name](std::string_view known)
            {
                return name.size() == known.size() && std::equal(name.begin(), name.end(), known.begin(),
                                                                 [](char a, char b) { return (a | 0x20) == b; });
            };
            // Any case, as the framework reads them.
            if (is("amp"))
                out += '&';
            else if (is("lt"))
                out += '<';
            else if (is("gt"))
                out += '>';
            else if (is("quot"))
                out += '"';
            else if (is("apos"))
                out += '\'';
            else
                throw Refused{"not well-formed XML: unknown entity &" + std::string(name) + ";"};
            return;
        }
        const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
        const auto digits = name.substr(hex ? 2 : 1);
        std::uint32_t value = 0;
        for (const char d : digits)
        {
            const int v = digitValue(d, hex);
            if (v < 0 || (value = value * (hex ? 16u : 10u) + (std::uint32_t)v) > 0x10FFFF)
                throw Refused{"character reference to no character"};
        }
        if (digits.empty() || ! isReferableChar(value))
            throw Refused{"character reference to no character"};
        appendUtf8(out, value);
    }

    std::string_view text;
    std::size_t i = 0;
    std::int64_t attributeSteps = 0;
};

std::string_view withoutByteOrderMark(std::string_view text)
{
    return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
}

XmlRead read(std::string_view text, std::size_t maxBytes)
{
    XmlRead result;
    maxBytes = std::min<std::size_t>(maxBytes, INT_MAX);
    try
    {
        if (text.size() > maxBytes)
            throw Refused{"larger than " + std::to_string(maxBytes) + " bytes"};
        text = withoutByteOrderMark(text);
        if (! isStrictUtf8(text))
            throw Refused{"not valid UTF-8 text"};
        // Wherever it stands, in a comment or past the root too, so that no reader ever meets one.
        const auto start = std::min(text.find_first_not_of(" \t\r\n"), text.size());
        const bool declared = text.substr(start).starts_with("<?xml");
        if (text.find("<?", declared ? start + 2 : 0) != std::string_view::npos)
            throw Refused{"declaration or processing instruction inside the document"};
        result.xml = Reader(text).document();
    }
    catch (const Refused& refused)
    {
        result.xml = nullptr;
        result.error = platform::shownText(refused.why);
    }
    return result;
}
} // namespace

std::string xmlRefusal(std::string_view text, std::size_t maxBytes)
{
    return read(text, maxBytes).error.toStdString();
}

XmlRead readXml(std::string_view text, std::size_t maxBytes)
{
    return read(text, maxBytes);
}

XmlRead readXmlFile(const juce::File& file, std::size_t maxBytes)
{
    const auto path = file.getFullPathName();
    maxBytes = std::min<std::size_t>(maxBytes, INT_MAX);
    std::string bytes;
    juce::String error;
    const int fd = path.isEmpty() ? -1 : openReadOnly(path.toStdString());
    if (fd < 0)
        error = "cannot be opened";
    // The size of the opened file, so that a file replaced meanwhile cannot slip past the limit.
    else if (const auto opened = status(fd); ! opened)
        error = "cannot be read";
    else if (opened->size > maxBytes)
        error = "larger than " + juce::String((juce::int64)maxBytes) + " bytes";
    else
    {
        bytes.resize((std::size_t)opened->size);
        if (! bytes.empty() && ! readAt(fd, 0, bytes.data(), bytes.size()))
            error = "cannot be read";
    }
    if (fd >= 0)
        ::close(fd);

    XmlRead result;
    if (error.isEmpty())
        result = readXml(bytes, maxBytes);
    else
        result.error = error;
    if (result.xml == nullptr)
        result.error = path + ": " + result.error;
    return result;
}
} // namespace halvek::platform
