#pragma once

// The creation function the framework's holder calls, defined once per test program: include this header in
// exactly one of its files.
#include "product/TavuProcessor.h"
#include "standalone/TestPlugins.h"

std::function<juce::AudioProcessor*()>& halvek::test::pluginFactory()
{
    static std::function<juce::AudioProcessor*()> factory;
    return factory;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    const auto& factory = halvek::test::pluginFactory();
    return factory ? factory() : new TavuProcessor();
}
