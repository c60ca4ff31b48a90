#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <memory>

namespace halvek::platform
{

// Reads the framework's binary value-tree form only after checking every declared count and size against the
// bytes that remain, the nesting depth, the text encoding and the properties (at most 4096 to a tree, and no more
// than the framework's reader, which looks each up among those before it, walks in a tenth of a second), so that
// damaged or crafted bytes cannot make the reader allocate or work without bound. Gives an invalid tree for
// anything that is not one well-formed tree.
juce::ValueTree readTreeChecked(const void* data, size_t size);

// The number of bytes that the one well-formed tree at the start of the data takes, checked as readTreeChecked
// checks it, or 0 when the data do not start with one. The walk reads the bytes in order and stops at the tree's
// end, so the bytes after a whole tree are never read.
size_t treeSize(const void* data, size_t size);

// Decodes the framework's "size.base64" text form after checking that the declared size is a plain number no
// larger than the data the text carries. False, with the block left empty, when it is not.
bool decodeBase64Checked(juce::StringRef text, juce::MemoryBlock& out);

// The tree as an XML element whose numbers are written the same way in every locale: the framework's own
// conversion follows the process-wide C++ locale, which a host may change.
std::unique_ptr<juce::XmlElement> createXmlClassic(const juce::ValueTree& tree);

// A number as XML and tree text: the shortest form that reads back exactly, with a point, in any locale.
juce::String numberText(double value);

// The double that a float stands for in decimal (97.3f gives 97.3, not 97.30000305...), so that saved texts
// stay short and read back to the same float.
double floatAsDouble(float value);

} // namespace halvek::platform
