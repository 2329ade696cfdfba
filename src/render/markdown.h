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
  // `html` is the unfiltered form that the sanitiser still has to clean (asked for with `force_raw`);
  // otherwise it is the finished fragment.
  bool needs_sanitizer = false;
};

// Whether the highlighter hook may be called from several threads at once: then a document with much code
// has its code blocks highlighted by helper threads while the writer writes the rest.
enum class HookCalls { one_at_a_time, concurrent };

// The finished fragment: alert titles replaced, every attribute rule applied, raw HTML sanitised. With
// `force_raw`, the whole unfiltered form instead, English titles and all, as one text for the sanitiser
// (tests compare the roads; the fragment is `sanitize` of it after `replace_alert_titles`).
Written write_markdown(std::string_view markdown, const ImageMode& mode, HighlighterHook& highlighter,
                       bool force_raw = false, HookCalls calls = HookCalls::one_at_a_time);

// The five English alert titles become Russian ones, in the writer's exact form of the title paragraph.
void replace_alert_titles(std::string& html);

// The deepest element nesting the writer writes; deeper elements keep their content but lose their tags.
inline constexpr int max_markdown_depth = 100;

}  // namespace render
