/*
 * Gathers problem lines and paints them over the skin. Lines handed in from loading and lines the
 * view notes itself are kept apart, and problemLines joins them for display. Art that isn't
 * settled yet is checked again on each collection.
 */
#include "skin/SkinView.h"

#include "skin/SkinProblems.h"

namespace halvek::drums::skin
{
void SkinView::setProblems(const std::vector<std::string>& loadProblems)
{
    loadProblemLines = loadProblems;
    problemLines = loadProblemLines;
    // Replacing the load lines must not lose those the view found itself.
    problemLines.insert(problemLines.end(), ownProblemLines.begin(), ownProblemLines.end());
    collectArtProblems();
    repaint();
}

void SkinView::noteProblem(const std::string& line)
{
    ownProblemLines.push_back(line);
    problemLines.push_back(line);
    if (problemFound)
        problemFound(line);
    // The area is computed after the line is added, so it covers the new one.
    repaint(problemsArea());
}

void SkinView::collectArtProblems()
{
    for (auto name = unsettledArt.begin(); name != unsettledArt.end();)
    {
        const auto found = skin.images.find(*name);
        if (found == skin.images.end() || found->second.art == nullptr)
        {
            name = unsettledArt.erase(name);
            continue;
        }
        std::string problem;
        {
            auto& art = *found->second.art;
            // Never wait for the art: if its lock is taken or it isn't ready, the name stays for a
            // later call.
            const std::unique_lock lock(art.mutex, std::try_to_lock);
            if (! lock.owns_lock() || ! art.ready)
            {
                ++name;
                continue;
            }
            problem = art.problem;
        }
        // Reported after the lock is released, because noteProblem runs a callback.
        if (! problem.empty())
            noteProblem("images." + *name + ": " + problem);
        name = unsettledArt.erase(name);
    }
}

juce::Rectangle<int> SkinView::problemsArea() const
{
    return skin::problemsArea(getLocalBounds(), problemLines);
}

void SkinView::paintOverChildren(juce::Graphics& g)
{
    paintProblems(g, getLocalBounds(), problemLines);
}
} // namespace halvek::drums::skin
