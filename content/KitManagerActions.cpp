/*
 * Carries out what the user does in the kit manager and at the kit prompt: clicks on tiles, menu
 * rows, confirmations, file and folder choices, the main pill and the way back. Downloads go to
 * queue(), while removing and choosing kits go to host; a refusal text either of them returns is
 * shown through setMessage. requestDownload leaves update() to its callers. Menus, dialogs and
 * choosers answer later, when the model may be gone, so their callbacks hold a weak reference and
 * check it first.
 */
#include "content/InstalledKits.h"
#include "content/KitDownloads.h"
#include "content/KitManagerModel.h"
#include "platform/Shell.h"
#include "ui/DesktopOpen.h"
#include "ui/Dialog.h"
#include "ui/PopupMenus.h"
#include "ui/WidgetColours.h"

namespace tavu
{
namespace
{
const char* const folderSource = "folder";
constexpr float confirmationDim = 0.65f;
} // namespace

void KitManagerModel::requestDownload(const juce::String& kit)
{
    if (const auto refusal = queue().request(kit); refusal.isNotEmpty())
        setMessage(refusal, problemMessage, kit);
}

void KitManagerModel::tileClicked(const juce::String& kit)
{
    auto& q = queue();
    // A click on a kit that waits in the queue without any bytes takes it out and unticks it. Once
    // bytes are there, a click changes only the tick, so it can't throw away a partial download.
    if (q.isQueuedIdle(kit) && q.progressOf(kit).done == 0)
    {
        q.cancel(kit);
        unticked.insert(kit);
    }
    else if (unticked.erase(kit) > 0)
    {
        // Ticking a kit again while a download runs puts it in the queue at once. Otherwise the
        // tick just waits for downloadSelected.
        if (anyDownloadRunning())
            requestDownload(kit);
    }
    else
        unticked.insert(kit);
    update();
}

juce::PopupMenu KitManagerModel::kitMenu(const juce::String& kit)
{
    juce::PopupMenu menu;
    for (const auto& row : tileState(kit).menuItems)
    {
        juce::PopupMenu::Item item(row);
        item.setAction(
            [self = juce::WeakReference<KitManagerModel>(this), kit, row]
            {
                if (auto* model = self.get())
                    model->runMenu(kit, row);
            });
        if (row == "Cancel" || row == "Remove from this computer")
            item.setColour(juce::Colour(halvek::colours::kitManager::dangerLight));
        menu.addItem(std::move(item));
    }
    return menu;
}

void KitManagerModel::openKitMenu(const juce::String& kit, juce::Component* anchor)
{
    halvek::detail::showMenu(kitMenu(kit), anchor, false, nullptr);
}

void KitManagerModel::runMenu(const juce::String& kit, const juce::String& row)
{
    // Rows are told apart by their label text, so a label changed in tileState must be changed
    // here and in kitMenu's colour test too.
    if (row == "Pause")
        queue().pause(kit);
    else if (row == "Resume" || row == "Download")
        requestDownload(kit);
    else if (row == "Cancel")
        confirmCancel(kit);
    else if (row == "Locate...")
        locateKit(kit);
    else if (row == halvek::platform::showInFolderLabel)
    {
        const auto file = host.kitFile(kit);
        if (services.reveal)
            services.reveal(file);
        else
            halvek::showFolder(dialogHost ? dialogHost() : nullptr, file.getParentDirectory());
    }
    else if (row == "Remove from this computer")
        confirmRemove(kit);
    // The confirmations and the chooser return before the user has answered, so their callbacks
    // call update() again when something was done.
    update();
}

void KitManagerModel::showConfirmation(const juce::String& title, const juce::String& text,
                                       const juce::String& keepLabel, const juce::String& acceptLabel,
                                       std::function<void()> onAccepted)
{
    auto* target = dialogHost ? dialogHost() : nullptr;
    // Without a component to show the dialog on, onAccepted is never called. Callers that need
    // another outcome must test for this themselves, as confirmCancel does.
    if (target == nullptr)
        return;
    auto dialog = halvek::Dialog::confirmDestructive(title, text, acceptLabel, keepLabel);
    dialog->destructiveColour = juce::Colour(halvek::colours::kitManager::danger);
    halvek::DialogOverlayOptions options;
    options.dim = confirmationDim;
    options.closeOnOutsideClick = false;
    halvek::Dialog::showOverlay(
        target, std::move(dialog),
        [self = juce::WeakReference<KitManagerModel>(this),
         accepted = std::move(onAccepted)](halvek::Dialog::Result result)
        {
            // This check runs before accepted, which is why the callbacks passed in by
            // confirmCancel and confirmRemove may capture a plain this.
            if (self.get() != nullptr && result.accepted)
                accepted();
        },
        options);
}

void KitManagerModel::confirmCancel(const juce::String& kit)
{
    const auto progress = queue().progressOf(kit);
    auto* target = dialogHost ? dialogHost() : nullptr;
    // With nothing downloaded there is nothing to lose, and without a host nobody can be asked; in
    // both cases the download is cancelled at once.
    if (progress.done == 0 || target == nullptr)
    {
        queue().cancel(kit);
        update();
        return;
    }
    showConfirmation("Cancel the " + kit + " download?", "You'll lose what's downloaded so far.", "Keep Downloading",
                     "Cancel Download",
                     [this, kit]
                     {
                         queue().cancel(kit);
                         unticked.insert(kit);
                         update();
                     });
}

void KitManagerModel::confirmRemove(const juce::String& kit)
{
    // Unlike a cancel, a removal does not go ahead when it can't be confirmed.
    if (! dialogHost || dialogHost() == nullptr)
        return;
    const auto file = host.kitFile(kit);
    const auto bytes = file.existsAsFile() ? file.getSize() : 0;
    showConfirmation("Remove " + kit + " from this computer?",
                     "This frees up " + KitDownloads::formatSize(bytes) + "." +
                         // Only a store to download from brings the kit back.
                         (queue().hasStore() ? " You can download it again any time." : ""),
                     "Keep", "Remove",
                     [this, kit]
                     {
                         if (const auto refusal = host.removeKit(kit, false); refusal.isNotEmpty())
                             setMessage(refusal, problemMessage, kit);
                         update();
                     });
}

void KitManagerModel::locateKit(const juce::String& kit)
{
    halvek::FileChooserPort::Request request;
    request.title = "Locate " + kit;
    request.start = host.defaultKitFolder();
    request.patterns = "*.hkit";
    services.chooser->choose(request,
                             [self = juce::WeakReference<KitManagerModel>(this), kit](const juce::File& chosen)
                             {
                                 auto* model = self.get();
                                 if (model == nullptr || chosen == juce::File())
                                     return;
                                 // The name is compared first, case-sensitively, and adoptKitFile
                                 // is not called for a file with another name. A wrong name and a
                                 // refused file give the same message.
                                 const bool ok = chosen.getFileName() == kit + ".hkit" &&
                                                 model->host.installedFactoryKits().adoptKitFile(chosen);
                                 if (ok)
                                     model->setMessage({}, neutralMessage, {});
                                 else
                                     model->setMessage("Please locate " + kit + ".hkit", problemMessage, kit);
                                 model->update();
                             });
}

void KitManagerModel::changeFolder()
{
    // Tested before the chooser opens, so that the user does not pick a folder in vain.
    if (queue().anyActive())
    {
        setMessage("You can't change the folder while downloading.", problemMessage, folderSource);
        return;
    }
    halvek::FileChooserPort::Request request;
    request.title = "Choose a folder for your Tavu Drums kits";
    request.start = queue().downloadFolder();
    request.folder = true;
    services.chooser->choose(request,
                             [self = juce::WeakReference<KitManagerModel>(this)](const juce::File& chosen)
                             {
                                 auto* model = self.get();
                                 if (model == nullptr || chosen == juce::File() || ! chosen.isDirectory())
                                     return;
                                 if (! model->services.canWrite(chosen))
                                 {
                                     model->setMessage("Tavu Drums can't save to that folder. Pick another one.",
                                                       problemMessage, folderSource);
                                     return;
                                 }
                                 // A download may have started while the chooser was open, so the
                                 // queue's own answer decides. On false the installed kits keep
                                 // their folder too, and both stay on the same one.
                                 if (! model->queue().setDownloadFolder(chosen))
                                     return;
                                 model->host.installedFactoryKits().setKitFolder(chosen);
                                 model->update();
                             });
}

void KitManagerModel::downloadSelected()
{
    for (const auto& kit : kits())
    {
        const auto st = tileState(kit);
        // A progress of exactly 0 counts, so a download paused before its first byte is resumed as
        // well. Paused downloads are taken whether ticked or not.
        const bool pausedDownload = st.progress >= 0.0f && st.paused;
        if (! ((st.tickable && st.ticked) || pausedDownload))
            continue;
        // A kit that failed to load goes to removeKit with true as its second argument instead of
        // to the queue; the removal confirmed from the menu passes false.
        if (st.loadFailed)
        {
            if (const auto refusal = host.removeKit(kit, true); refusal.isNotEmpty())
                setMessage(refusal, problemMessage, kit);
        }
        else
            requestDownload(kit);
    }
    update();
}

void KitManagerModel::closeManager()
{
    // With a playable kit the manager can close. Without one it closes only if there was one
    // before and it is not shown full screen; otherwise the call does nothing.
    if (! (anyKitPlayable() || (hadPlayableKit && ! fullScreen)))
        return;
    opened = false;
    setMessage({}, neutralMessage, {});
    if (requestedKit.isEmpty())
    {
        // The focused kit stays if it can be played; if not, the first playable one in the order
        // of kits() is chosen. When none is playable, the choice is left alone.
        if (! playable(focusKit()))
            for (const auto& kit : kits())
                if (playable(kit))
                {
                    host.chooseKit(kit);
                    break;
                }
    }
    else
        promptKit = std::exchange(requestedKit, {});
    update();
}

void KitManagerModel::goBack()
{
    const auto previous = std::exchange(promptKit, {});
    // backKit is used only if it can still be played. Otherwise the search looks for another
    // playable kit, leaving out the one whose prompt is being left, and with none found the
    // manager opens instead.
    juce::String target = playable(backKit) ? backKit : juce::String();
    if (target.isEmpty())
        for (const auto& kit : kits())
            if (kit != previous && playable(kit))
                target = kit;
    backKit = {};
    if (target.isNotEmpty())
        host.chooseKit(target);
    else
        open();
    update();
}

void KitManagerModel::promptAction(const juce::String& label)
{
    const auto kit = promptKit;
    if (label == "Back")
    {
        // goBack calls update() itself and has already replaced promptKit, so nothing below may
        // run.
        goBack();
        return;
    }
    if (label == "Download")
    {
        if (tileState(kit).loadFailed)
        {
            if (const auto refusal = host.removeKit(kit, true); refusal.isNotEmpty())
                setMessage(refusal, problemMessage, kit);
        }
        else
            requestDownload(kit);
    }
    else if (label == "Resume")
        requestDownload(kit);
    else if (label == "Locate...")
        locateKit(kit);
    update();
}

void KitManagerModel::mainAction()
{
    // The pill acts as the user saw it: a Download or Resume pill that a download started since it was drawn (by
    // another instance, on this queue or in another process) turned into Pause still downloads, joining that
    // download instead of pausing it.
    int pill = mainPillState();
    if (pill == pausePill && (shownPill == startPill || shownPill == resumePill))
        pill = shownPill;
    switch (pill)
    {
    // Both pills share one action, since downloadSelected picks the ticked and the paused kits by
    // itself. It and closeManager take care of update(), so only the pause case calls it here.
    case startPill:
    case resumePill:
        downloadSelected();
        break;
    case pausePill:
        for (const auto& kit : kits())
            if (const auto st = tileState(kit); st.progress >= 0.0f && ! st.paused)
                queue().pause(kit);
        update();
        break;
    case closePill:
        closeManager();
        break;
    default:
        break;
    }
}
} // namespace tavu
