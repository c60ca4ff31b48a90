#include "state/PluginState.h"

namespace halvek::drums
{

PluginState::PluginState(const juce::String& stateTypeName) : State(stateTypeName, sessionSchema, slotTotal, 0) {}

// The fields go first, in reverse order, then the store.
PluginState::~PluginState() = default;

} // namespace halvek::drums
