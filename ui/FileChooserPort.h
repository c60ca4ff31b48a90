#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace halvek
{
// Asks the user for one file or one folder. Screens hold one and tests hand in a scripted one.
// Thread contract: message thread only.
class FileChooserPort
{
public:
    struct Request
    {
        juce::String title;
        juce::File start;
        juce::String patterns; // for example "*.hkit"; empty for any file
        bool folder = false;   // a folder instead of a file
        bool either = false;   // a file or a folder, whichever the user picks
        bool save = false;     // a file to write; the chooser asks before replacing one that exists
    };

    virtual ~FileChooserPort() = default;

    // Shows the chooser without waiting; a new request replaces one still open, whose answer then never comes.
    // onChosen runs on the message thread with the chosen item, or with no file when the user cancelled; never
    // after the port is gone.
    virtual void choose(const Request& request, std::function<void(const juce::File&)> onChosen) = 0;
    // As choose, for several items at once (files, and folders too with `either`); onChosen gets none when the
    // user cancelled. Unless replaced, asks for one item.
    virtual void chooseSeveral(const Request& request, std::function<void(const juce::Array<juce::File>&)> onChosen);
};

// The system's own asynchronous file and folder dialogs.
class SystemFileChooser : public FileChooserPort
{
public:
    void choose(const Request& request, std::function<void(const juce::File&)> onChosen) override;
    void chooseSeveral(const Request& request, std::function<void(const juce::Array<juce::File>&)> onChosen) override;

private:
    std::unique_ptr<juce::FileChooser> chooser;
};
} // namespace halvek
