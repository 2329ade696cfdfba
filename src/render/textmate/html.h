// Tokens to HTML: one span per scope of the scope stack, nested as the stack is, each with the classes
// "hl-" + every dot-separated part of the scope name.
#pragma once

#include <string>
#include <string_view>

#include "render/textmate/registry.h"

namespace render::textmate {

// "&", "<", ">" and the double quote as entities, NUL as U+FFFD; everything else as it is.
void escape_html(std::string& out, std::string_view text);

// Appends the highlighted HTML of `code` (split into lines at LF; a CR before the LF stays part of
// the line ending). Returns false, leaving `out` as it was, when tokenizing fails.
bool highlight_html(const Language& language, std::string_view code, std::string& out);

}  // namespace render::textmate
