// What the user types as a preset name: cleaning, the checks with their messages, the file of a new preset, the
// path of a file, the file name of an exported preset, and the writing of a preset file.
#include "library/PresetFiles.h"
#include "library/PresetSpec.h"
#include "platform/FileNames.h"

#include "platform/Files.h"

namespace halvek
{
namespace
{
// Both limits apply to the finished file, extension included. The name is counted in UTF-8 bytes,
// so one accented letter can cost two, while the whole path is counted in characters.
constexpr int maxFileNameBytes = 255;
constexpr int maxPathCharacters = 259;

bool isSpace(juce::juce_wchar c)
{
    return juce::CharacterFunctions::isWhitespace(c);
}

bool isControl(juce::juce_wchar c)
{
    // The second range takes in DEL (0x7f) and the C1 controls up to 0x9f, which lie above the
    // printable ASCII characters.
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

juce::String trimStart(const juce::String& text)
{
    auto p = text.getCharPointer();
    while (! p.isEmpty() && isSpace(*p))
        ++p;
    return juce::String(p);
}

juce::String trimEnd(const juce::String& text)
{
    int end = text.length();
    while (end > 0 && isSpace(text[end - 1]))
        --end;
    return text.substring(0, end);
}

// Walks whole characters, not bytes, so dropping one can't split a multi-byte sequence.
juce::String withoutControlCharacters(const juce::String& text)
{
    juce::String out;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (const auto c = p.getAndAdvance(); ! isControl(c))
            out += juce::String::charToString(c);
    return out;
}

// The text up to its first ".", without white space at its end.
juce::String baseName(const juce::String& name)
{
    return trimEnd(name.upToFirstOccurrenceOf(".", false, false));
}

juce::String quoted(const juce::String& text)
{
    return "\"" + text + "\"";
}
} // namespace

juce::String cleanPresetName(const juce::String& name)
{
    auto text = trimEnd(trimStart(name));
    // Taking off a dot can uncover white space and then another dot, so each round trims again: ".
    // . Kick" becomes ". Kick" and then "Kick". A name made only of dots ends up empty, which
    // callers must handle.
    while (text.startsWithChar('.'))
        text = trimStart(text.substring(1));
    // The same from the other end: "Kick. ." loses its last dot, then the blank, then the next
    // dot.
    while (text.endsWithChar('.') || text.endsWithChar(' '))
        text = trimEnd(text.dropLastCharacters(1));
    return text;
}

bool isReservedName(const juce::String& name)
{
    // Only the part before the first dot counts, in any case: "nul.txt" gives "NUL" and is
    // reserved.
    const auto base = baseName(name).toUpperCase();
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL")
        return true;
    // The length test keeps "COM10" and "COM" out, and the digit test keeps "COM0" out.
    return base.length() == 4 && (base.startsWith("COM") || base.startsWith("LPT")) && base[3] >= '1' && base[3] <= '9';
}

juce::String exportFileName(const juce::String& name)
{
    // The second cleaning is needed because a control character can shield a dot from the first:
    // with 0x01 before ".Kick", only its removal brings the dot to the front.
    auto text = cleanPresetName(withoutControlCharacters(cleanPresetName(presetNameFromFileName(name))));
    if (text.isEmpty())
        return "Preset";
    if (isReservedName(text))
        text += " Preset";
    return safePresetFileName(text);
}

// The checks run in order on the cleaned name, the same form that userPresetFileFor uses, and the
// first that fails supplies the message.
juce::String PresetSpec::validateName(const juce::String& name, const juce::String& folder) const
{
    const auto clean = cleanPresetName(name);
    if (clean.isEmpty())
        return "Type a name with at least one letter or number.";
    // Cleaning trims only the ends, so a tab in the middle of the name is still there to be
    // caught.
    for (auto p = clean.getCharPointer(); ! p.isEmpty();)
        if (isControl(p.getAndAdvance()))
            return "Preset names can't contain control characters such as tabs or line breaks.";
    if (! platform::isListableName(clean))
        return "That name holds a character no file name can keep. Type it again.";
    if (isReservedName(clean))
        return quoted(baseName(clean)) + " can't be used as a name. Choose another one.";
    // Length is judged on the file that would be written, since the safe form of the name and the
    // extension can change its size.
    const auto file = userPresetFileFor(clean, folder);
    // The folders come from the environment (XDG_CONFIG_HOME, HOME), whose bytes need not be text.
    if (file == juce::File())
        return "Presets can't be saved: the path of the folder that keeps them is not readable text.";
    if ((int)file.getFileName().getNumBytesAsUTF8() > maxFileNameBytes ||
        file.getFullPathName().length() > maxPathCharacters)
        return "That name is too long. Choose a shorter one.";
    return {};
}

juce::File PresetSpec::userPresetFileFor(const juce::String& name, const juce::String& folder) const
{
    // Cleans again, so callers may pass raw text. Only the name goes through this; the folder's
    // parts are split and filtered by userPresetFile.
    auto safe = safePresetFileName(cleanPresetName(name));
    if (safe.isEmpty())
        safe = "Preset";
    return userPresetFile(folder.isNotEmpty() ? folder + "/" + safe : safe);
}

juce::String PresetSpec::pathOfFile(const juce::File& file) const
{
    const auto root = userPresetRoot();
    // The root itself is not its own child, so it gives an empty path too.
    if (root == juce::File() || ! file.isAChildOf(root))
        return {};
    auto path = file.getRelativePathFrom(root).replaceCharacter('\\', '/');
    // With the extension ".tdpreset", "Kits/Tight.TDPRESET" below the root becomes "Kits/Tight". A
    // file with another extension keeps it in the path.
    if (path.endsWithIgnoreCase(presetExtension))
        path = path.dropLastCharacters(presetExtension.length());
    return path;
}

juce::String PresetSpec::writePresetFile(const juce::File& file, const juce::ValueTree& body,
                                         const juce::ValueTree& meta) const
{
    juce::XmlElement root("HALVEK_PRESET");
    root.setAttribute("formatVersion", 1);
    // parsePreset compares this attribute with its own tag to tell another product's preset from a
    // broken one.
    root.setAttribute("product", presetTag);
    if (pluginVersion.isNotEmpty())
        root.setAttribute("pluginVersion", pluginVersion);
    if (meta.isValid())
        if (auto xml = meta.createXml())
            root.addChildElement(xml.release());
    if (auto xml = body.createXml())
        root.addChildElement(xml.release());

    juce::MemoryOutputStream text;
    juce::XmlElement::TextFormat format;
    // The framework's default line end is CR LF; setting it here fixes the line ends of the file.
    format.newLineChars = "\n";
    root.writeTo(text, format);

    // The checked writer: a temporary file in the preset's folder (never named like a preset), flushed, and
    // renamed over the preset only when all of it was written; the old preset stays otherwise.
    const auto result =
        platform::writeFileAtomically(file.getFullPathName().toStdString(),
                                      std::string_view(static_cast<const char*>(text.getData()), text.getDataSize()));
    const auto why = platform::shownText(platform::writeFailureReason(result.error));
    switch (result.step)
    {
    case platform::WriteResult::Step::none:
        return {};
    case platform::WriteResult::Step::create:
        return "Couldn't create a file in " + file.getParentDirectory().getFullPathName() + " (" + why + ")";
    case platform::WriteResult::Step::write:
        return "Couldn't write " + file.getFileName() + ": " + why;
    case platform::WriteResult::Step::replace:
        return "Couldn't replace " + file.getFileName() + " (" + why + ")";
    }
    return {};
}
} // namespace halvek
