// The renderer's highlighter hook: the Markdown writer calls it for every fenced or indented code block.
// The writer itself writes the closing </code></pre> after these three calls.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace render {

// The attribute map the writer hands over for pre and code; its order carries no meaning (see `sorted`).
using Attributes = std::map<std::string, std::string>;

struct HighlighterHook {
  virtual ~HighlighterHook() = default;
  // Writes the content of one code block; `language` is the first word of the fence's info string.
  virtual void highlight(std::string& out, std::optional<std::string_view> language, std::string_view code) = 0;
  virtual void open_pre(std::string& out, const Attributes& attributes) = 0;
  virtual void open_code(std::string& out, const Attributes& attributes) = 0;
};

}  // namespace render
