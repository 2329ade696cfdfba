// Bounding the element nesting of HTML before it reaches the HTML5 parser, whose work grows with the square of
// the depth. The result goes through the sanitiser like any other HTML, so these edits only need to keep
// ordinary documents as they are, not to be exact.
#pragma once

#include <string>
#include <string_view>

namespace render {

inline constexpr size_t max_html_depth = 512;

bool is_void_element(std::string_view name);

// The HTML with every start tag dropped that would open an element deeper than `max_html_depth`, and every
// formatting element's start tag dropped when a block closes around it before its own end tag: the parser
// would otherwise re-open it again and again in each following block, which a hostile document can grow
// without bound.
std::string bound_nesting(std::string_view html);

}  // namespace render
