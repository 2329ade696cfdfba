#include "render/render.h"

#include "render/highlight.h"
#include "render/markdown.h"

namespace render {

std::string render(std::string_view markdown, const ImageMode& mode, HighlighterHook& highlighter) {
  if (markdown.empty()) return {};
  return write_markdown(markdown, mode, highlighter).html;
}

std::string render(std::string_view markdown, const ImageMode& mode) {
  if (markdown.empty()) return {};
  // The process-wide highlighter serves several rendering threads at once (its cache has its own lock).
  Highlighter highlighter;
  return write_markdown(markdown, mode, highlighter, false, HookCalls::concurrent).html;
}

}  // namespace render
