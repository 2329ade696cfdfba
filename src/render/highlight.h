// The code highlighter behind the renderer's hook. (Stand-in: escapes code; the real one replaces it.)
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "render/hook.h"

namespace render {

struct Highlighter final : HighlighterHook {
  void highlight(std::string& out, std::optional<std::string_view> language, std::string_view code) override;
  void open_pre(std::string& out, const Attributes& attributes) override;
  void open_code(std::string& out, const Attributes& attributes) override;
};

// The attribute pairs of an opening tag, ordered by name (ascending bytes), so a block renders the same each time.
std::vector<std::pair<std::string, std::string>> sorted(const Attributes& attributes);

// Forces the one-time construction of the syntax definitions; called by the start-up warm-up thread.
void warm_highlighter();

}  // namespace render
