// The HTML sanitiser: allow-lists of elements, attributes and URL schemes over an HTML5 parse of the fragment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "render/nesting.h"
#include "render/render.h"

namespace render {

// Whether an element survives, is removed with its content, or is unwrapped (its content kept).
enum class ElementRule { keep, drop, unwrap };
ElementRule element_rule(std::string_view element);

// A URL as a browser reads it: leading and trailing spaces and control characters dropped, tabs and line
// breaks removed everywhere.
std::string url_as_browsed(std::string_view url);
// Whether a URL attribute may stay: relative URLs pass, a scheme must be on the list.
bool url_allowed(std::string_view url);

// The whole rule for one attribute of an element that survives (allow-lists, scheme check, then
// `filter_attribute`): none removes it, otherwise the value to write.
std::optional<std::string> clean_attribute(const ImageMode& mode, std::string_view element, std::string_view name,
                                           std::string_view value);

// The fragment parsed as the content of a body element, cleaned and serialised again.
std::string sanitize(std::string_view html, const ImageMode& mode);

// The same for a stretch that begins where nothing is open, when the parser ends it where it began: no
// element open, no formatting element left to reopen, no tag, comment or raw text unfinished. Whatever
// follows such a stretch then parses as it would alone, so a document can be cleaned a stretch at a time.
// None when the stretch does not close. `scanned`, when given, has scanned exactly `html` already.
std::optional<std::string> sanitize_closed(std::string_view html, const ImageMode& mode,
                                           const NestingScan* scanned = nullptr);

}  // namespace render
