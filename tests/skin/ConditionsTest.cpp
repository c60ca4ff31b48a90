/*
 * Checks the text conditions that show or hide skin elements and the text assignments that set
 * view state. Conditions are evaluated against a map or a lookup function, and whether they are
 * well formed is asked separately, because a malformed one still gives a result. The last test
 * covers which conditions make an element depend on view state.
 */
#include "skin/Conditions.h"
#include "skin/Element.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
using namespace drums::skin;

TEST(SkinConditions, ConditionsEvaluateAgainstTheStateValues)
{
    // ui.e is present but empty, while ui.x is left out on purpose; the cases expect both to read
    // as empty text.
    const std::map<std::string, std::string> state{{"ui.page", "grooves"}, {"ui.a", "1"}, {"ui.b", "2"},
                                                   {"ui.c", "0"},          {"ui.e", ""},  {"a", "b==c"}};
    struct Case
    {
        std::string condition;
        bool visible;
        bool wellFormed;
    };
    // An empty term counts as true, so "|| ui.a==0" is visible although ui.a is 1, yet it is not
    // well formed. A term without an operator, such as "ui.open", is false. The precedence shows
    // in "ui.a==1 || ui.b==2 && ui.c==3": it is true, but would be false if "||" were applied
    // first, since ui.c is 0.
    const std::vector<Case> cases = {
        {"", true, true},
        {"   ", true, true},
        {"ui.page==grooves", true, true},
        {"ui.page == 'grooves'", true, true},
        {"ui.page != 'grooves'", false, true},
        {"ui.page==\"grooves", true, true}, // an opening quote alone is dropped too
        {"ui.page==Grooves", false, true},  // case counts
        // "&&" binds tighter than "||": ui.a==1, or else both of the others.
        {"ui.a==1 || ui.b==2 && ui.c==3", true, true},
        {"ui.a==0 || ui.b==2 && ui.c==3", false, true},
        {"ui.a==0 || ui.b==2 && ui.c==0", true, true},
        {"ui.open", false, false},
        {"ui.x==", true, true}, // unknown names read as empty text
        {"ui.e==''", true, true},
        {"ui.x!=", false, true},
        {"a!=b==c", false, true}, // operator "!=", expected value "b==c"
        {"ui.a==1 ||", true, false},
        {"|| ui.a==0", true, false},
        {"ui.a==1 && ", true, false},
        {"ui.a==0 && ui.open", false, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(visible(c.condition, state), c.visible) << c.condition;
        EXPECT_EQ(conditionWellFormed(c.condition), c.wellFormed) << c.condition;
    }

    std::vector<std::string> asked;
    EXPECT_TRUE(evaluateCondition(" piece:snare2 == 1 ",
                                  [&asked](const std::string& name)
                                  {
                                      asked.push_back(name);
                                      return std::string("1");
                                  }));
    // The name reaches the lookup once, without the spaces around it and with its prefix intact.
    EXPECT_EQ(asked, std::vector<std::string>{"piece:snare2"});
}

TEST(SkinConditions, AssignmentsNeedUiNameAndValue)
{
    struct Case
    {
        std::string text;
        bool wellFormed;
        std::string name, value;
    };
    // The text is split at the first "=", so a quoted "x=y" survives as a value. Spaces around the
    // value are dropped, and the value may be empty. The name must start with "ui." at the very
    // first character and have something other than spaces after it.
    const std::vector<Case> cases = {
        {"ui.page=grooves", true, "ui.page", "grooves"},
        {"ui.a = 'b c'", true, "ui.a", "b c"},
        {"ui.a=\"x=y\"", true, "ui.a", "x=y"},
        {"ui.a=", true, "ui.a", ""},
        {" ui.x=1", false, "", ""},
        {"ui.=x", false, "", ""},
        {"ui. =x", false, "", ""},
        {"ui.page", false, "", ""},
        {"mix.gain=1", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases)
    {
        const auto assignment = parseSet(c.text);
        ASSERT_EQ(assignment.has_value(), c.wellFormed) << c.text;
        if (assignment)
        {
            EXPECT_EQ(assignment->name, c.name) << c.text;
            EXPECT_EQ(assignment->value, c.value) << c.text;
        }
    }
}

TEST(SkinConditions, OnlyConditionsOnViewStateMakeAnElementDependOnIt)
{
    Element element;
    EXPECT_FALSE(dependsOnState(element));
    element.visibleWhen = "piece:snare2==1";
    EXPECT_FALSE(dependsOnState(element));
    // One name outside the view state is enough to make the answer false, even beside a ui name.
    element.visibleWhen = "ui.page==kit && piece:snare2==1";
    EXPECT_FALSE(dependsOnState(element));
    element.visibleWhen = "ui.page==kit";
    EXPECT_TRUE(dependsOnState(element));
}
} // namespace
} // namespace halvek::test
