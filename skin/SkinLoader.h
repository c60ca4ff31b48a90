#pragma once

#include "skin/Skin.h"

#include <juce_core/juce_core.h>

#include <string_view>
#include <vector>

// Reading a kit's skin description ("skin.json", format "halvek-skin") with its included descriptions into
// a Skin. Every problem is collected in the skin's `errors`; nothing is thrown. Image and font files are only
// located, never opened, so loading stays quick however many pictures a skin names.
//
// A path a skin names resolves against the folder of the description that names it, ".." stepping up, so that
// kits can share art. The file must lie in the folder of the skin's own description (for a description inside a
// kit file, among the members below that folder) or in one of the kit folders, as the file system resolves the
// path, links followed: a path that leads anywhere else, relative or absolute, is refused with the problem
// "file outside the kit folders " and its full path, and never opened. A downloaded skin cannot reach the
// user's other files.
//
// Any thread; the editor runs it on a worker task.
namespace halvek::drums::skin
{
// The description at file, a plain file or a kit file's member; its files may lie in its folder or the kit folders.
Skin loadSkin(const juce::File& file, const std::vector<juce::File>& kitFolders = {});

// The description text; folder holds it, and its files are looked for there and in the kit folders.
Skin parseSkin(const juce::String& text, const juce::File& folder, const std::vector<juce::File>& kitFolders = {});
// The same for the bytes of a file, which need not be UTF-8.
Skin parseSkinBytes(std::string_view bytes, const juce::File& folder, const std::vector<juce::File>& kitFolders = {});
} // namespace halvek::drums::skin
