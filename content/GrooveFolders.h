#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <string>

// The shared groove folders in their current layout: the user's grooves moved out of the old per-user location
// into "User Grooves", and the factory grooves unpacked from the embedded archive into "Grooves", replaced as a
// whole whenever the archive changed. Message thread.
namespace tavu
{
struct GrooveFolders
{
    juce::File oldGrooves;     // where older versions kept the user's grooves
    juce::File userGrooves;    // "User Grooves"
    juce::File factoryGrooves; // "Grooves"
};

// The folders of a product: its factory and user groove folders as its description gives them, and the old
// location "Grooves" in the product's folder of the user's application data.
GrooveFolders grooveFoldersOf(const juce::String& productName, const juce::File& factoryGrooves,
                              const juce::File& userGrooves);

// Moves the user's grooves from the old location to "User Grooves", deletes what is left of older factory installs
// there, creates "User Grooves" and installs the embedded factory grooves. True when they are installed and current.
bool prepareGrooveFolders(const GrooveFolders& folders);
// prepareGrooveFolders until it has succeeded once in this process; true from then on without doing anything.
bool prepareGrooveFoldersOnce(const GrooveFolders& folders);
// Whether prepareGrooveFoldersOnce has succeeded in this process.
std::atomic<bool>& grooveFoldersPrepared();

// Moves every entry of from into to (created when needed) unless to holds that name already or the name starts
// with "."; an unfinished install ("Grooves.part-" and hex digits) or a finished one of an older version (a folder
// holding ".complete") is deleted instead. from is removed once it is empty.
void moveGrooveEntries(const juce::File& from, const juce::File& to);

// The archive's fingerprint as the ".pack" marker holds it: FNV-1a over its bytes from the product's own basis,
// lower-case hexadecimal without leading zeros.
std::string grooveArchiveFingerprint(const void* archive, std::size_t size);

// Unpacks the ".mid" entries under "grooves/" of an archive into folder, unless folder's ".pack" marker already
// names this archive. The entries go to a temporary sibling first; it then takes the folder's place, the old
// folder set aside until the move worked and put back when it did not. Entry names that would leave the folder
// are skipped. True when the grooves are installed and current; on failure the old folder stays as it was.
bool installFactoryGrooves(const juce::File& folder, const void* archive, std::size_t size);
} // namespace tavu
