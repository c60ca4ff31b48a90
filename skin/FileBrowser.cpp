/*
 * Shows a flat list of '/'-separated paths as columns of folders and files. Nothing is stored per
 * column except the chosen name and first row: listColumn works out a column's rows from the
 * choices to its left. In root mode column 0 is a folder tree whose rows carry whole paths, and it
 * stays pinned while the other columns scroll. The tree is a cache, so a change to the entries,
 * the titles, the add row or the open and closed sets must be followed by rebuildTree. setContents
 * brings in new entries and moves the selection to the current file.
 */
#include "skin/FileBrowser.h"

#include "platform/FileNames.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace halvek::drums::skin
{
namespace
{
const std::string addGroovesLabel = "Add Grooves";

// A text shorter than head does not match, and an empty head matches everything, which listFolder
// relies on for the topmost folder.
bool startsWith(const std::string& text, const std::string& head)
{
    return text.compare(0, head.size(), head) == 0;
}

juce::String utf8(const std::string& text)
{
    return platform::shownText(text);
}

// Natural order without regard to case: "Kit 2" comes before "Kit 10". Names differing only in
// case count as equal, and std::sort promises no order between those.
bool naturalLess(const FileBrowser::Entry& a, const FileBrowser::Entry& b)
{
    return utf8(a.name).compareNatural(utf8(b.name), false) < 0;
}

} // namespace

// The row height is kept at 1 or more because visibleRows divides by it. The selection and the
// first rows always have maxColumns places, however many widths are given.
FileBrowser::FileBrowser(std::vector<int> columnWidths, int height, juce::Font browserFont, juce::Colour textColour,
                         juce::Colour accentColour)
    : widths(std::move(columnWidths)), rowHeight(std::max(1, height)), font(std::move(browserFont)), text(textColour),
      accent(accentColour), selected(maxColumns), firstRows(maxColumns, 0)
{
}

FileBrowser::~FileBrowser() = default;

// ---- Contents

bool FileBrowser::contentsDiffer(const std::string& newKey, const std::string& newCurrent,
                                 std::uint64_t newRevision) const
{
    // The first call always differs, so even empty contents are taken once. The entries themselves
    // are not compared: a changed list under the same key and current file needs a new revision,
    // or it is ignored.
    return ! hasContents || newKey != key || newCurrent != current || newRevision != revision;
}

void FileBrowser::setContents(const std::string& newKey, std::vector<std::string> newEntries,
                              const std::string& newCurrent, std::uint64_t newRevision)
{
    if (! contentsDiffer(newKey, newCurrent, newRevision))
        return;
    // Both flags must be worked out before hasContents, key and current are overwritten below.
    const bool keyChanged = ! hasContents || newKey != key;
    const bool currentChanged = ! hasContents || newCurrent != current;
    hasContents = true;
    entries = std::move(newEntries);
    revision = newRevision;
    // The tree's folders come from the entries.
    rebuildTree();

    if (keyChanged)
    {
        key = newKey;
        std::fill(selected.begin(), selected.end(), std::string());
        std::fill(firstRows.begin(), firstRows.end(), 0);
        // The state given to startFrom is used only if it belongs to this key and has the same
        // number of columns, so indexing by column stays in range.
        if (hasRemembered && remembered.libraryKey == key && remembered.selected.size() == selected.size() &&
            remembered.firstRows.size() == firstRows.size())
        {
            selected = remembered.selected;
            firstRows = remembered.firstRows;
        }
    }

    // A new revision alone does not come in here, so a refreshed list leaves the folders the user
    // has chosen as they are.
    if (keyChanged || currentChanged)
    {
        current = newCurrent;
        if (! current.empty())
        {
            // The last part is the file name and is dropped: "Rock/Slow/a.mid" leaves the folders
            // Rock and Slow, and "a.mid" leaves none.
            auto parts = juce::StringArray::fromTokens(utf8(current), "/", "");
            parts.remove(parts.size() - 1);
            std::vector<std::string> folders;
            for (const auto& part : parts)
                folders.push_back(part.toStdString());
            if (rootMode())
            {
                // A tree row's path can span several folders. covered counts how many leading
                // folders of the current file it takes up, so that column 1 starts with the next
                // one.
                auto& slot0 = selected[0];
                std::size_t covered = 0;
                bool keep = false;
                // The chosen row is kept if the current file lies beneath it. The top level holds
                // whatever is outside the user folder. For other rows the added "/" stops "Rock"
                // from claiming "Rockabilly/a.mid".
                if (slot0 == topLevel)
                    keep = folders.empty() || folders.front() != userGroovesLabel;
                else if (! slot0.empty())
                    keep = startsWith(current, slot0 + "/");
                if (keep)
                {
                    // Slashes plus one gives the number of folders: "Rock/Slow" covers 2, so for
                    // "Rock/Slow/Fills/a.mid" column 1 gets Fills.
                    covered = slot0 == topLevel
                                  ? 0
                                  : static_cast<std::size_t>(std::count(slot0.begin(), slot0.end(), '/')) + 1;
                    covered = std::min(covered, folders.size());
                }
                else
                {
                    // Chooses a new row: the top level for a file in no folder, otherwise the
                    // first folder, or the user folder with the one below it. "Rock/Slow/a.mid"
                    // gives row Rock and Slow in column 1. The min covers a file lying directly in
                    // the user folder, where only one folder exists.
                    covered = folders.empty() ? 0 : (folders.front() == userGroovesLabel ? 2 : 1);
                    covered = std::min(covered, folders.size());
                    std::string joined;
                    for (std::size_t i = 0; i < covered; ++i)
                        joined += (i == 0 ? "" : "/") + folders[i];
                    slot0 = covered == 0 ? topLevel : joined;
                }
                // Columns past the last folder are cleared, so no choice from the previous file is
                // left over.
                for (int i = 1; i < maxColumns; ++i)
                {
                    const auto part = covered + static_cast<std::size_t>(i - 1);
                    selected[static_cast<std::size_t>(i)] = part < folders.size() ? folders[part] : std::string();
                }
            }
            else
            {
                // Without a tree each column takes one folder, column 0 the first; folders beyond
                // maxColumns are left out.
                for (int i = 0; i < maxColumns; ++i)
                    selected[static_cast<std::size_t>(i)] = static_cast<std::size_t>(i) < folders.size()
                                                                ? folders[static_cast<std::size_t>(i)]
                                                                : std::string();
            }
            rebuildTree();
        }
    }

    if (selected[0].empty())
    {
        if (rootMode())
        {
            // Takes the first folder below a title row. The add row also has depth 1, but its path
            // is empty, so reaching it leaves nothing selected.
            for (const auto& row : tree)
                if (row.depth == 1)
                {
                    selected[0] = row.path;
                    break;
                }
        }
        else
        {
            for (const auto& entry : listColumn(0))
                if (entry.folder)
                {
                    selected[0] = entry.name;
                    break;
                }
        }
    }

    // Scrolls to the deepest columns. This has to follow the selection steps, because the number
    // of columns depends on what is selected.
    firstVisibleColumn = lastFirstColumn();
    clampFirstColumn();
    repaint();
}

void FileBrowser::setRootTitle(const std::string& newTitle)
{
    if (newTitle == title)
        return;
    title = newTitle;
    rebuildTree();
    clampFirstColumn();
    repaint();
}

// The label is only the text of the row; its path stays userGroovesLabel, so renaming it does not
// disturb the selection. An empty label takes the row away.
void FileBrowser::setUserRoot(const std::string& label)
{
    if (label == userRoot)
        return;
    userRoot = label;
    rebuildTree();
    repaint();
}

void FileBrowser::setAddEntry(bool shown)
{
    if (shown == addEntry)
        return;
    addEntry = shown;
    rebuildTree();
    repaint();
}

// Returns whether anything changed. The marks are not part of the tree rows, so a repaint is
// enough and the tree is not rebuilt.
bool FileBrowser::setFolderMarks(std::set<std::string> newLinked, std::set<std::string> newMissing)
{
    if (newLinked == linked && newMissing == missing)
        return false;
    linked = std::move(newLinked);
    missing = std::move(newMissing);
    repaint();
    return true;
}

// The open and closed folders apply at once, but the selection and first rows wait until
// setContents switches to the matching key. Call this before the contents are set.
void FileBrowser::startFrom(const NavigationState& state)
{
    remembered = state;
    hasRemembered = true;
    opened = state.opened;
    closed = state.closed;
    rebuildTree();
}

FileBrowser::NavigationState FileBrowser::navigationState() const
{
    // The values fill the struct by position, so their order must follow its members.
    return {key, selected, firstRows, firstVisibleColumn, opened, closed};
}

// ---- Listing

std::vector<FileBrowser::Entry> FileBrowser::listFolder(const std::string& folder, bool leaveOutUserRoot) const
{
    // Folders are not listed in entries; they are derived from the paths. The folder argument must
    // be empty or end in "/". With "Rock/a.mid" and "Rock/Slow/b.mid", the folder "Rock/" gives
    // Slow and then a.
    std::vector<Entry> folders, files;
    std::set<std::string> seen;
    for (const auto& path : entries)
    {
        if (! startsWith(path, folder))
            continue;
        const auto rest = path.substr(folder.size());
        const auto slash = rest.find('/');
        if (slash == std::string::npos)
        {
            // A path equal to the folder itself, such as "Rock/", adds no row here, yet it makes
            // Rock appear in the listing one level up even if it holds no files.
            if (rest.empty())
                continue;
            // Only the last extension is cut from the shown name: "a.b.mid" shows as "a.b" while
            // the second field keeps the full name.
            const auto dot = rest.rfind('.');
            files.push_back({dot == std::string::npos ? rest : rest.substr(0, dot), rest, false});
            continue;
        }
        // Many paths share a folder, so seen lets each name through once.
        auto name = rest.substr(0, slash);
        if (name.empty() || (leaveOutUserRoot && name == userGroovesLabel) || ! seen.insert(name).second)
            continue;
        folders.push_back({name, name, true});
    }
    std::sort(folders.begin(), folders.end(), naturalLess);
    std::sort(files.begin(), files.end(), naturalLess);
    folders.insert(folders.end(), files.begin(), files.end());
    return folders;
}

// Joins the choices left of the column and ends in "/": "Rock/Slow" and Fills give
// "Rock/Slow/Fills/" for column 2. The top level adds nothing, as its path is the empty start. An
// unselected column would add a bare "/", which listColumn rules out beforehand.
std::string FileBrowser::folderPath(int column) const
{
    std::string path;
    for (int i = 0; i < column && i < maxColumns; ++i)
    {
        const auto& name = selected[static_cast<std::size_t>(i)];
        if (i == 0 && rootMode() && name == topLevel)
            continue;
        path += name + "/";
    }
    return path;
}

std::vector<FileBrowser::Entry> FileBrowser::listColumn(int column) const
{
    if (key.empty() || column < 0 || column >= maxColumns)
        return {};
    for (int i = 0; i < column; ++i)
        if (selected[static_cast<std::size_t>(i)].empty())
            return {};
    if (rootMode() && column == 0)
    {
        std::vector<Entry> rows;
        for (const auto& row : tree)
            rows.push_back({row.name, row.path, true});
        return rows;
    }
    // Directly under the top level the user folder is left out, because it has a tree row of its
    // own.
    return listFolder(folderPath(column), rootMode() && column == 1 && selected[0] == topLevel);
}

// Never less than 1, even with nothing to list. Counting stops at the first column that has no
// choice to its left or no rows. Each step lists the column afresh, so the cost grows with the
// number of entries.
int FileBrowser::columnCount() const
{
    int count = 1;
    for (int i = 1; i < maxColumns; ++i)
    {
        if (selected[static_cast<std::size_t>(i - 1)].empty() || listColumn(i).empty())
            break;
        ++count;
    }
    return count;
}

int FileBrowser::lastFirstColumn() const
{
    return std::max(0, columnCount() - slots());
}

// The name in this column that leads to the current file, or nothing if the file lies elsewhere.
// For "Rock/Slow/a.mid" with Rock and Slow chosen in plain columns, column 1 gives Slow and column
// 2 gives "a.mid".
std::string FileBrowser::currentItem(int column) const
{
    if (current.empty())
        return {};
    const auto folder = folderPath(column);
    if (! startsWith(current, folder))
        return {};
    const auto rest = current.substr(folder.size());
    return rest.substr(0, rest.find('/'));
}

// ---- Tree

std::vector<std::string> FileBrowser::subfolders(const std::string& treePath) const
{
    std::vector<std::string> names;
    const bool top = treePath == topLevel;
    for (const auto& entry : listFolder(top ? std::string() : treePath + "/", top))
        if (entry.folder)
            names.push_back(entry.name);
    return names;
}

// The two title rows are open unless listed in closed; all other folders are shut unless listed in
// opened. Opening or shutting a row therefore has to change the right set.
bool FileBrowser::isOpen(const std::string& treePath) const
{
    if (treePath == topLevel || treePath == userGroovesLabel)
        return closed.count(treePath) == 0;
    return opened.count(treePath) != 0;
}

// depth is that of the parent, and the rows go in at depth + 1. The limit ends the recursion, and
// adding children right after their parent keeps the tree in display order.
void FileBrowser::addTreeChildren(const std::string& treePath, int depth)
{
    if (depth + 1 > maxTreeDepth)
        return;
    for (const auto& name : subfolders(treePath))
    {
        const auto path = treePath == topLevel ? name : treePath + "/" + name;
        tree.push_back({name, path, depth + 1, false, ! subfolders(path).empty()});
        if (isOpen(path))
            addTreeChildren(path, depth + 1);
    }
}

// The tree stays empty outside root mode. A title row is added even when its folder is shut or has
// no subfolders.
void FileBrowser::rebuildTree()
{
    tree.clear();
    if (! rootMode())
        return;
    tree.push_back({title, topLevel, 0, false, ! subfolders(topLevel).empty()});
    if (isOpen(topLevel))
        addTreeChildren(topLevel, 0);
    if (! userRoot.empty())
    {
        tree.push_back({userRoot, userGroovesLabel, 0, false, ! subfolders(userGroovesLabel).empty()});
        if (isOpen(userGroovesLabel))
            addTreeChildren(userGroovesLabel, 0);
    }
    // The add row stands for no folder, hence the empty path; treeRowHoldsCurrent skips it by its
    // flag.
    if (addEntry)
        tree.push_back({addGroovesLabel, std::string(), 1, true, false});
}

bool FileBrowser::treeRowHoldsCurrent(const TreeRow& row) const
{
    if (current.empty() || row.add)
        return false;
    if (row.path == topLevel)
        return ! startsWith(current, userGroovesPrefix);
    return startsWith(current, row.path + "/");
}

// ---- Add flow

void FileBrowser::reveal(const std::string& path)
{
    // Opens each folder above the path but not the path itself: "A/B/C" opens "A" and "A/B".
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
    {
        const auto folder = path.substr(0, slash);
        if (folder.empty())
            continue;
        closed.erase(folder);
        opened.insert(folder);
    }
    // The title row above has to be open as well, or the revealed row would not be in the tree.
    // Title rows go by the closed set, so erasing is what opens them.
    if (path == userGroovesLabel || startsWith(path, userGroovesPrefix))
        closed.erase(userGroovesLabel);
    else
        closed.erase(topLevel);
    // The whole path goes into column 0, as tree rows are chosen by path. The choices to its right
    // belonged to another folder and are dropped.
    selected[0] = path;
    for (int i = 1; i < maxColumns; ++i)
    {
        selected[static_cast<std::size_t>(i)].clear();
        firstRows[static_cast<std::size_t>(i)] = 0;
    }
    rebuildTree();
    firstVisibleColumn = 0;
    // Called once selection, tree and scroll position are settled, so a listener asking for
    // navigationState gets the new state.
    stateChanged();
    repaint();
}

// Has no trailing "/", unlike folderPath. The result is empty outside root mode and also when only
// the top level is chosen, so empty does not tell these apart.
std::string FileBrowser::selectedPath() const
{
    if (! rootMode())
        return {};
    std::string path = selected[0] == topLevel ? std::string() : selected[0];
    for (int i = 1; i < maxColumns; ++i)
    {
        const auto& name = selected[static_cast<std::size_t>(i)];
        if (name.empty())
            break;
        path += (path.empty() ? "" : "/") + name;
    }
    return path;
}

// ---- Geometry

int FileBrowser::slotX(int slot) const
{
    // Adds up the widths to the left of the slot; with widths 120, 100 and 80, slot 2 starts at
    // 220. Passing slots() gives the right edge of the last one.
    return std::accumulate(widths.begin(), widths.begin() + std::clamp(slot, 0, slots()), 0);
}

int FileBrowser::stripRight() const
{
    return std::min(slotX(slots()), getWidth());
}

int FileBrowser::pinnedWidth() const
{
    return rootMode() && slots() > 0 ? widths.front() : 0;
}

// In root mode slot 0 always shows the tree and only the others scroll: with firstVisibleColumn 1,
// slot 1 shows column 2.
int FileBrowser::columnInSlot(int slot) const
{
    return rootMode() && slot == 0 ? 0 : slot + firstVisibleColumn;
}

// The reverse of columnInSlot, with -1 for a column scrolled out of view. In root mode a scrolled
// column must not land in slot 0, which belongs to the tree.
int FileBrowser::slotOfColumn(int column) const
{
    if (rootMode() && column == 0)
        return 0;
    const int slot = column - firstVisibleColumn;
    return slot >= (rootMode() ? 1 : 0) && slot < slots() ? slot : -1;
}

// A border belongs to the slot on its right. The step adds the width of slot k before k moves on,
// so the order of the two parts matters.
int FileBrowser::slotAt(int x) const
{
    for (int k = 0, left = 0; k < slots(); left += slotWidth(k), ++k)
        if (x >= left && x < left + slotWidth(k))
            return k;
    return -1;
}

const std::string& FileBrowser::selectedName(int column) const
{
    // Gives an out-of-range column something lasting to refer to, since the function returns a
    // reference.
    static const std::string none;
    return column >= 0 && column < maxColumns ? selected[static_cast<std::size_t>(column)] : none;
}

int FileBrowser::firstRow(int column) const
{
    return column >= 0 && column < maxColumns ? firstRows[static_cast<std::size_t>(column)] : 0;
}

int FileBrowser::visibleRows() const
{
    return std::max(1, getHeight() / rowHeight);
}

juce::Rectangle<float> FileBrowser::stripThumb() const
{
    const int last = lastFirstColumn();
    // With nothing to scroll the thumb is empty, which also keeps last from being a zero divisor
    // below.
    if (last <= 0)
        return {};
    const float pinned = (float)pinnedWidth();
    const float track = (float)stripRight() - pinned;
    const int scrolling = slots() - (rootMode() ? 1 : 0);
    // The pinned tree column is outside the track. With three slots, five columns and a track of
    // 200 in root mode, last is 2 and the thumb is 2 * 200 / 4 = 100 long; at firstVisibleColumn 1
    // it sits 50 along.
    float length = (float)scrolling * track / (float)std::max(1, scrolling + last);
    if (length < 25.0f)
        length = 24.0f;
    const float x = pinned + (track - length) * (float)firstVisibleColumn / (float)last;
    return {x, (float)getHeight() - 6.0f, length, 4.0f};
}

juce::Rectangle<float> FileBrowser::columnThumb(int slot) const
{
    const int column = columnInSlot(slot);
    const int count = static_cast<int>(listColumn(column).size());
    const int rows = visibleRows();
    const float height = (float)getHeight();
    // A height of 204 with 10 visible rows out of 40 gives 10 * 200 / 40 = 50. Scrolled to row 15
    // of at most 30, it starts at 2 + 150 * 15 / 30 = 77.
    const float thumb = count > 0 ? std::max(16.0f, (float)rows * (height - 4.0f) / (float)count) : 16.0f;
    float y = 2.0f;
    if (count > rows)
        y = 2.0f + (height - 4.0f - thumb) * (float)firstRow(column) / (float)(count - rows);
    return {(float)(slotX(slot) + slotWidth(slot) - 6), y, 4.0f, thumb};
}

void FileBrowser::clampFirstColumn()
{
    firstVisibleColumn = std::clamp(firstVisibleColumn, 0, lastFirstColumn());
}

// The last page stays full: 40 entries with 10 visible rows allow a first row of 30 at most, and a
// list that fits goes back to 0. The column must be in range, as it is not checked here.
void FileBrowser::clampFirstRow(int column)
{
    const int count = static_cast<int>(listColumn(column).size());
    auto& first = firstRows[static_cast<std::size_t>(column)];
    first = std::clamp(first, 0, std::max(0, count - visibleRows()));
}

void FileBrowser::stateChanged()
{
    if (onStateChanged)
        onStateChanged();
}
} // namespace halvek::drums::skin
