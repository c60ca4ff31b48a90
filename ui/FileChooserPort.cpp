/*
 * Turns a request into an asynchronous file dialog and hands its answer to the callback. The
 * system chooser keeps one dialog in a member that single and multiple choice share, so starting
 * either replaces what the other left open. Cancelling is answered too, with an empty file or an
 * empty list.
 */
#include "ui/FileChooserPort.h"

namespace halvek
{
void FileChooserPort::chooseSeveral(const Request& request,
                                    std::function<void(const juce::Array<juce::File>&)> onChosen)
{
    // Built on the single choice: a cancelled choose yields an empty File, which is left out of
    // the list, so the caller gets no items instead of one invalid item.
    choose(request,
           [done = std::move(onChosen)](const juce::File& chosen)
           {
               juce::Array<juce::File> items;
               if (chosen != juce::File())
                   items.add(chosen);
               if (done)
                   done(items);
           });
}

void SystemFileChooser::chooseSeveral(const Request& request,
                                      std::function<void(const juce::Array<juce::File>&)> onChosen)
{
    // Held in the member because launchAsync returns at once, while the dialog must live until the
    // user answers.
    chooser = std::make_unique<juce::FileChooser>(request.title, request.start, request.patterns, true);
    const int flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles |
                      juce::FileBrowserComponent::canSelectMultipleItems |
                      (request.either ? juce::FileBrowserComponent::canSelectDirectories : 0);
    chooser->launchAsync(flags,
                         [done = std::move(onChosen)](const juce::FileChooser& c)
                         {
                             if (done)
                                 done(c.getResults());
                         });
}

void SystemFileChooser::choose(const Request& request, std::function<void(const juce::File&)> onChosen)
{
    chooser = std::make_unique<juce::FileChooser>(request.title, request.start, request.patterns, true);
    // The flags are tested in the order save, either, folder: a request with both either and
    // folder set still accepts files, and save overrules both.
    const int flags = request.save ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                                         juce::FileBrowserComponent::warnAboutOverwriting
                                   : juce::FileBrowserComponent::openMode |
                                         (request.either ? juce::FileBrowserComponent::canSelectFiles |
                                                               juce::FileBrowserComponent::canSelectDirectories
                                          : request.folder ? juce::FileBrowserComponent::canSelectDirectories
                                                           : juce::FileBrowserComponent::canSelectFiles);
    // The chooser belongs to this port, so its answer cannot arrive after the port is gone.
    chooser->launchAsync(flags,
                         [done = std::move(onChosen)](const juce::FileChooser& c)
                         {
                             if (done)
                                 done(c.getResult());
                         });
}
} // namespace halvek
