#pragma once

// The framework's standalone plug-in holder: it creates the processor through createPluginFilter, opens the
// audio device and keeps the processor's state in the settings file. Its header needs the audio utilities first.
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>
