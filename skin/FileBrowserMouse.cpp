// The file browser's mouse, wheel, tooltips and file drops.
#include "skin/FileBrowser.h"

#include "platform/Shell.h"

#include <algorithm>
#include <cmath>

namespace halvek::drums::skin
{
// ---- Mouse

void FileBrowser::clickEntry(int column, int row, int x)
{
    const auto list = listColumn(column);
    if (row < 0 || row >= static_cast<int>(list.size()))
        return;
    if (rootMode() && column == 0)
    {
        const auto& treeRow = tree[static_cast<std::size_t>(row)];
        // Left of the indent a click opens or shuts the row: at depth 2 that zone ends at 2 * 18 +
        // 20 = 56 pixels, where paintTreeRow starts the folder.
        if (treeRow.hasSubfolders && x < treeRow.depth * 18 + 20)
        {
            const bool root = treeRow.path == topLevel || treeRow.path == userGroovesLabel;
            if (isOpen(treeRow.path))
            {
                if (root)
                    closed.insert(treeRow.path);
                else
                    opened.erase(treeRow.path);
            }
            else
            {
                if (root)
                    closed.erase(treeRow.path);
                else
                    opened.insert(treeRow.path);
            }
            // The open rows decide which rows tree holds. treeRow refers into tree, so nothing may
            // read it after this call.
            rebuildTree();
            repaint();
            return;
        }
        // The zone starts at the left edge of the painted mark: at 174 in a slot 200 wide with
        // rows of 20. Without onReveal the click selects the row instead.
        if (treeRow.depth == 0 && treeRow.path == userGroovesLabel && x >= slotWidth(0) - rowHeight - 6 && onReveal)
        {
            onReveal(userGroovesLabel);
            return;
        }
        // Returning even without a callback keeps the add row from being selected as a folder
        // below.
        if (treeRow.add)
        {
            if (onAdd)
                onAdd();
            return;
        }
    }
    const auto& entry = list[static_cast<std::size_t>(row)];
    if (entry.folder)
        selectFolder(column, entry);
    else if (onFileChosen)
        onFileChosen(folderPath(column) + entry.path);
}

void FileBrowser::selectFolder(int column, const Entry& entry)
{
    const bool inTree = rootMode() && column == 0;
    // The tree shows several levels in one column, so only a whole path tells its rows apart;
    // elsewhere folderPath joins the names selected before a column.
    selected[static_cast<std::size_t>(column)] = inTree ? entry.path : entry.name;
    for (int i = column + 1; i < maxColumns; ++i)
    {
        selected[static_cast<std::size_t>(i)].clear();
        firstRows[static_cast<std::size_t>(i)] = 0;
    }
    if (inTree)
        rebuildTree();
    // The last visible slot shows column first + slots - 1.
    if (column + 1 > firstVisibleColumn + slots() - 1)
        firstVisibleColumn = column + 1 - (slots() - 1);
    clampFirstColumn();
    // A column holding nothing but folders gets its first one selected, which opens the next
    // column, as long as a slot further right can show it. With 4 unscrolled slots and a click in
    // column 0, columns 1 and 2 may be filled in; column 3 only lists.
    for (int next = column + 1; next < maxColumns - 1; ++next)
    {
        const int slot = slotOfColumn(next);
        if (slot < 0 || slot >= slots() - 1)
            break;
        const auto list = listColumn(next);
        if (list.empty() || std::any_of(list.begin(), list.end(), [](const Entry& e) { return ! e.folder; }))
            break;
        selected[static_cast<std::size_t>(next)] = list.front().name;
    }
    stateChanged();
    repaint();
}

// Controls drawn over the rows are tested before the rows: strip thumb, strip edges, column thumb,
// paging rows, then the entry itself. The first that matches takes the press.
void FileBrowser::mouseDown(const juce::MouseEvent& event)
{
    draggedOut = false;
    thumbColumn = -1;
    stripDragging = false;
    const auto p = event.getPosition();
    const int last = lastFirstColumn();
    const float h = (float)rowHeight;

    if (last > 0)
    {
        const auto thumb = stripThumb();
        if ((float)p.x >= thumb.getX() && (float)p.x <= thumb.getRight() && (float)p.y >= thumb.getY() - 4.0f &&
            (float)p.y <= thumb.getBottom() + 4.0f)
        {
            stripDragging = true;
            stripGrab = (float)p.x - thumb.getX();
            return;
        }
        const float pinned = (float)pinnedWidth();
        const float right = (float)stripRight();
        if ((float)p.x >= pinned && (float)p.x < pinned + 1.5f * h && firstVisibleColumn > 0)
        {
            --firstVisibleColumn;
            clampFirstColumn();
            repaint();
            return;
        }
        if ((float)p.x >= right - 1.5f * h && (float)p.x < right && firstVisibleColumn < last)
        {
            ++firstVisibleColumn;
            clampFirstColumn();
            repaint();
            return;
        }
    }

    const int slot = slotAt(p.x);
    if (slot < 0)
        return;
    const int column = columnInSlot(slot);
    const int count = static_cast<int>(listColumn(column).size());
    const int rows = visibleRows();
    const int first = firstRow(column);
    // The track above and below the thumb grabs it too. The kept offset is negative for a press
    // above the thumb, so the list stays still until the pointer moves.
    if (count > rows && (float)p.x >= columnThumb(slot).getX() - 4.0f)
    {
        thumbColumn = column;
        thumbGrab = (float)p.y - columnThumb(slot).getY();
        return;
    }

    const bool lastSlot = slot == slots() - 1;
    const int arrowRight = slotX(slot) + slotWidth(slot) - (lastSlot ? 0 : 1);
    const int rowIndex = p.y / rowHeight;
    if (p.x < arrowRight)
    {
        // A page keeps two rows in view: 10 visible rows move by 8, and 3 or fewer by 1. The end
        // rows page only while entries are hidden past them; otherwise they are ordinary entries.
        const int page = rows - 2 >= 2 ? rows - 2 : 1;
        int move = 0;
        if (rowIndex == 0 && first > 0)
            move = -page;
        else if (rowIndex == rows - 1 && first + rows < count)
            move = page;
        if (move != 0)
        {
            firstRows[static_cast<std::size_t>(column)] = first + move;
            clampFirstRow(column);
            stateChanged();
            repaint();
            return;
        }
    }
    clickEntry(column, rowIndex + first, p.x - slotX(slot));
}

void FileBrowser::mouseDrag(const juce::MouseEvent& event)
{
    const auto p = event.getPosition();
    if (stripDragging)
    {
        const int last = lastFirstColumn();
        const auto thumb = stripThumb();
        const float room = (float)(stripRight() - pinnedWidth()) - thumb.getWidth();
        if (room > 0.0f && last > 0)
        {
            // The share of the thumb's travel: with the strip starting at 100, room 300, a grab of
            // 10 and the pointer at 260, (260 - 100 - 10) / 300 = 0.5, which with last = 4 puts
            // column 2 first.
            const double share = ((double)p.x - pinnedWidth() - stripGrab) / room;
            firstVisibleColumn = std::clamp((int)std::lround(std::clamp(share, 0.0, 1.0) * last), 0, last);
            repaint();
        }
        return;
    }
    if (thumbColumn >= 0)
    {
        const int slot = slotOfColumn(thumbColumn);
        if (slot < 0)
            return;
        const int count = static_cast<int>(listColumn(thumbColumn).size());
        const int scrollable = count - visibleRows();
        // A thumb as tall as its track has nowhere to go: no division by the empty room.
        const float room = (float)getHeight() - columnThumb(slot).getHeight() - 4.0f;
        if (room > 0.0f && scrollable > 0)
        {
            const double share = std::clamp(((double)p.y - thumbGrab - 2.0) / room, 0.0, 1.0);
            firstRows[static_cast<std::size_t>(thumbColumn)] =
                std::clamp((int)std::lround(share * scrollable), 0, scrollable);
            stateChanged();
            repaint();
        }
        return;
    }
    if (draggedOut || event.getDistanceFromDragStart() < 4 || ! onDragRow)
        return;
    // Set before the lookup, so a press on a folder or empty space is not tried again and one
    // press starts at most one drag. The row is looked up where the press was, as the pointer may
    // have left it.
    draggedOut = true;
    const auto path = fileAt(event.getMouseDownPosition());
    if (! path.empty())
        onDragRow(path, *this);
}

void FileBrowser::mouseUp(const juce::MouseEvent&)
{
    thumbColumn = -1;
    stripDragging = false;
}

std::string FileBrowser::fileAt(juce::Point<int> point) const
{
    const int slot = slotAt(point.x);
    // A negative y must be refused before the division: -5 / 20 is 0 for integers and would hit
    // the first row.
    if (slot < 0 || point.y < 0)
        return {};
    const int column = columnInSlot(slot);
    const auto list = listColumn(column);
    const int row = point.y / rowHeight + firstRow(column);
    if (row < 0 || row >= static_cast<int>(list.size()) || list[static_cast<std::size_t>(row)].folder)
        return {};
    return folderPath(column) + list[static_cast<std::size_t>(row)].path;
}

void FileBrowser::mouseDoubleClick(const juce::MouseEvent& event)
{
    // JUCE delivers the presses to mouseDown as well, so a double-clicked groove is normally
    // chosen before it is activated.
    const auto path = fileAt(event.getPosition());
    if (! path.empty() && onFileActivated)
        onFileActivated(path);
}

void FileBrowser::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    const bool shift = event.mods.isShiftDown();
    const float across = wheel.deltaX != 0.0f ? wheel.deltaX : (shift ? wheel.deltaY : 0.0f);
    const float down = shift ? 0.0f : wheel.deltaY;
    // The larger movement wins and a tie goes sideways; with shift held the vertical wheel moves
    // the strip.
    if (across != 0.0f && std::abs(across) >= std::abs(down))
    {
        // Small movements add up: three events of 0.1 give -1.2, which moves one column left and
        // leaves -0.2 for the next event.
        stripRemainder -= across * 4.0f;
        const float whole = std::trunc(stripRemainder);
        if (whole != 0.0f)
        {
            stripRemainder -= whole;
            firstVisibleColumn += (int)whole;
            clampFirstColumn();
            repaint();
        }
        return;
    }
    const int slot = slotAt(event.getPosition().x);
    if (slot < 0)
        return;
    const int column = columnInSlot(slot);
    if (column >= maxColumns)
        return;
    // A delta of 0.25 gives -4.5: four rows up, with -0.5 carried over to whichever column is
    // scrolled next.
    rowRemainder -= wheel.deltaY * 18.0f;
    const float whole = std::trunc(rowRemainder);
    if (whole == 0.0f)
        return;
    rowRemainder -= whole;
    firstRows[static_cast<std::size_t>(column)] += (int)whole;
    clampFirstRow(column);
    stateChanged();
    repaint();
}

