/*
 * Creates the groove widgets of a page, which are the file browser, tempo box, groove name and
 * drag handle, and keeps them in step with the groove library. placeGrooveWidget builds the widget
 * for an element and routes choices, drags and typed tempos to hooks in kitSurface; it answers
 * false for elements it does not handle. refreshGrooves brings the library, current groove and
 * host tempo back into the widgets. offerAddEntries finds its browsers through the items, so it
 * has to run after they are placed.
 */
#include "platform/FileNames.h"
#include "skin/SkinView.h"

#include "kithost/KitSurface.h"
#include "platform/Shell.h"
#include "skin/FileBrowser.h"
#include "skin/GrooveStrip.h"
#include "ui/ComponentProperties.h"
#include "ui/DesktopOpen.h"

#include <algorithm>

namespace halvek::drums::skin
{
namespace
{
// Also serves as a key: onReveal compares the clicked name with it to recognise the user's folder.
constexpr const char* userGroovesLabel = "User Grooves";
// The name of the groove library's own top level in a browser's tree.
constexpr const char* libraryTitle = "Grooves";

juce::String utf8(const std::string& text)
{
    return platform::shownText(text);
}
} // namespace

// The items own these browsers, so the pointers hold only until the page is built again.
std::vector<FileBrowser*> SkinView::fileBrowsers() const
{
    std::vector<FileBrowser*> found;
    for (const auto& item : items)
        if (auto* browser = dynamic_cast<FileBrowser*>(item->widget.get()))
            found.push_back(browser);
    return found;
}

void SkinView::dragGroove(const std::string& id, juce::Component& from)
{
    // A drag without a groove, without the hook or without a file on disk ends quietly.
    if (id.empty() || ! kitSurface.grooveMidiFile)
        return;
    const auto file = kitSurface.grooveMidiFile(id);
    if (! file.existsAsFile())
        return;
    // The drag object is made for the first drag and kept in a member for later ones.
    if (externalDrag == nullptr)
        externalDrag = std::make_unique<SystemExternalDrag>();
    externalDrag->dragFiles(juce::StringArray(file.getFullPathName()), from);
}

bool SkinView::placeGrooveWidget(Item& item)
{
    const auto& e = item.element;
    // A default File stands for "no user folder". The browser then gets no user root and no
    // handlers for adding, revealing or dropping files.
    const bool hasUserFolder = kitSurface.userGroovesFolder != juce::File();
    if (e.type == "filebrowser")
    {
        auto browser = std::make_unique<FileBrowser>(e.columns, e.rowHeight, look.font(skin.menuFontSize),
                                                     skin.menuText, e.colour);
        browser->setBounds(e.rect);
        browser->setRootTitle(libraryTitle);
        if (hasUserFolder)
            browser->setUserRoot(userGroovesLabel);
        // A page built again gets a new browser, which picks up where the last one stood. This
        // happens before onStateChanged is set, so restoring the state does not store it again.
        if (kitSurface.grooveBrowserState)
            browser->startFrom(*kitSurface.grooveBrowserState);
        // The browser moves into the item below, but its address stays the same. The callback
        // using this pointer belongs to the browser itself.
        auto* raw = browser.get();
        browser->onFileChosen = [this](const std::string& path)
        {
            if (kitSurface.chooseGroove)
                kitSurface.chooseGroove(utf8(path));
        };
        // The groove is chosen before it is started, because startGroove takes no path.
        browser->onFileActivated = [this](const std::string& path)
        {
            if (kitSurface.chooseGroove)
                kitSurface.chooseGroove(utf8(path));
            if (kitSurface.startGroove)
                kitSurface.startGroove();
        };
        browser->onDragRow = [this](const std::string& path, FileBrowser& from) { dragGroove(path, from); };
        browser->onStateChanged = [this, raw] { kitSurface.grooveBrowserState = raw->navigationState(); };
        if (hasUserFolder)
        {
            browser->onAdd = [this] { addGrooves(); };
            browser->onReveal = [this](const std::string& name)
            {
                // Any name other than the user label opens the folder the browser is showing,
                // whichever name was clicked.
                const auto folder = name == userGroovesLabel ? kitSurface.userGroovesFolder
                                                             : juce::File(utf8(kitSurface.grooveFolder()));
                halvek::showFolder(this, folder);
            };
            browser->onFilesDropped = [this](const juce::StringArray& paths)
            {
                std::vector<juce::File> files;
                for (const auto& path : paths)
                    if (juce::File::isAbsolutePath(path))
                        files.emplace_back(path);
                addPicked(files);
            };
        }
        // A new browser lists the library as it is now.
        ++kitSurface.grooveListGeneration;
        item.widget = std::move(browser);
        return true;
    }
    if (e.type == "text" && e.source == "tempo")
    {
        auto box = std::make_unique<TempoBox>(e.fontSize, e.hasColour ? e.colour : skin.valueText);
        box->setBounds(e.rect);
        markNoControlSurface(*box);
        auto* raw = box.get();
        box->onValueChange = [this, raw]
        {
            // Tempos filled in by refreshGrooves arrive with applying set and are not sent back.
            if (! applying && kitSurface.setTempo)
                kitSurface.setTempo(static_cast<float>(raw->getValue()));
        };
        item.widget = std::move(box);
        return true;
    }
    // A groove text with an image is not handled here and falls through to the final false.
    if (e.type == "text" && e.source == "groove" && e.image.empty())
    {
        item.widget = std::make_unique<GrooveName>(e.fontSize, e.hasColour ? e.colour : skin.valueText,
                                                   e.hasColour ? e.dimColour : skin.valueText);
        item.widget->setBounds(e.rect);
        return true;
    }
    if (e.type == "dragsource")
    {
        auto source = std::make_unique<DragSource>();
        source->setBounds(e.rect);
        auto* raw = source.get();
        auto* placed = &item;
        source->onDrag = [this, raw] { dragGroove(kitSurface.currentGroove, *raw); };
        source->onClick = [this, placed]
        {
            // A copy, because the click may change the page, and building a new page destroys the
            // item.
            const auto element = placed->element;
            if (! element.set.empty())
                applyClick(element);
            else
                applySet("ui.page", "grooves");
        };
        item.widget = std::move(source);
        return true;
    }
    return false;
}

void SkinView::offerAddEntries(const std::vector<Element>& elements)
{
    // A page with an add button of its own gets no add entry in its browsers.
    const bool ownAction =
        std::any_of(elements.begin(), elements.end(), [](const Element& e) { return e.action == "addGrooves"; });
    const bool offer = ! ownAction && kitSurface.userGroovesFolder != juce::File();
    for (auto* browser : fileBrowsers())
        browser->setAddEntry(offer);
}

void SkinView::refreshGrooves()
{
    const bool loaded = ! kitSurface.grooveName.empty();
    for (const auto& item : items)
    {
        auto* widget = item->widget.get();
        if (auto* browser = dynamic_cast<FileBrowser*>(widget))
        {
            // The groove list first: a scan finished since the last refresh brings its links and missing entries.
            const auto& grooves = kitSurface.grooves();
            const auto& library = kitSurface.grooveLibrary();
            std::set<std::string> linked;
            // Links are marked by the user prefix followed by their name, the form in which the
            // set passes them on.
            for (const auto& link : library.links)
                linked.insert(std::string(userGroovesPrefix) + link.name);
            browser->setFolderMarks(std::move(linked), library.missing);
            // A renamed groove keeps the number of entries: the list's generation and revision tell a change.
            const auto key = kitSurface.grooveFolder();
            // Packs both counters into one number, the generation in the upper 32 bits: generation
            // 3 and revision 5 give 12884901893. The inner casts keep a negative count from
            // spilling into the other half. Placing a browser raises the generation, so its first
            // refresh brings a new number.
            const auto revision =
                (static_cast<std::uint64_t>(static_cast<std::uint32_t>(kitSurface.grooveListGeneration)) << 32) |
                static_cast<std::uint32_t>(kitSurface.grooveListRevision());
            // The list of ids is built only when the folder, the current groove or the packed
            // number has changed.
            if (browser->contentsDiffer(key, kitSurface.currentGroove, revision))
            {
                std::vector<std::string> ids;
                ids.reserve(grooves.size());
                for (const auto& entry : grooves)
                    ids.push_back(entry.id);
                browser->setContents(key, std::move(ids), kitSurface.currentGroove, revision);
            }
        }
        else if (auto* name = dynamic_cast<GrooveName*>(widget))
        {
            name->setText(utf8(sourceText(item->element.source)));
        }
        else if (auto* handle = dynamic_cast<DragSource*>(widget))
        {
            // The handle takes clicks only while no groove is loaded.
            if (handle->clickEnabled() != ! loaded)
                handle->setClickEnabled(! loaded);
        }
        else if (auto* box = dynamic_cast<TempoBox*>(widget))
        {
            if (! kitSurface.hostTempo)
                continue;
            const juce::ScopedValueSetter<bool> quiet(applying, true);
            // The box can be edited only when the hook exists and says that the host's tempo is
            // unknown; without the hook it stays disabled.
            const bool enabled = kitSurface.hostTempoKnown && ! kitSurface.hostTempoKnown();
            if (box->isEnabled() != enabled)
                box->setEnabled(enabled);
            box->setGrooveLoaded(loaded);
            const auto* typing = box->typingEditor();
            // A tempo being dragged or typed is not overwritten. The editor may exist while
            // hidden, so its visibility is tested as well.
            if (! box->isMouseButtonDown() && (typing == nullptr || ! typing->isVisible()))
                box->setValue(kitSurface.hostTempo(), juce::dontSendNotification);
        }
    }
}
} // namespace halvek::drums::skin
