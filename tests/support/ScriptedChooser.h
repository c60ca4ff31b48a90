#pragma once

#include "ui/FileChooserPort.h"

#include <vector>

namespace halvek::test
{
// A chooser whose user is the test: it records each request and answers when the test says so.
class ScriptedChooser : public FileChooserPort
{
public:
    void choose(const Request& request, std::function<void(const juce::File&)> onChosen) override
    {
        requests.push_back(request);
        pending = std::move(onChosen);
    }

    // Answers the open request with the item (no file: cancelled); false when none is open.
    bool answer(const juce::File& chosen)
    {
        if (! pending)
            return false;
        auto done = std::exchange(pending, {});
        done(chosen);
        return true;
    }
    bool isOpen() const { return static_cast<bool>(pending) || static_cast<bool>(pendingSeveral); }

    void chooseSeveral(const Request& request, std::function<void(const juce::Array<juce::File>&)> onChosen) override
    {
        requests.push_back(request);
        pendingSeveral = std::move(onChosen);
    }
    // Answers the open request for several items (none: cancelled); false when none is open.
    bool answerSeveral(const juce::Array<juce::File>& chosen)
    {
        if (! pendingSeveral)
            return false;
        auto done = std::exchange(pendingSeveral, {});
        done(chosen);
        return true;
    }

    std::vector<Request> requests;

private:
    std::function<void(const juce::File&)> pending;
    std::function<void(const juce::Array<juce::File>&)> pendingSeveral;
};
} // namespace halvek::test