juce::String FileBrowser::getTooltip()
{
    return tooltipAt(getMouseXYRelative());
}

juce::String FileBrowser::tooltipAt(juce::Point<int> p) const
{
    if (! rootMode() || slots() == 0)
        return {};
    if (slotAt(p.x) != 0 || p.y < 0)
        return {};
    const int row = p.y / rowHeight + firstRow(0);
    if (row >= static_cast<int>(tree.size()))
        return {};
    const auto& treeRow = tree[static_cast<std::size_t>(row)];
    if (treeRow.add)
        return "Add MIDI grooves or folders of them";
    // The same zone as in clickEntry; both have to change together with the mark in paintTreeRow.
    if (treeRow.depth == 0 && treeRow.path == userGroovesLabel && p.x >= slotWidth(0) - rowHeight - 6)
        return platform::showInFolderLabel;
    return {};
}

// ---- Drops

bool FileBrowser::isInterestedInFileDrag(const juce::StringArray& files)
{
    if (! onFilesDropped)
        return false;
    // One suitable item is enough for the whole drag, and filesDropped passes the list on
    // unfiltered, so the owner may get other files too.
    for (const auto& path : files)
        if (path.endsWithIgnoreCase(".mid") || juce::File(path).isDirectory())
            return true;
    return false;
}

void FileBrowser::fileDragEnter(const juce::StringArray&, int, int)
{
    dragOver = true;
    repaint();
}

void FileBrowser::fileDragExit(const juce::StringArray&)
{
    dragOver = false;
    repaint();
}

void FileBrowser::filesDropped(const juce::StringArray& files, int, int)
{
    dragOver = false;
    repaint();
    if (onFilesDropped)
        onFilesDropped(files);
}
} // namespace halvek::drums::skin
