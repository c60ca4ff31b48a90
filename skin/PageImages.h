#pragma once

#include "skin/Element.h"
#include "skin/Skin.h"

#include <set>
#include <string>

// Which images a page needs before it can be shown, so that exactly those are decoded first and the images
// of other pages, or of elements that only some view state shows, wait. Pure functions, safe on any thread;
// the editor asks on its loading task.
namespace halvek::drums::skin
{
// The images an element draws with, its template children's included.
std::set<std::string> imageNames(const Element& element);

// The images of the page (every page with this id), of the overlay, and the skin's popup image.
std::set<std::string> pageImages(const Skin& skin, const std::string& pageId);
} // namespace halvek::drums::skin
