// GitHub-compatible heading anchors.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace render {

// The heading text lower-cased, every character that is not a letter, mark, digit, connector punctuation,
// space or hyphen dropped, each space turned into a hyphen.
std::string anchorize(std::string_view heading_text);

// Hands out the anchors of one document: a repeat gets "-1", "-2" and so on, never an anchor used before.
struct Anchors {
  std::unordered_set<std::string> used;
  std::unordered_map<std::string, unsigned> next_repeat;  // counts below it are all taken: no rescans
  std::string unique(std::string_view heading_text);
};

}  // namespace render
