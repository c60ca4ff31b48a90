#include "standalone/SettingsFileCheck.h"

#include "platform/TreeIO.h"
#include "platform/XmlGuard.h"

namespace halvek
{
namespace
{
// What the framework's properties file reads from a "VALUE" element: the text of its first child element, else
// its "val" attribute.
juce::String valueText(const juce::XmlElement& value)
{
    if (const auto* child = value.getFirstChildElement())
        return child->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader());
    return value.getStringAttribute("val");
}

// The framework parses a value as XML when it is saved, and "audioSetup" when it is read: after white space (and
// the comments and instructions it skips) the text then starts with '<'.
bool readAsXml(const juce::String& text)
{
    auto p = text.getCharPointer();
    while (! p.isEmpty() && juce::CharacterFunctions::isWhitespace(*p))
        ++p;
    return *p == '<';
}

// An element that holds text and elements side by side, at any depth (at most the guarded reader's 64 levels). The
// framework writes the element after such text as if lines were indented, and so writes a null line end: the
// properties file crashes as it reads such a value.
bool mixesTextAndElements(const juce::XmlElement& element)
{
    bool text = false, elements = false;
    for (const auto* child : element.getChildIterator())
    {
        (child->isTextElement() ? text : elements) = true;
        if (! child->isTextElement() && mixesTextAndElements(*child))
            return true;
    }
    return text && elements;
}

juce::String valueRefusal(const juce::XmlElement& value)
{
    const auto name = value.getStringAttribute("name");
    if (const auto* child = value.getFirstChildElement(); child != nullptr && mixesTextAndElements(*child))
        return "the value " + name.quoted() + " mixes text and elements";
    const auto text = valueText(value);
    if (readAsXml(text))
    {
        const auto utf8 = text.toStdString();
        if (const auto read = platform::readXml(utf8, maxSettingsBytes); read.xml == nullptr)
            return "the value " + name.quoted() + " is damaged XML (" + read.error + ")";
    }
    // The framework's holder sizes the state by the number before the point, negative or not.
    juce::MemoryBlock state;
    if (name == "filterState" && text.containsChar('.') && ! platform::decodeBase64Checked(text, state))
        return "the value \"filterState\" is no Base64 text of the size it declares";
    return {};
}
} // namespace

juce::String settingsFileRefusal(const juce::File& file)
{
    // A folder of that name is no file the framework reads; anything else that is there (a pipe, a device)
    // the guarded reader refuses without blocking.
    if (! file.exists() || file.isDirectory())
        return {};
    const auto read = platform::readXmlFile(file, maxSettingsBytes);
    if (read.xml == nullptr)
        return read.error;
    const auto where = file.getFullPathName() + ": ";
    if (! read.xml->hasTagName("PROPERTIES"))
        return where + "a <" + read.xml->getTagName() + "> document, not settings";
    int values = 0;
    for (const auto* value : read.xml->getChildWithTagNameIterator("VALUE"))
    {
        if (++values > maxSettingsValues)
            return where + "more than " + juce::String(maxSettingsValues) + " values";
        if (const auto refusal = valueRefusal(*value); refusal.isNotEmpty())
            return where + refusal;
    }
    return {};
}

SettingsFileCheck checkSettingsFile(const juce::File& file)
{
    SettingsFileCheck check;
    check.refusal = settingsFileRefusal(file);
    if (check.refusal.isEmpty())
        return check;
    auto aside = file.getSiblingFile(file.getFileName() + ".damaged");
    for (int number = 2; aside.exists() && number < 1000; ++number)
        aside = file.getSiblingFile(file.getFileName() + ".damaged-" + juce::String(number));
    check.setAside = ! aside.exists() && file.moveFileTo(aside);
    check.notice.kind = 2;
    check.notice.id = "standalone-settings-damaged";
    check.notice.title = "Settings could not be read";
    const auto reason = check.refusal.fromFirstOccurrenceOf(file.getFullPathName() + ": ", false, false);
    check.notice.text = "Tavu Drums started with its default settings: its settings file " +
                        file.getFullPathName().quoted() + " is damaged (" + reason + "). " +
                        (check.setAside ? "The damaged file was kept beside it as " + aside.getFileName().quoted() + "."
                                        : "It could not be moved aside, so no settings are saved this time.");
    return check;
}
} // namespace halvek
