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
    bool isOpen() const { return static_cast<bool>(pending); }

    std::vector<Request> requests;

private:
    std::function<void(const juce::File&)> pending;
};
} // namespace halvek::test
