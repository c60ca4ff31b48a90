#pragma once

#include <juce_core/juce_core.h>

namespace halvek::platform
{
// Moves a file or folder into the user's trash, the desktop's home trash under the user data folder
// ("Trash/files", created when missing), with the "Trash/info" record a file manager needs to put it back.
// An item whose name is taken in the trash gets a number. True when the item is gone from its place; a path
// that does not exist counts as moved. Message thread or any one thread at a time per item.
// The system's error number of the step that failed, 0 when the item is gone.
struct TrashResult
{
    int error = 0;
    explicit operator bool() const noexcept { return error == 0; }
};
TrashResult moveToTrash(const juce::File& item);
} // namespace halvek::platform
