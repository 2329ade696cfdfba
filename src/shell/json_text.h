// Reading the JSON text of a request from the page. The general parser spends most of its time on each
// character of a long string; requests carry whole documents in one string, so this one copies runs of
// plain characters at once. It gives the value that nlohmann's parser gives for the same text.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "json.h"

namespace shell {

// The value of `text` (one JSON value with optional white space around it), or nothing when it is not
// valid JSON, holds invalid UTF-8 or nests arrays and objects deeper than `max_depth`.
std::optional<Json> parse_json_text(std::string_view text, int max_depth);

// A value whose bulk is one long string also travels in a split form, so that neither side has to escape or
// unescape the string's characters: the steps from the root to the string (a JSON array of object keys and
// array indexes), a line break, the value's JSON text with null in the string's place, a line break, and the
// string's own UTF-8 bytes. JSON text holds no raw line break, so the first two mark the parts.

// The start of a split form whose string stands at `steps` (the steps' JSON text) in a value whose JSON
// text, with null in the string's place, is the parts of `head` one after another: the parts before the
// string's bytes, which follow.
std::string split_form_start(std::string_view steps, std::initializer_list<std::string_view> head);

// The split form of `text`, lifting its longest string value when that string's literal is at least
// `min_length` bytes long; nothing when there is none so long, `text` is not valid JSON or an object in it
// repeats a key.
std::optional<std::string> split_long_string(std::string_view text, std::size_t min_length, int max_depth);

// The value a split form stands for, or nothing when its parts are not valid JSON, its steps do not lead to
// a null in the head, or the string is not valid UTF-8.
std::optional<Json> join_long_string(std::string form, int max_depth);

// Whether `text` is valid UTF-8 (no surrogates, no overlong forms, nothing beyond U+10FFFF).
bool valid_utf8(std::string_view text);

}  // namespace shell
