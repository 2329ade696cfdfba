#include "render/render.h"

#include "render/highlight.h"
#include "render/markdown.h"

namespace render {

std::string render(std::string_view markdown, const ImageMode& mode, HighlighterHook& highlighter) {
  if (markdown.empty()) return {};
  return write_markdown(markdown, mode, highlighter).html;
}

std::string render(std::string_view markdown, const ImageMode& mode) {
  Highlighter highlighter;
  return render(markdown, mode, highlighter);
}

}  // namespace render
