// Scope selectors of injections ("L:text.html.markdown - (comment | string)"): a comma-separated list of
// alternatives, each with an optional priority prefix L: (before the grammar's own rules) or R: (after).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace render::textmate {

struct SelectorNode;

struct Selector {
  std::shared_ptr<const SelectorNode> matcher;
  int priority = 0;  // -1 for L:, 1 for R:, 0 otherwise

  // `scopes` is the scope stack, outermost first.
  bool matches(const std::vector<std::string_view>& scopes) const;
};

std::vector<Selector> parse_selectors(std::string_view text);

}  // namespace render::textmate
