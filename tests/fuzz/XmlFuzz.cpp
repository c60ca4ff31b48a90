// The guarded XML reader, as the preset library index and the notices file are read: checked text, the
// framework's parser, and the value tree made of it.
#include "FuzzInput.h"
#include "platform/XmlGuard.h"

#include <juce_data_structures/juce_data_structures.h>

using namespace halvek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto read = platform::readXml(std::string_view(reinterpret_cast<const char*>(data), size));
    fuzz::report(read.xml != nullptr ? "read" : read.error.toStdString());
    if (read.xml != nullptr)
        juce::ValueTree::fromXml(*read.xml).toXmlString();
    return 0;
}
