// Reading the JSON text of a request from the page. The general parser spends most of its time on each
// character of a long string; requests carry whole documents in one string, so this one copies runs of
// plain characters at once. It gives the value that nlohmann's parser gives for the same text.
#pragma once

#include <optional>
#include <string_view>

#include "json.h"

namespace shell {

// The value of `text` (one JSON value with optional white space around it), or nothing when it is not
// valid JSON, holds invalid UTF-8 or nests arrays and objects deeper than `max_depth`.
std::optional<Json> parse_json_text(std::string_view text, int max_depth);

}  // namespace shell
