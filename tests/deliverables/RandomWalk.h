#pragma once

// The steps of somebody who uses a window without a plan: clicks, drags, wheel turns and keys at random places, in
// the order a seeded generator gives, and the record of what was done for a failure's message.
#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace halvek::test
{
struct WalkStep
{
    enum Kind
    {
        click,
        doubleClick,
        rightClick,
        drag, // by `by` from `at`
        wheelUp,
        wheelDown,
        escape,
        clickThenThreeAndReturn // a click, then the keys 3 and Return
    };

    Kind kind = click;
    juce::Point<int> at; // in the area's own coordinates
    juce::Point<int> by;

    // Where in the area the step goes, and what it does: a click in 12 of 20 steps, a drag of up to 60 pixels either
    // way or a wheel turn in 2 each, Escape, a right click, a double click or a click followed by 3 and Return in 1.
    static WalkStep next(juce::Random& random, juce::Point<int> size)
    {
        WalkStep step;
        step.at = {random.nextInt(juce::jmax(1, size.x)), random.nextInt(juce::jmax(1, size.y))};
        switch (random.nextInt(20))
        {
        case 0:
        case 1:
            step.kind = drag;
            step.by = {random.nextInt({-60, 61}), random.nextInt({-60, 61})};
            break;
        case 2:
            step.kind = wheelUp;
            break;
        case 3:
            step.kind = wheelDown;
            break;
        case 4:
            step.kind = escape;
            break;
        case 5:
            step.kind = rightClick;
            break;
        case 6:
            step.kind = doubleClick;
            break;
        case 7:
            step.kind = clickThenThreeAndReturn;
            break;
        default:
            step.kind = click;
        }
        return step;
    }

    std::string describe() const
    {
        const auto where = " at " + std::to_string(at.x) + "," + std::to_string(at.y);
        switch (kind)
        {
        case drag:
            return "drag" + where + " by " + std::to_string(by.x) + "," + std::to_string(by.y);
        case wheelUp:
            return "wheel up" + where;
        case wheelDown:
            return "wheel down" + where;
        case escape:
            return "Escape";
        case rightClick:
            return "right click" + where;
        case doubleClick:
            return "double click" + where;
        case clickThenThreeAndReturn:
            return "click" + where + ", then 3 and Return";
        case click:
            break;
        }
        return "click" + where;
    }
};

// What a walk did, for a failure's message.
class WalkLog
{
public:
    void add(std::string step) { steps.push_back(std::move(step)); }
    // The last steps, a line each.
    std::string last(std::size_t count = 12) const
    {
        std::string text;
        for (auto i = steps.size() > count ? steps.size() - count : 0; i < steps.size(); ++i)
            text += "\n  " + steps[i];
        return text;
    }

private:
    std::vector<std::string> steps;
};
} // namespace halvek::test
