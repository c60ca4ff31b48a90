// The file browser's painting: columns, tree rows, their marks and the scroll strip.
#include "platform/FileNames.h"
#include "skin/FileBrowser.h"

#include <algorithm>

namespace halvek::drums::skin
{
namespace
{
juce::String utf8(const std::string& text)
{
    return platform::shownText(text);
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
    // In a square of 20 the glyph is 12.4 wide and 9.6 high, of which the top 1.7 belong to the
    // tab.
    const float w = square.getWidth() * 0.62f, h = square.getHeight() * 0.48f;
    const auto body = juce::Rectangle<float>(w, h).withCentre(square.getCentre());
    const float tab = h * 0.18f;
    juce::Path path;
    path.addRoundedRectangle(body.getX(), body.getY() + tab, w, h - tab, 1.5f);
    // The tab reaches 1.5 down into the body, the radius of the body's corners, so no notch shows
    // where they meet.
    path.addRoundedRectangle(body.getX(), body.getY(), w * 0.4f, tab + 1.5f, 1.0f);
    g.fillPath(path);
}

// Two rounded frames hooked into each other.
void strokeLinkMark(juce::Graphics& g, juce::Rectangle<float> square)
{
    const float h = square.getHeight();
    const auto centre = square.getCentre();
    const auto frame = juce::Rectangle<float>(h * 0.35f, h * 0.29f);
    // The centres lie 0.26 h apart and the frames are 0.35 h wide, so they overlap by 0.09 h; the
    // small vertical shift sets one lower than the other.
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
    // The outline starts 0.45 along the top and ends 0.55 down the right side, which leaves the
    // corner between them free for the arrow.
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

// ---- Painting

void FileBrowser::paint(juce::Graphics& g)
{
    // Set once for all columns; a row that switches to the smaller font has to put this one back.
    g.setFont(font);
    const int count = columnCount();
    for (int slot = 0; slot < slots(); ++slot)
        paintColumn(g, slot, count);

    // Painted after the columns because the shadow falls on the slot to the right of the pinned
    // tree: 14 pixels from its edge, with the two lines just inside it.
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

    // Last, so the tint and the frame lie over every other layer.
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
    // Slots past the last column get an empty list and still draw their dividing line.
    const auto list = column < count ? listColumn(column) : std::vector<Entry>();
    const int x = slotX(slot), width = slotWidth(slot);
    {
        juce::Graphics::ScopedSaveState save(g);
        // Keeps names, shades and thumbs inside the slot. The old clip region is back before the
        // dividing line is drawn.
        g.reduceClipRegion(x, 0, width, getHeight());
        const bool treeColumn = rootMode() && column == 0;
        const int first = firstRow(column);
        const auto item = treeColumn ? std::string() : currentItem(column);
        // Rows start at the scroll position: with first 5 and rows of 20, entry 7 lands at y 40.
        // Stopping at the component's height also paints a row that the bottom edge cuts off.
        for (int i = first; i < static_cast<int>(list.size()); ++i)
        {
            const int y = (i - first) * rowHeight;
            if (y >= getHeight())
                break;
            // list and tree share their indices here; the tree row carries the depth and the
            // subfolder flag that an Entry lacks.
            if (treeColumn)
                paintTreeRow(g, slot, tree[static_cast<std::size_t>(i)], y);
            else
                paintEntry(g, slot, column, list[static_cast<std::size_t>(i)], y, item);
        }
        // After the rows, since its shades lie over the topmost and bottommost of them.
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
    // linked and missing hold library paths, so the column's folder goes in front of the entry's
    // own path.
    const auto library = folderPath(column) + entry.path;
    // A folder in both sets counts as missing only and gets no link mark.
    const bool isMissing = entry.folder && missing.count(library) != 0;
    const bool isLinked = entry.folder && ! isMissing && linked.count(library) != 0;
    const bool isCurrent = ! item.empty() && entry.path == item;

    // selectFolder stores names for these columns, hence the comparison by name; the folder test
    // keeps a groove of the same name unmarked.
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
            // The name below and the rows after it use the normal font again.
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
            // One square to the left of the chevron's, which takes the last row height before the
            // right edge.
            strokeLinkMark(g, {right - 2.0f * hf, (float)y, hf, hf});
        }
    }

    // What the glyph, margins and marks leave: in a slot 200 wide with rows of 20, a groove gets
    // 168, a folder 148 and a linked folder 128. It can go negative in a narrow slot, so the
    // drawing cuts it at 0.
    int nameWidth = width - h - 12 - (entry.folder ? h : 0) - (isLinked ? h : 0);
    g.setColour(isMissing ? text.withAlpha(0.4f) : isCurrent ? accent : text);
    g.drawText(utf8(entry.name), x + h + 6, y, std::max(0, nameWidth), h, juce::Justification::centredLeft, true);
}

void FileBrowser::paintTreeRow(juce::Graphics& g, int slot, const TreeRow& row, int y)
{
    const int x = slotX(slot), width = slotWidth(slot), h = rowHeight;
    const float hf = (float)h;
    // The same formula as the triangle's click zone in clickEntry: 20 at depth 0, 38 at depth 1.
    // The triangle is painted left of it, the rest of the row from it on.
    const int indent = row.depth * 18 + 20;
    const float cy = (float)y + hf * 0.5f;

    // For the tree selectFolder stores the whole path, so paths are compared here and not names.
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

    // Shown only when a click on it would do something; clickEntry tests the same depth, path and
    // callback.
    const bool revealMark = row.depth == 0 && row.path == userGroovesLabel && onReveal != nullptr;
    const bool isMissing = row.depth > 0 && missing.count(row.path) != 0;
    const bool isLinked = row.depth > 0 && ! isMissing && linked.count(row.path) != 0;
    int nameX = x + indent;
    // The right end of the name, moved left by each mark: in a slot 200 wide with rows of 20 it
    // starts at 194, and a link mark brings it to 174.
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
            // The measured text replaces the default end, with its margin of 10 and a gap of 4. A
            // missing row has neither a link nor a reveal mark, so nothing more is taken off.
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
        // clickEntry and tooltipAt test for this same left edge, width - h - 6; the three have to
        // agree.
        strokeRevealMark(g, {(float)(x + width - h - 6), (float)y, hf, hf});
        right -= h;
    }
    g.setColour(isMissing ? text.withAlpha(0.4f) : text);
    g.drawText(utf8(row.name), nameX, y, std::max(0, right - nameX), h, juce::Justification::centredLeft, true);
}

void FileBrowser::paintScrollMarks(juce::Graphics& g, int slot, int column, int count)
{
    // A slot may stand past the last possible column, where there are no rows to scroll.
    if (column >= maxColumns)
        return;
    const int x = slotX(slot), width = slotWidth(slot), h = rowHeight, rows = visibleRows();
    const float hf = (float)h, height = (float)getHeight();
    const float cx = (float)x + (float)width * 0.5f;
    const int first = firstRow(column);
    const auto shade = juce::Colours::black.withAlpha(0.6f);
    // The mark covers the row that pages up in mouseDown, under the same condition.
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
    // The zones match the 1.5 rows mouseDown tests at each end: 30 pixels for rows of 20.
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
    // Drawn over the shades, as mouseDown also gives the thumb precedence over the edge zones.
    g.setColour(text.withAlpha(0.4f));
    g.fillRoundedRectangle(stripThumb(), 2.0f);
}
} // namespace halvek::drums::skin
