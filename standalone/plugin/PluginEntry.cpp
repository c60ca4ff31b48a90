// The entry point every deliverable's wrapper calls. The wrapper has already set the type it is building
// (standalone, VST3 or AAX), which the processor reports in its first log line.
#include "product/TavuProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return TavuProcessor::create();
}
