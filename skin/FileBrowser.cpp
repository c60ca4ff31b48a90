#include "skin/FileBrowser.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace halvek::drums::skin
{
namespace
{
const std::string topLevel = "/";
const std::string userGroovesLabel = "User Grooves";
const std::string addGroovesLabel = "Add Grooves";

bool startsWith(const std::string& text, const std::string& head)
{
    return text.compare(0, head.size(), head) == 0;
}

juce::String utf8(const std::string& text)
{
    return juce::String::fromUTF8(text.c_str());
}

bool naturalLess(const FileBrowser::Entry& a, const FileBrowser::Entry& b)
{
    return utf8(a.name).compareNatural(utf8(b.name), false) < 0;
}

// A chevron through three points, stroked with round ends and curved joints.
void strokeChevron(juce::Graphics& g, juce::Point<float> a, juce::Point<float> b, juce::Point<float> c, float width)
{
    juce::Path path;
    path.startNewSubPath(a);
    path.lineTo(b);
    path.lineTo(c);
    g.strokePath(path, juce::PathStrokeType(width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// A folder, 0.62 of the square wide and 0.48 high, centred in it, with a tab over the left part of its top.
void fillFolderGlyph(juce::Graphics& g, juce::Rectangle<float> square)
{
    const float w = square.getWidth() * 0.62f, h = square.getHeight() * 0.48f;
    const auto body = juce::Rectangle<float>(w, h).withCentre(square.getCentre());
    const float tab = h * 0.18f;
    juce::Path path;
    path.addRoundedRectangle(body.getX(), body.getY() + tab, w, h - tab, 1.5f);
    path.addRoundedRectangle(body.getX(), body.getY(), w * 0.4f, tab + 1.5f, 1.0f);
    g.fillPath(path);
}

// Two rounded frames hooked into each other.
void strokeLinkMark(juce::Graphics& g, juce::Rectangle<float> square)
{
    const float h = square.getHeight();
    const auto centre = square.getCentre();
    const auto frame = juce::Rectangle<float>(h * 0.35f, h * 0.29f);
    for (const float side : {-1.0f, 1.0f})
    {
        const auto box = frame.withCentre(centre + juce::Point<float>(side * h * 0.13f, side * h * 0.05f));
        g.drawRoundedRectangle(box, box.getHeight() * 0.45f, 1.4f);
    }
}

// A box open at its top-right corner with an arrow leaving it there.
void strokeRevealMark(juce::Graphics& g, juce::Rectangle<float> square)
{
    const float s = square.getHeight() * 0.46f;
    const auto box = juce::Rectangle<float>(s, s).withCentre(square.getCentre());
    juce::Path path;
    path.startNewSubPath(box.getX() + s * 0.45f, box.getY());
    path.lineTo(box.getX(), box.getY());
    path.lineTo(box.getX(), box.getBottom());
    path.lineTo(box.getRight(), box.getBottom());
    path.lineTo(box.getRight(), box.getY() + s * 0.55f);
    path.startNewSubPath(box.getCentreX(), box.getCentreY());
    path.lineTo(box.getRight(), box.getY());
    path.startNewSubPath(box.getRight() - s * 0.4f, box.getY());
    path.lineTo(box.getRight(), box.getY());
    path.lineTo(box.getRight(), box.getY() + s * 0.4f);
    g.strokePath(path, juce::PathStrokeType(1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace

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
    return ! hasContents || newKey != key || newCurrent != current || newRevision != revision;
}

void FileBrowser::setContents(const std::string& newKey, std::vector<std::string> newEntries,
                              const std::string& newCurrent, std::uint64_t newRevision)
{
    if (! contentsDiffer(newKey, newCurrent, newRevision))
        return;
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
        if (hasRemembered && remembered.libraryKey == key && remembered.selected.size() == selected.size() &&
            remembered.firstRows.size() == firstRows.size())
        {
            selected = remembered.selected;
            firstRows = remembered.firstRows;
        }
    }

    if (keyChanged || currentChanged)
    {
        current = newCurrent;
        if (! current.empty())
        {
            auto parts = juce::StringArray::fromTokens(utf8(current), "/", "");
            parts.remove(parts.size() - 1);
            std::vector<std::string> folders;
            for (const auto& part : parts)
                folders.push_back(part.toStdString());
            if (rootMode())
            {
                auto& slot0 = selected[0];
                std::size_t covered = 0;
                bool keep = false;
                if (slot0 == topLevel)
                    keep = folders.empty() || folders.front() != userGroovesLabel;
                else if (! slot0.empty())
                    keep = startsWith(current, slot0 + "/");
                if (keep)
                {
                    covered = slot0 == topLevel
                                  ? 0
                                  : static_cast<std::size_t>(std::count(slot0.begin(), slot0.end(), '/')) + 1;
                    covered = std::min(covered, folders.size());
                }
                else
                {
                    covered = folders.empty() ? 0 : (folders.front() == userGroovesLabel ? 2 : 1);
                    covered = std::min(covered, folders.size());
                    std::string joined;
                    for (std::size_t i = 0; i < covered; ++i)
                        joined += (i == 0 ? "" : "/") + folders[i];
                    slot0 = covered == 0 ? topLevel : joined;
                }
                for (int i = 1; i < maxColumns; ++i)
                {
                    const auto part = covered + static_cast<std::size_t>(i - 1);
                    selected[static_cast<std::size_t>(i)] = part < folders.size() ? folders[part] : std::string();
                }
            }
            else
            {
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

bool FileBrowser::setFolderMarks(std::set<std::string> newLinked, std::set<std::string> newMissing)
{
    if (newLinked == linked && newMissing == missing)
        return false;
    linked = std::move(newLinked);
    missing = std::move(newMissing);
    repaint();
    return true;
}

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
    return {key, selected, firstRows, firstVisibleColumn, opened, closed};
}

// ---- Listing

std::vector<FileBrowser::Entry> FileBrowser::listFolder(const std::string& folder, bool leaveOutUserRoot) const
{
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
            if (rest.empty())
                continue;
            const auto dot = rest.rfind('.');
            files.push_back({dot == std::string::npos ? rest : rest.substr(0, dot), rest, false});
            continue;
        }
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
    return listFolder(folderPath(column), rootMode() && column == 1 && selected[0] == topLevel);
}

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

bool FileBrowser::isOpen(const std::string& treePath) const
{
    if (treePath == topLevel || treePath == userGroovesLabel)
        return closed.count(treePath) == 0;
    return opened.count(treePath) != 0;
}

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
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
    {
        const auto folder = path.substr(0, slash);
        if (folder.empty())
            continue;
        closed.erase(folder);
        opened.insert(folder);
    }
    if (path == userGroovesLabel || startsWith(path, userGroovesPrefix))
        closed.erase(userGroovesLabel);
    else
        closed.erase(topLevel);
    selected[0] = path;
    for (int i = 1; i < maxColumns; ++i)
    {
        selected[static_cast<std::size_t>(i)].clear();
        firstRows[static_cast<std::size_t>(i)] = 0;
    }
    rebuildTree();
    firstVisibleColumn = 0;
    stateChanged();
    repaint();
}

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

int FileBrowser::columnInSlot(int slot) const
{
    return rootMode() && slot == 0 ? 0 : slot + firstVisibleColumn;
}

int FileBrowser::slotOfColumn(int column) const
{
    if (rootMode() && column == 0)
        return 0;
    const int slot = column - firstVisibleColumn;
    return slot >= (rootMode() ? 1 : 0) && slot < slots() ? slot : -1;
}

int FileBrowser::slotAt(int x) const
{
    for (int k = 0, left = 0; k < slots(); left += slotWidth(k), ++k)
        if (x >= left && x < left + slotWidth(k))
            return k;
    return -1;
}

const std::string& FileBrowser::selectedName(int column) const
{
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
    if (last <= 0)
        return {};
    const float pinned = (float)pinnedWidth();
    const float track = (float)stripRight() - pinned;
    const int scrolling = slots() - (rootMode() ? 1 : 0);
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

// ---- Mouse

void FileBrowser::clickEntry(int column, int row, int x)
{
    const auto list = listColumn(column);
    if (row < 0 || row >= static_cast<int>(list.size()))
        return;
    if (rootMode() && column == 0)
    {
        const auto& treeRow = tree[static_cast<std::size_t>(row)];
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
            rebuildTree();
            repaint();
            return;
        }
        if (treeRow.depth == 0 && treeRow.path == userGroovesLabel && x >= slotWidth(0) - rowHeight - 6 && onReveal)
        {
            onReveal(userGroovesLabel);
            return;
        }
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
    const auto path = fileAt(event.getPosition());
    if (! path.empty() && onFileActivated)
        onFileActivated(path);
}

void FileBrowser::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    const bool shift = event.mods.isShiftDown();
    const float across = wheel.deltaX != 0.0f ? wheel.deltaX : (shift ? wheel.deltaY : 0.0f);
    const float down = shift ? 0.0f : wheel.deltaY;
    if (across != 0.0f && std::abs(across) >= std::abs(down))
    {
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
    if (treeRow.depth == 0 && treeRow.path == userGroovesLabel && p.x >= slotWidth(0) - rowHeight - 6)
        return "Show in Explorer";
    return {};
}

// ---- Drops

bool FileBrowser::isInterestedInFileDrag(const juce::StringArray& files)
{
    if (! onFilesDropped)
        return false;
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

// ---- Painting

void FileBrowser::paint(juce::Graphics& g)
{
    g.setFont(font);
    const int count = columnCount();
    for (int slot = 0; slot < slots(); ++slot)
        paintColumn(g, slot, count);

    if (rootMode() && slots() > 0)
    {
        const float edge = (float)slotWidth(0);
        const float height = (float)getHeight();
        g.setGradientFill(juce::ColourGradient(juce::Colours::black.withAlpha(0.55f), edge, 0.0f,
                                               juce::Colours::transparentBlack, edge + 14.0f, 0.0f, false));
        g.fillRect(edge, 0.0f, 14.0f, height);
        g.setColour(juce::Colours::black.withAlpha(0.6f));
        g.fillRect(edge - 2.0f, 0.0f, 2.0f, height);
        g.setColour(text.withAlpha(0.22f));
        g.fillRect(edge - 3.0f, 0.0f, 1.0f, height);
    }

    if (stripScrolls())
        paintStrip(g);

    if (dragOver)
    {
        g.setColour(accent.withAlpha(0.15f));
        g.fillAll();
        g.setColour(accent);
        g.drawRect(getLocalBounds(), 2);
    }
}

void FileBrowser::paintColumn(juce::Graphics& g, int slot, int count)
{
    const int column = columnInSlot(slot);
    const auto list = column < count ? listColumn(column) : std::vector<Entry>();
    const int x = slotX(slot), width = slotWidth(slot);
    {
        juce::Graphics::ScopedSaveState save(g);
        g.reduceClipRegion(x, 0, width, getHeight());
        const bool treeColumn = rootMode() && column == 0;
        const int first = firstRow(column);
        const auto item = treeColumn ? std::string() : currentItem(column);
        for (int i = first; i < static_cast<int>(list.size()); ++i)
        {
            const int y = (i - first) * rowHeight;
            if (y >= getHeight())
                break;
            if (treeColumn)
                paintTreeRow(g, slot, tree[static_cast<std::size_t>(i)], y);
            else
                paintEntry(g, slot, column, list[static_cast<std::size_t>(i)], y, item);
        }
        paintScrollMarks(g, slot, column, static_cast<int>(list.size()));
    }
    if (slot != slots() - 1)
    {
        g.setColour(text.withAlpha(0.16f));
        g.fillRect(x + width - 1, 0, 1, getHeight());
    }
}

void FileBrowser::paintEntry(juce::Graphics& g, int slot, int column, const Entry& entry, int y,
                             const std::string& item)
{
    const int x = slotX(slot), width = slotWidth(slot), h = rowHeight;
    const float hf = (float)h;
    const auto library = folderPath(column) + entry.path;
    const bool isMissing = entry.folder && missing.count(library) != 0;
    const bool isLinked = entry.folder && ! isMissing && linked.count(library) != 0;
    const bool isCurrent = ! item.empty() && entry.path == item;

    if (entry.folder && entry.name == selectedName(column))
    {
        g.setColour(accent.withAlpha(0.35f));
        g.fillRect(x, y, width, h);
    }
    g.setColour(text.withAlpha(0.08f));
    g.fillRect(x + 4, y + h - 1, width - 8, 1);

    if (entry.folder)
    {
        const auto glyph = isCurrent ? accent.withAlpha(0.9f) : text.withAlpha(0.55f);
        g.setColour(glyph);
        fillFolderGlyph(g, {(float)x + 6.0f, (float)y, hf, hf});
        const float right = (float)(x + width);
        const float cy = (float)y + hf * 0.5f;
        if (isMissing)
        {
            g.setColour(text.withAlpha(0.5f));
            g.setFont(font.withHeight(font.getHeight() * 0.85f));
            g.drawText("Not found", juce::Rectangle<int>(x, y, width - 10, h), juce::Justification::centredRight,
                       false);
            g.setFont(font);
        }
        else
        {
            const float cx = right - hf * 0.55f;
            const float half = hf * 0.08f;
            strokeChevron(g, {cx - half * 0.6f, cy - half}, {cx + half * 0.6f, cy}, {cx - half * 0.6f, cy + half},
                          1.4f);
        }
        if (isLinked)
        {
            g.setColour((isCurrent ? accent : text).withAlpha(0.7f));
            strokeLinkMark(g, {right - 2.0f * hf, (float)y, hf, hf});
        }
    }

    int nameWidth = width - h - 12 - (entry.folder ? h : 0) - (isLinked ? h : 0);
    g.setColour(isMissing ? text.withAlpha(0.4f) : isCurrent ? accent : text);
    g.drawText(utf8(entry.name), x + h + 6, y, std::max(0, nameWidth), h, juce::Justification::centredLeft, true);
}

void FileBrowser::paintTreeRow(juce::Graphics& g, int slot, const TreeRow& row, int y)
{
    const int x = slotX(slot), width = slotWidth(slot), h = rowHeight;
    const float hf = (float)h;
    const int indent = row.depth * 18 + 20;
    const float cy = (float)y + hf * 0.5f;

    if (! row.add && row.path == selectedName(0))
    {
        g.setColour(accent.withAlpha(0.35f));
        g.fillRect(x, y, width, h);
    }
    if (row.add)
    {
        const float cx = (float)(x + indent) + hf * 0.5f, arm = hf * 0.22f;
        g.setColour(accent);
        g.drawLine(cx - arm, cy, cx + arm, cy, 1.6f);
        g.drawLine(cx, cy - arm, cx, cy + arm, 1.6f);
        g.setColour(text.withAlpha(0.75f));
        g.drawText(utf8(row.name), x + indent + h + 2, y, std::max(0, width - indent - h - 8), h,
                   juce::Justification::centredLeft, true);
        return;
    }

    if (row.hasSubfolders)
    {
        const float tx = (float)(x + indent) - 9.0f, s = hf * 0.14f;
        juce::Path triangle;
        if (isOpen(row.path))
            triangle.addTriangle(tx - s, cy - s * 0.6f, tx + s, cy - s * 0.6f, tx, cy + s * 0.8f);
        else
            triangle.addTriangle(tx - s * 0.6f, cy - s, tx - s * 0.6f, cy + s, tx + s * 0.8f, cy);
        g.setColour((treeRowHoldsCurrent(row) ? accent : text).withAlpha(0.7f));
        g.fillPath(triangle);
    }

    const bool revealMark = row.depth == 0 && row.path == userGroovesLabel && onReveal != nullptr;
    const bool isMissing = row.depth > 0 && missing.count(row.path) != 0;
    const bool isLinked = row.depth > 0 && ! isMissing && linked.count(row.path) != 0;
    int nameX = x + indent;
    int right = x + width - 6;
    if (row.depth > 0)
    {
        g.setColour(text.withAlpha(0.08f));
        g.fillRect(x + 4, y + h - 1, width - 8, 1);
        const bool holds = treeRowHoldsCurrent(row);
        g.setColour(holds ? accent.withAlpha(0.9f) : text.withAlpha(0.55f));
        fillFolderGlyph(g, {(float)(x + indent), (float)y, hf, hf});
        nameX += h + 2;
        if (isMissing)
        {
            const auto small = font.withHeight(font.getHeight() * 0.85f);
            g.setColour(text.withAlpha(0.5f));
            g.setFont(small);
            g.drawText("Not found", juce::Rectangle<int>(x, y, width - 10, h), juce::Justification::centredRight,
                       false);
            g.setFont(font);
            right = x + width - 10 - small.getStringWidth("Not found") - 4;
        }
        if (isLinked)
        {
            g.setColour((holds ? accent : text).withAlpha(0.7f));
            strokeLinkMark(g, {(float)(x + width) - hf - 6.0f, (float)y, hf, hf});
            right -= h;
        }
    }
    if (revealMark)
    {
        g.setColour(text.withAlpha(0.75f));
        strokeRevealMark(g, {(float)(x + width - h - 6), (float)y, hf, hf});
        right -= h;
    }
    g.setColour(isMissing ? text.withAlpha(0.4f) : text);
    g.drawText(utf8(row.name), nameX, y, std::max(0, right - nameX), h, juce::Justification::centredLeft, true);
}

void FileBrowser::paintScrollMarks(juce::Graphics& g, int slot, int column, int count)
{
    if (column >= maxColumns)
        return;
    const int x = slotX(slot), width = slotWidth(slot), h = rowHeight, rows = visibleRows();
    const float hf = (float)h, height = (float)getHeight();
    const float cx = (float)x + (float)width * 0.5f;
    const int first = firstRow(column);
    const auto shade = juce::Colours::black.withAlpha(0.6f);
    if (first > 0)
    {
        g.setGradientFill(juce::ColourGradient(shade, 0.0f, 0.0f, juce::Colours::transparentBlack, 0.0f, hf, false));
        g.fillRect(x, 0, width, h);
        g.setColour(text.withAlpha(0.95f));
        const float cy = hf * 0.5f;
        strokeChevron(g, {cx - hf * 0.35f, cy + hf * 0.09f}, {cx, cy - hf * 0.09f}, {cx + hf * 0.35f, cy + hf * 0.09f},
                      1.8f);
    }
    if (first + rows < count)
    {
        g.setGradientFill(
            juce::ColourGradient(juce::Colours::transparentBlack, 0.0f, height - hf, shade, 0.0f, height, false));
        g.fillRect((float)x, height - hf, (float)width, hf);
        g.setColour(text.withAlpha(0.95f));
        const float cy = height - hf * 0.5f;
        strokeChevron(g, {cx - hf * 0.35f, cy - hf * 0.09f}, {cx, cy + hf * 0.09f}, {cx + hf * 0.35f, cy - hf * 0.09f},
                      1.8f);
    }
    if (count > rows)
    {
        g.setColour(text.withAlpha(0.3f));
        g.fillRoundedRectangle(columnThumb(slot), 2.0f);
    }
}

void FileBrowser::paintStrip(juce::Graphics& g)
{
    const float hf = (float)rowHeight, height = (float)getHeight();
    const float pinned = (float)pinnedWidth(), right = (float)stripRight();
    const float zone = 1.5f * hf, cy = height * 0.5f;
    const auto shade = juce::Colours::black.withAlpha(0.7f);
    if (firstVisibleColumn > 0)
    {
        g.setGradientFill(
            juce::ColourGradient(shade, pinned, 0.0f, juce::Colours::transparentBlack, pinned + zone, 0.0f, false));
        g.fillRect(pinned, 0.0f, zone, height);
        g.setColour(text.withAlpha(0.95f));
        const float cx = pinned + zone * 0.5f;
        strokeChevron(g, {cx + hf * 0.1f, cy - hf * 0.2f}, {cx - hf * 0.1f, cy}, {cx + hf * 0.1f, cy + hf * 0.2f},
                      2.0f);
    }
    if (firstVisibleColumn < lastFirstColumn())
    {
        g.setGradientFill(
            juce::ColourGradient(juce::Colours::transparentBlack, right - zone, 0.0f, shade, right, 0.0f, false));
        g.fillRect(right - zone, 0.0f, zone, height);
        g.setColour(text.withAlpha(0.95f));
        const float cx = right - zone * 0.5f;
        strokeChevron(g, {cx - hf * 0.1f, cy - hf * 0.2f}, {cx + hf * 0.1f, cy}, {cx - hf * 0.1f, cy + hf * 0.2f},
                      2.0f);
    }
    g.setColour(text.withAlpha(0.4f));
    g.fillRoundedRectangle(stripThumb(), 2.0f);
}
} // namespace halvek::drums::skin
