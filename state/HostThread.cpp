/*
 * Routes parameter and display changes by thread: on the host's thread they go straight through,
 * from elsewhere the value is set quietly and a note of it is stored under the mutex. A later
 * flush on the host's thread empties the store and replays it. The two free functions at the end
 * give callers one path whether or not they have a HostThread.
 */
#include "state/HostThread.h"

#include <algorithm>

namespace halvek
{

HostThread::HostThread(juce::AudioProcessor& hostVisible) : processor(hostVisible), host(std::this_thread::get_id()) {}

void HostThread::hostCalled()
{
    host.store(std::this_thread::get_id());
}

bool HostThread::isHostThread() const
{
    return host.load() == std::this_thread::get_id();
}

bool HostThread::reachesHost(const juce::AudioProcessorParameter& parameter) const
{
    // The index alone proves nothing, since a hidden parameter at index 3 shares that number with
    // a host one. Only the same object in that slot counts.
    const int index = parameter.getParameterIndex();
    const auto& parameters = processor.getParameters();
    return index >= 0 && index < parameters.size() && parameters.getUnchecked(index) == &parameter;
}

void HostThread::announce(juce::AudioProcessorParameter& parameter, float value)
{
    if (! reachesHost(parameter) || isHostThread())
    {
        parameter.setValueNotifyingHost(value);
        return;
    }
    // The value is set before the pointer is queued, so a flush that finds the pointer reads this
    // value or a newer one. Setting 0.2 and then 0.7 leaves one entry, announced as 0.7.
    parameter.setValue(value);
    std::lock_guard<std::mutex> lock(mutex);
    if (std::find(deferred.begin(), deferred.end(), &parameter) == deferred.end())
        deferred.push_back(&parameter);
}

void HostThread::gesture(juce::AudioProcessorParameter& parameter, bool starting)
{
    if (reachesHost(parameter) && ! isHostThread())
        return;
    if (starting)
        parameter.beginChangeGesture();
    else
        parameter.endChangeGesture();
}

void HostThread::displayChanged(const juce::AudioProcessorListener::ChangeDetails& details)
{
    if (isHostThread())
    {
        processor.updateHostDisplay(details);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    // Flags are only ever added here, so several changes before a flush become one display update
    // that covers them all.
    deferredDetails.latencyChanged |= details.latencyChanged;
    deferredDetails.parameterInfoChanged |= details.parameterInfoChanged;
    deferredDetails.programChanged |= details.programChanged;
    deferredDetails.nonParameterStateChanged |= details.nonParameterStateChanged;
    displayDeferred = true;
}

void HostThread::flush()
{
    if (! isHostThread())
        return;
    // Swapping with fresh locals resets the store and lets the lock go before listeners run. A
    // listener that led back into flush would otherwise lock the same non-recursive mutex twice.
    std::vector<juce::AudioProcessorParameter*> values;
    juce::AudioProcessorListener::ChangeDetails details;
    bool display = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        values.swap(deferred);
        std::swap(display, displayDeferred);
        std::swap(details, deferredDetails);
    }
    // Names first: a host that reads a value's text then finds the parameter's new name with it.
    if (display)
        processor.updateHostDisplay(details);
    for (auto* parameter : values)
        parameter->setValueNotifyingHost(parameter->getValue());
}

void setAndAnnounce(HostThread* host, juce::AudioProcessorParameter& parameter, float value)
{
    if (host != nullptr)
        host->announce(parameter, value);
    else
        parameter.setValueNotifyingHost(value);
}

void announceGesture(HostThread* host, juce::AudioProcessorParameter& parameter, bool starting)
{
    if (host != nullptr)
        host->gesture(parameter, starting);
    else if (starting)
        parameter.beginChangeGesture();
    else
        parameter.endChangeGesture();
}

} // namespace halvek
