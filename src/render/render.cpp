#include "render/render.h"

#include "render/highlight.h"
#include "render/sanitize.h"

namespace render {

std::string render(std::string_view markdown, const ImageMode& mode, HighlighterHook& highlighter) {
  (void)highlighter;
  if (markdown.empty()) return {};
  return sanitize(markdown, mode);  // placeholder until the Markdown writer lands
}

std::string render(std::string_view markdown, const ImageMode& mode) {
  Highlighter highlighter;
  return render(markdown, mode, highlighter);
}

}  // namespace render
