// The standalone program's application, which the framework's entry point creates.
#include "standalone/HalvekStandaloneApp.h"

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new juce::HalvekStandaloneApp();
}
