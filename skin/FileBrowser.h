#pragma once

#include "library/GrooveLibrary.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace halvek::drums::skin
{
// The groove library in side-by-side columns: an optional tree of the library's roots pinned at the left, then one
// column per folder selected in the column before it. Clicking a groove chooses it, double-clicking activates it,
// dragging a groove row drags its file out, and MIDI files or folders dropped on it go to the owner. Library paths
// are relative to the library, with "/" between folders; the user's own grooves are under "User Grooves/".
// Columns list their folder afresh from the library entries whenever they are painted or clicked.
// Message thread only.
class FileBrowser : public juce::Component, public juce::TooltipClient, public juce::FileDragAndDropTarget
{
public:
    // Columns, selection slots and first-row slots: column 0 and at most 15 columns after it.
    static constexpr int maxColumns = 16;
    // Tree rows deeper than this are left out of the pinned tree; the columns still reach them.
    static constexpr int maxTreeDepth = 8;

    using NavigationState = GrooveBrowserState;

    // One row of a column: the name shown (a groove without its extension), its path relative to the column's
    // folder, and whether it is a folder.
    struct Entry
    {
        std::string name;
        std::string path;
        bool folder = false;
        bool operator==(const Entry&) const = default;
    };

    // One row of the pinned tree: the title row ("/"), the user root, their subfolders and the add entry.
    struct TreeRow
    {
        std::string name;
        std::string path;
        int depth = 0;
        bool add = false;
        bool hasSubfolders = false;
        bool operator==(const TreeRow&) const = default;
    };

    // widths: one per column slot; rowHeight in pixels.
    FileBrowser(std::vector<int> widths, int rowHeight, juce::Font font, juce::Colour textColour,
                juce::Colour accentColour);
    ~FileBrowser() override;

    // ---- Contents, set by the owner
    // The library (an empty key: none), its entries and the library path of the loaded groove. `revision` changes
    // whenever the entries may have changed (a rename keeps their number); nothing happens while the key, the
    // loaded groove and the revision stay the same. A new key clears the selection, or puts back the remembered
    // one of that key; a new loaded groove is revealed.
    void setContents(const std::string& key, std::vector<std::string> entries, const std::string& current,
                     std::uint64_t revision);
    // Whether setContents with these would change anything.
    bool contentsDiffer(const std::string& key, const std::string& current, std::uint64_t revision) const;
    // The name of the library's top level; the browser shows the pinned tree exactly while it is not empty.
    void setRootTitle(const std::string& title);
    // The label of the user's own grooves ("User Grooves"); empty: no such root.
    void setUserRoot(const std::string& label);
    // Shows "Add Grooves" in the tree.
    void setAddEntry(bool shown);
    // Folders shown with a link mark, and folders shown as "Not found" (library paths). False when both are as
    // they were.
    bool setFolderMarks(std::set<std::string> linked, std::set<std::string> missing);
    // The remembered state the next new library key may take its selection from; its open and closed tree rows
    // are taken at once.
    void startFrom(const NavigationState& state);
    // The navigation state as the owner keeps it between browsers.
    NavigationState navigationState() const;

    // ---- Operations of the add flow
    // Opens the tree down to a folder path and selects it.
    void reveal(const std::string& path);
    // The folder selected in the tree and the columns after it, as a library path; empty without the tree or
    // when the library's top level is selected.
    std::string selectedPath() const;

    // ---- Callbacks; an unset one does nothing
    std::function<void(const std::string& path)> onFileChosen;
    std::function<void(const std::string& path)> onFileActivated;
    std::function<void()> onStateChanged;
    std::function<void()> onAdd;
    std::function<void(const std::string& folder)> onReveal;
    std::function<void(const juce::StringArray& paths)> onFilesDropped;
    std::function<void(const std::string& path, FileBrowser& browser)> onDragRow;

    // ---- What is shown, as painting and the mouse see it
    bool rootMode() const { return ! title.empty(); }
    const std::string& libraryKey() const { return key; }
    const std::string& currentGroove() const { return current; }
    const std::vector<TreeRow>& treeRows() const { return tree; }
    // The rows of a column, listed afresh; column 0 in root mode gives the tree rows as folders.
    std::vector<Entry> listColumn(int column) const;
    // The folder whose contents a column lists: the selections before it, each followed by "/".
    std::string folderPath(int column) const;
    int columnCount() const;
    int lastFirstColumn() const;
    int slots() const { return static_cast<int>(widths.size()); }
    int slotX(int slot) const;
    int slotWidth(int slot) const { return widths[static_cast<std::size_t>(slot)]; }
    // The column shown in a slot, and the slot under an x (-1 outside every slot).
    int columnInSlot(int slot) const;
    int slotAt(int x) const;
    int visibleRows() const;
    // Empty and 0 for a column past the last.
    const std::string& selectedName(int column) const;
    int firstRow(int column) const;
    int firstColumn() const { return firstVisibleColumn; }
    bool stripScrolls() const { return lastFirstColumn() > 0; }
    juce::Rectangle<float> stripThumb() const;
    juce::Rectangle<float> columnThumb(int slot) const;
    bool isDraggedOver() const { return dragOver; }
    // The tooltip of a point of the browser.
    juce::String tooltipAt(juce::Point<int> point) const;
    const std::set<std::string>& linkedFolders() const { return linked; }
    const std::set<std::string>& missingFolders() const { return missing; }

    // juce::Component, juce::TooltipClient, juce::FileDragAndDropTarget
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseDoubleClick(const juce::MouseEvent& event) override;
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    void paint(juce::Graphics& g) override;
    juce::String getTooltip() override;
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

private:
    std::vector<Entry> listFolder(const std::string& folder, bool leaveOutUserRoot) const;
    std::vector<std::string> subfolders(const std::string& treePath) const;
    bool isOpen(const std::string& treePath) const;
    void addTreeChildren(const std::string& treePath, int depth);
    void rebuildTree();
    std::string currentItem(int column) const;
    bool treeRowHoldsCurrent(const TreeRow& row) const;
    int stripRight() const;
    int pinnedWidth() const;
    int slotOfColumn(int column) const;
    void clampFirstColumn();
    void clampFirstRow(int column);
    void clickEntry(int column, int row, int x);
    void selectFolder(int column, const Entry& entry);
    void stateChanged();
    // The groove file row under a point of the browser, as a library path; empty for a folder or no row.
    std::string fileAt(juce::Point<int> point) const;

    void paintColumn(juce::Graphics& g, int slot, int count);
    void paintEntry(juce::Graphics& g, int slot, int column, const Entry& entry, int y, const std::string& item);
    void paintTreeRow(juce::Graphics& g, int slot, const TreeRow& row, int y);
    void paintScrollMarks(juce::Graphics& g, int slot, int column, int entries);
    void paintStrip(juce::Graphics& g);

    // The library path of the tree's title row, and the user root's folder.
    static inline const std::string topLevel = "/";
    static inline const std::string userGroovesLabel = "User Grooves";

    const std::vector<int> widths;
    const int rowHeight;
    const juce::Font font;
    const juce::Colour text, accent;

    std::string key;
    std::vector<std::string> entries;
    std::string current;
    std::uint64_t revision = 0;
    bool hasContents = false;
    std::string title;
    std::string userRoot;
    bool addEntry = false;
    std::set<std::string> linked, missing;

    std::vector<std::string> selected;
    std::vector<int> firstRows;
    int firstVisibleColumn = 0;
    std::set<std::string> opened, closed;
    std::vector<TreeRow> tree;
    NavigationState remembered;
    bool hasRemembered = false;

    bool dragOver = false;
    int thumbColumn = -1;
    float thumbGrab = 0.0f;
    bool stripDragging = false;
    float stripGrab = 0.0f;
    bool draggedOut = false;
    float stripRemainder = 0.0f;
    float rowRemainder = 0.0f;
};
} // namespace halvek::drums::skin
