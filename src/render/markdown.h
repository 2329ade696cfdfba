// The Markdown stage: cmark-gfm parses the text, our own writer walks the tree and writes every convention of
// the rendered HTML (positions, heading anchors, task lists, alerts, footnotes, code blocks through the hook).
#pragma once

#include <string>
#include <string_view>

#include "render/hook.h"
#include "render/render.h"

namespace render {

struct Written {
  std::string html;
  // The document held raw HTML, so `html` still needs the sanitiser; otherwise the writer has applied every
  // attribute rule itself and `html` is final.
  bool needs_sanitizer = false;
};

// `force_raw` writes the unfiltered form meant for the sanitiser even without raw HTML (tests compare the
// two roads).
Written write_markdown(std::string_view markdown, const ImageMode& mode, HighlighterHook& highlighter,
                       bool force_raw = false);

// The deepest element nesting the writer writes; deeper elements keep their content but lose their tags.
inline constexpr int max_markdown_depth = 100;

}  // namespace render
