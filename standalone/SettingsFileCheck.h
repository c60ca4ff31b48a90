#pragma once

#include "platform/Notice.h"

#include <juce_core/juce_core.h>

#include <cstddef>

// The standalone program's settings file passes the guarded XML reader before the framework's properties file
// parses it: that parser hangs on a declaration inside an element, reads past its buffer on malformed UTF-8,
// recurses once per element level, reads past the bytes of its binary form, and the framework's holder throws
// on a state whose Base64 size is negative. A file that does not pass is set aside and the program starts with
// its defaults. Message thread (the app's start-up).
namespace halvek
{
// The processor's state (at most 128 MiB, kept as Base64 text) and the few other settings.
constexpr std::size_t maxSettingsBytes = std::size_t{176} << 20;
// Far more values than the program writes. The framework's properties file looks each value up among those read
// before it: 40,000 values took 4 s to read, and a file of this size could hold millions.
constexpr int maxSettingsValues = 1024;

// Why the framework must not read the settings file, or empty when it may (or when there is no file): what the
// guarded reader refuses, a document that is not "PROPERTIES", more than maxSettingsValues values, a value whose
// element mixes text and elements (which the framework crashes on as it reads it), a value that the framework
// would parse as XML and the guarded reader refuses, or a "filterState" whose Base64 form declares a size its
// text cannot hold. Every reason begins with the file's full path and ": ".
juce::String settingsFileRefusal(const juce::File& file);

struct SettingsFileCheck
{
    juce::String refusal;  // empty: the framework may read the file
    bool setAside = false; // a refused file was moved aside; when it could not be, it must be neither read nor written
    Notice notice;         // what tells the user about a refused file
};

// settingsFileRefusal, and a refused file moved aside (the file's name with ".damaged" added, and "-2", "-3" ...
// when such a file exists already), so that the program starts with its default settings.
SettingsFileCheck checkSettingsFile(const juce::File& file);
} // namespace halvek
