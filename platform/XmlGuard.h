#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The one way in for XML text that comes from outside the program (presets, the configuration file, the
// preset library index, the notices file). The text is checked and read by a strict reader of our own, which builds
// the framework's elements directly: the framework's parser recurses once per element level, reads past its buffer
// on malformed UTF-8, loops for minutes on a processing instruction inside an element, and carries on after errors
// in ways no check in front of it can follow. Stateless; any thread.
namespace halvek::platform
{
// Deeper than any document the program writes.
constexpr int maxXmlDepth = 64;
// More than any element the program writes holds. The framework looks for an attribute by walking all of an
// element's attributes, as the framework's trees do for their properties: 40,000 in one element took 9 s to read.
constexpr int maxXmlAttributes = 4096;
// The attributes walked past while a document's attributes are set, over all its elements (one element of 4096
// attributes walks 8 M): about a tenth of a second, where a document of elements of 1024 attributes each, up to
// maxXmlBytes, walked 4 G in 8 s.
constexpr std::int64_t maxXmlAttributeSteps = std::int64_t{1} << 25;
// Larger than any document the program writes; callers with a tighter limit pass their own.
constexpr std::size_t maxXmlBytes = 16u << 20;

// Why the text is refused, or empty when it reads: more than maxBytes bytes, text that is not valid UTF-8 or
// holds a zero byte, a declaration or processing instruction anywhere but at the start, a document type
// declaration, elements nested deeper than maxXmlDepth, an unterminated comment, section, declaration or tag, a
// malformed tag, more than maxXmlAttributes attributes in one element or more than maxXmlAttributeSteps over all, a
// character reference to no character (to zero or past U+10FFFF), and "not well-formed XML: " with what else is wrong
// (an unknown entity, a closing tag out of place, an attribute given twice, an element not closed). A UTF-8 byte order
// mark at the start is allowed; what follows the root element is not read.
std::string xmlRefusal(std::string_view text, std::size_t maxBytes = maxXmlBytes);

struct XmlRead
{
    std::unique_ptr<juce::XmlElement> xml; // the document element; null when refused
    juce::String error;                    // why, when xml is null
};

// The document element as the framework's parser would give it for well-formed text: the five named entities
// (in any case) and character references decoded (those to control characters too, as the framework's writer
// writes them), CR LF in text read as LF, text that is only white space left
// out, CDATA sections as text elements of their own. Or the refusal.
XmlRead readXml(std::string_view text, std::size_t maxBytes = maxXmlBytes);

// Reads the file (its size checked before anything is read) and then the text as readXml does; every error
// begins with the file's full path and ": ".
XmlRead readXmlFile(const juce::File& file, std::size_t maxBytes = maxXmlBytes);
} // namespace halvek::platform
