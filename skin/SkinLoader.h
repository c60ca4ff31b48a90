#pragma once

#include "skin/Skin.h"

#include <juce_core/juce_core.h>

// Reading a kit's skin description ("skin.json", format "halvek-skin") with its included descriptions into
// a Skin. Every problem is collected in the skin's `errors`; nothing is thrown. Image and font files are only
// located, never opened, so loading stays quick however many pictures a skin names.
//
// The files a skin names must lie in the folder of its description or below it (inside a kit file: among the
// members under that folder). A path that is absolute or climbs out of that folder is reported as a missing
// file, as written, and never touched on disk: a downloaded skin cannot reach the user's other files.
//
// Any thread; the editor runs it on a worker task.
namespace halvek::drums::skin
{
// The description at file, a plain file or a kit file's member.
Skin loadSkin(const juce::File& file);

// The description text; folder holds it, and its files are looked for in and below that folder.
Skin parseSkin(const juce::String& text, const juce::File& folder);
} // namespace halvek::drums::skin
