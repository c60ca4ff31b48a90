#include "platform/TreeIO.h"

#include "platform/Utf8.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace halvek::platform
{
namespace
{
constexpr int maxDepth = 64;
// The framework's reader sets each property after looking it up among those of its tree read before it: 80,000
// properties of one tree took 2 s, and a state of 128 MiB could hold 40 million. The program writes a few dozen.
constexpr int32_t maxProperties = 4096;
// The properties looked past over the whole tree (one tree of 4096 walks 8 M): about a tenth of a second.
constexpr int64_t maxPropertySteps = int64_t{1} << 25;

// Walks the bytes exactly as the framework's reader would and refuses at the first inconsistency.
class TreeBytes
{
public:
    TreeBytes(const void* data, size_t size) : p(static_cast<const uint8_t*>(data)), left(size), total(size) {}

    size_t consumed() const { return total - left; }

    bool tree(int depth)
    {
        if (depth > maxDepth || ! text(true))
            return false;
        int32_t props = 0;
        if (! compressedInt(props) || props < 0 || (size_t)props > left / 2 || props > maxProperties)
            return false;
        for (int32_t i = 0; i < props; ++i)
            if ((propertySteps += i + 1) > maxPropertySteps || ! text(true) || ! value(depth))
                return false;
        int32_t children = 0;
        if (! compressedInt(children) || children < 0 || (size_t)children > left / 4)
            return false;
        for (int32_t i = 0; i < children; ++i)
            if (! tree(depth + 1))
                return false;
        return true;
    }

private:
    bool take(size_t n)
    {
        if (n > left)
            return false;
        p += n;
        left -= n;
        return true;
    }

    bool compressedInt(int32_t& out)
    {
        if (left < 1)
            return false;
        const uint8_t sizeByte = *p;
        take(1);
        if (sizeByte == 0)
        {
            out = 0;
            return true;
        }
        const size_t n = sizeByte & 0x7f;
        if (n > 4 || n > left)
            return false;
        uint32_t v = 0;
        for (size_t i = 0; i < n; ++i)
            v |= (uint32_t)p[i] << (8 * i);
        take(n);
        if (v > (uint32_t)INT32_MAX)
            return false;
        out = (sizeByte & 0x80) != 0 ? -(int32_t)v : (int32_t)v;
        return true;
    }

    // A zero-terminated name of strict UTF-8: the names the program writes are its own ASCII.
    bool text(bool nonEmpty)
    {
        size_t n = 0;
        while (n < left && p[n] != 0)
            ++n;
        if (n == left || (nonEmpty && n == 0))
            return false;
        if (! isStrictUtf8(std::string_view(reinterpret_cast<const char*>(p), n)))
            return false;
        return take(n + 1);
    }

    bool value(int depth)
    {
        int32_t numBytes = 0;
        if (! compressedInt(numBytes))
            return false;
        if (numBytes <= 0)
            return true; // read as an empty value; nothing follows
        if ((size_t)numBytes > left)
            return false;
        const uint8_t marker = *p;
        const size_t body = (size_t)numBytes - 1;
        take(1);
        switch (marker)
        {
        case 1: // int
            return body == 4 && take(4);
        case 2: // true
        case 3: // false
        case 9: // undefined
            return body == 0;
        case 4: // double
        case 6: // int64
            return body == 8 && take(8);
        case 5: // text as the framework writes it (a lone surrogate in its three bytes), with its terminating zero
            return body >= 1 && p[body - 1] == 0 &&
                   isWrittenUtf8(std::string_view(reinterpret_cast<const char*>(p), body - 1)) && take(body);
        case 8: // binary
            return take(body);
        case 7: // array: its elements must fill the declared size exactly
        {
            if (depth >= maxDepth)
                return false;
            const size_t before = left;
            int32_t count = 0;
            if (! compressedInt(count) || count < 0 || (size_t)count > left)
                return false;
            for (int32_t i = 0; i < count; ++i)
                if (! value(depth + 1))
                    return false;
            return before - left == body;
        }
        default:
            return take(body);
        }
    }

    const uint8_t* p;
    size_t left;
    const size_t total;
    int64_t propertySteps = 0;
};
} // namespace

size_t treeSize(const void* data, size_t size)
{
    if (data == nullptr || size == 0 || size > (size_t)INT32_MAX)
        return 0;
    TreeBytes check(data, size);
    return check.tree(0) ? check.consumed() : 0;
}

juce::ValueTree readTreeChecked(const void* data, size_t size)
{
    const auto length = treeSize(data, size);
    if (length == 0)
        return {};
    return juce::ValueTree::readFromData(data, length);
}

bool decodeBase64Checked(juce::StringRef text, juce::MemoryBlock& out)
{
    out.reset();
    const juce::String s(text);
    const int dot = s.indexOfChar('.');
    if (dot <= 0 || dot > 10)
        return false;
    const auto prefix = s.substring(0, dot);
    if (! prefix.containsOnly("0123456789"))
        return false;
    const auto declared = (uint64_t)prefix.getLargeIntValue();
    uint64_t chars = 0;
    for (auto c = s.getCharPointer() + dot + 1; ! c.isEmpty(); ++c)
        if (*c >= 43 && *c < 43 + 80)
            ++chars;
    if (declared > (uint64_t)INT32_MAX || declared * 8 > chars * 6)
        return false;
    if (! out.fromBase64Encoding(text))
    {
        out.reset();
        return false;
    }
    return true;
}

juce::String numberText(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof(buffer), value);
    juce::String text(buffer, (size_t)(r.ptr - buffer));
    if (! text.containsAnyOf(".e"))
        text << ".0";
    return text;
}

double floatAsDouble(float value)
{
    if (! std::isfinite(value))
        return (double)value;
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof(buffer), value);
    double out = 0.0;
    if (std::from_chars(buffer, r.ptr, out).ec != std::errc())
        return (double)value;
    return out;
}

std::unique_ptr<juce::XmlElement> createXmlClassic(const juce::ValueTree& tree)
{
    if (! tree.isValid())
        return nullptr;
    auto xml = std::make_unique<juce::XmlElement>(tree.getType());
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto key = tree.getPropertyName(i);
        const auto& value = tree.getProperty(key);
        xml->setAttribute(key, value.isDouble() ? numberText((double)value) : value.toString());
    }
    for (const auto& child : tree)
        if (auto childXml = createXmlClassic(child))
            xml->addChildElement(childXml.release());
    return xml;
}

} // namespace halvek::platform
