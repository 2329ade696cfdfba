#include "render/render.h"

#include "render/highlight.h"
#include "render/markdown.h"
#include "render/sanitize.h"

namespace render {
namespace {

// The five English alert titles become Russian ones, in the writer's exact form of the title paragraph.
void replace_alert_titles(std::string& html) {
  static constexpr std::pair<std::string_view, std::string_view> titles[] = {
      {"Note", "Примечание"}, {"Tip", "Совет"}, {"Important", "Важно"}, {"Warning", "Внимание"},
      {"Caution", "Осторожно"},
  };
  constexpr std::string_view open = "<p class=\"markdown-alert-title\">", close = "</p>";
  if (html.find(open) == std::string::npos) return;
  for (auto [english, russian] : titles) {
    std::string from = std::string(open) + std::string(english) + std::string(close);
    size_t at = html.find(from);
    if (at == std::string::npos) continue;
    std::string to = std::string(open) + std::string(russian) + std::string(close);
    std::string replaced;
    replaced.reserve(html.size());
    size_t done = 0;
    for (; at != std::string::npos; at = html.find(from, done)) {
      replaced.append(html, done, at - done);
      replaced += to;
      done = at + from.size();
    }
    replaced.append(html, done);
    html = std::move(replaced);
  }
}

}  // namespace

std::string render(std::string_view markdown, const ImageMode& mode, HighlighterHook& highlighter) {
  if (markdown.empty()) return {};
  Written written = write_markdown(markdown, mode, highlighter);
  replace_alert_titles(written.html);
  if (written.needs_sanitizer) return sanitize(written.html, mode);
  return std::move(written.html);
}

std::string render(std::string_view markdown, const ImageMode& mode) {
  Highlighter highlighter;
  return render(markdown, mode, highlighter);
}

}  // namespace render
