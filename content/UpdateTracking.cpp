/*
 * Compares installed kits with the store's manifest and remembers which updates the user has
 * already been told about. For kits, the menu and the notice both start from outdatedKits and
 * filter its list through seen lines, texts of name and label kept newline-joined in a setting.
 * Each of the two has its own setting, so marking updates in the menu leaves the notice's list
 * alone. unseenKitUpdates and hasUnseenAppUpdate only read the menu's list; markUpdatesSeen and
 * takeNewUpdates write theirs back.
 */
#include "content/UpdateTracking.h"

#include "platform/TextHelpers.h"

#include <limits>

namespace tavu
{
using State = KitQueue::State;

namespace
{
// The whole number a label part begins with, after spaces and an optional sign; 0 without digits. Saturates
// instead of overflowing on a long run of digits.
std::int64_t partValue(const juce::String& part)
{
    auto p = part.getCharPointer();
    while (! p.isEmpty() && juce::CharacterFunctions::isWhitespace(*p))
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = (p.getAndAdvance() == '-');
    // Low enough that value * 10 + digit fits for any value below it. The test comes before the
    // multiplication because signed overflow is undefined; the capped result can also be negated
    // without overflow.
    constexpr auto limit = std::numeric_limits<std::int64_t>::max() / 10 - 9;
    std::int64_t value = 0;
    while (! p.isEmpty() && juce::CharacterFunctions::isDigit(*p))
    {
        const int digit = static_cast<int>(p.getAndAdvance() - '0');
        value = value < limit ? value * 10 + digit : std::numeric_limits<std::int64_t>::max() / 10;
    }
    return negative ? -value : value;
}

juce::StringArray labelParts(const juce::String& label)
{
    juce::StringArray parts;
    parts.addTokens(label, ".", "");
    return parts;
}

juce::String updatesMenuSeenOf(ContentHost& host)
{
    return host.contentState().updatesMenuSeen.get();
}
} // namespace

int compareLabels(const juce::String& a, const juce::String& b)
{
    const auto left = labelParts(a);
    const auto right = labelParts(b);
    for (int i = 0; i < std::max(left.size(), right.size()); ++i)
    {
        // StringArray gives an empty string past its end, which partValue reads as 0, so the
        // shorter label needs no padding. "1.10" against "1.9" ties on 1, then 10 > 9 returns 1,
        // where a text comparison would rank it lower.
        const auto x = partValue(left[i]);
        const auto y = partValue(right[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool contentOutdated(int installedVersion, const juce::String& installedLabel, const KitQueue::StoreKit& entry)
{
    if (installedVersion < expectedContentVersion)
        return true;
    // Labels decide only within one version: installed 3 with "1.2" is outdated by entry 3 with
    // "1.3", but not by entry 4, unless 3 is below the expected version.
    if (installedVersion != entry.version)
        return false;
    return compareLabels(installedLabel, entry.label) < 0;
}

juce::String seenLine(const juce::String& kit, const KitQueue::StoreKit& entry)
{
    // The label is part of the line, so a later label makes the kit unseen again. Lines match as
    // text: "1.2" and "1.2.0" are different lines although compareLabels calls them equal.
    return kit + " " + entry.label;
}

juce::String seenLine(const AppUpdate& update)
{
    return "Tavu Drums " + update.label;
}

juce::StringArray outdatedKits(ContentHost& host)
{
    auto& queue = host.kitQueue();
    juce::StringArray kits;
    for (const auto& kit : host.factoryKits())
    {
        const auto installed = host.contentInfo(kit);
        // Skipped before contentOutdated, whose first test could take a negative version for old
        // content.
        if (installed.version < 0)
            continue;
        const auto entry = queue.manifestEntry(kit);
        if (! entry || ! contentOutdated(installed.version, installed.label, *entry))
            continue;
        // A kit already on its way is left out here, so markUpdatesSeen and takeNewUpdates don't
        // record its line meanwhile.
        const auto state = queue.progressOf(kit).state;
        if (state == State::Downloading || state == State::Installing || queue.isQueuedIdle(kit))
            continue;
        kits.add(kit);
    }
    return kits;
}

std::optional<AppUpdate> appUpdate(ContentHost& host)
{
    auto& queue = host.kitQueue();
    return queue.state() == 2 ? queue.appUpdate() : std::nullopt;
}

juce::StringArray unseenKitUpdates(ContentHost& host)
{
    const auto seen = halvek::detail::nonEmptyLines(updatesMenuSeenOf(host));
    juce::StringArray kits;
    for (const auto& kit : outdatedKits(host))
        if (const auto entry = host.kitQueue().manifestEntry(kit); entry && ! seen.contains(seenLine(kit, *entry)))
            kits.add(kit);
    return kits;
}

bool hasUnseenAppUpdate(ContentHost& host)
{
    const auto update = appUpdate(host);
    return update && ! halvek::detail::nonEmptyLines(updatesMenuSeenOf(host)).contains(seenLine(*update));
}

void markUpdatesSeen(ContentHost& host)
{
    auto& field = host.contentState().updatesMenuSeen;
    auto seen = halvek::detail::nonEmptyLines(field.get());
    // Lines are only added below, so a changed size is enough to tell that the setting needs
    // writing.
    const int before = seen.size();
    for (const auto& kit : outdatedKits(host))
        if (const auto entry = host.kitQueue().manifestEntry(kit))
            seen.addIfNotAlreadyThere(seenLine(kit, *entry));
    if (const auto update = appUpdate(host))
        seen.addIfNotAlreadyThere(seenLine(*update));
    if (seen.size() != before)
        field.set(seen.joinIntoString("\n"), {});
}

UpdateNews takeNewUpdates(ContentHost& host)
{
    auto& field = host.contentState().updatesSeen;
    auto& queue = host.kitQueue();
    auto seen = halvek::detail::nonEmptyLines(field.get());
    UpdateNews news;
    for (const auto& kit : outdatedKits(host))
    {
        const auto entry = queue.manifestEntry(kit);
        if (! entry || seen.contains(seenLine(kit, *entry)))
            continue;
        seen.add(seenLine(kit, *entry));
        news.kits.add(kit);
        news.label = entry->label;
        news.bytes += queue.remainingBytes(kit);
    }
    // The program update waits while any kit is new: its line isn't added then, so a later call
    // can still announce it.
    if (news.kits.isEmpty())
        if (const auto update = appUpdate(host); update && ! seen.contains(seenLine(*update)))
        {
            seen.add(seenLine(*update));
            news.app = update;
        }
    if (! news.kits.isEmpty() || news.app)
        field.set(seen.joinIntoString("\n"), {});
    return news;
}
} // namespace tavu
