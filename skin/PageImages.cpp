/*
 * Collects the names of the images a skin page needs for its first display, walking elements and
 * their children into one set, so an image used twice is listed once. Parts that depend on view
 * state are left out at the top level.
 */
#include "skin/PageImages.h"

#include "skin/Conditions.h"

namespace halvek::drums::skin
{
namespace
{
void addImages(std::set<std::string>& names, const Element& element)
{
    for (const auto* name : {&element.image, &element.popupImage, &element.loadedImage})
        if (! name->empty())
            names.insert(*name);
    for (const auto& [value, image] : element.imageByImages)
        if (! image.empty())
            names.insert(image);
    for (const auto& child : element.children)
        addImages(names, child);
}

// Elements shown only for some view state are left for later.
void addShownImages(std::set<std::string>& names, const std::vector<Element>& elements)
{
    // The test covers top-level elements: a state-dependent one is skipped with all its children,
    // while a child of an accepted element is added without being tested.
    for (const auto& element : elements)
        if (! dependsOnState(element))
            addImages(names, element);
}
} // namespace

std::set<std::string> imageNames(const Element& element)
{
    std::set<std::string> names;
    addImages(names, element);
    return names;
}

std::set<std::string> pageImages(const Skin& skin, const std::string& pageId)
{
    std::set<std::string> names;
    for (const auto& page : skin.pages)
    {
        if (page.id != pageId)
            continue;
        // Just the first background without a condition counts. The loop ends there even if that
        // background names no image.
        for (const auto& background : page.backgrounds)
            if (background.visibleWhen.empty())
            {
                if (! background.image.empty())
                    names.insert(background.image);
                break;
            }
        addShownImages(names, page.elements);
    }
    addShownImages(names, skin.overlay);
    if (! skin.popupImage.empty())
        names.insert(skin.popupImage);
    return names;
}
} // namespace halvek::drums::skin
