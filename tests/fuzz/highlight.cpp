// The code highlighter over its grammars: whatever the language name and the code, a block is the code's text,
// escaped, inside balanced spans of "hl-" classes, and a second highlight of the same block
// (from the cache) writes the same.
//
// Input: the language name (a fence's info word; "#N" takes the N-th listed language), a line feed, the code.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "render/highlight.h"
#include "judge.h"

namespace {

// "&", "<", ">" and the double quote as entities, NUL as U+FFFD: the escaping a block's text must have.
std::string escaped(std::string_view code) {
  std::string out;
  for (char c : code) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out += c;
    }
  }
  return out;
}

// Every "&" begins one of the four entities the escaping writes.
bool entities_only(std::string_view s) {
  for (std::size_t at = s.find('&'); at != std::string_view::npos; at = s.find('&', at + 1)) {
    std::string_view rest = s.substr(at);
    if (!rest.starts_with("&amp;") && !rest.starts_with("&lt;") && !rest.starts_with("&gt;") &&
        !rest.starts_with("&quot;"))
      return false;
  }
  return true;
}

// The block's text with its span tags taken out; a fault when the markup is anything but balanced hl- spans.
std::string text_between_spans(std::string_view html) {
  std::string text;
  int open = 0;
  while (!html.empty()) {
    std::size_t lt = html.find('<');
    std::string_view run = html.substr(0, lt);
    fuzz::check(run.find_first_of(">\"") == std::string_view::npos, "a raw > or quote in highlighted text");
    text += run;
    if (lt == std::string_view::npos) break;
    html.remove_prefix(lt);
    if (html.starts_with("</span>")) {
      fuzz::check(--open >= 0, "a span closed that was never opened");
      html.remove_prefix(7);
      continue;
    }
    fuzz::check(html.starts_with("<span class=\""), "highlighted markup other than a span");
    html.remove_prefix(13);
    std::size_t end = html.find("\">");
    fuzz::check(end != std::string_view::npos && end > 0, "a span without its classes");
    // "hl-" and each dot-separated part of the scope name, escaped: a part made from the code (a captured
    // heredoc word, say) may hold anything, but nothing that ends the attribute or the tag.
    std::string_view classes = html.substr(0, end);
    fuzz::check(classes.starts_with("hl-"), "a span class that is not an hl- class", std::string(classes));
    fuzz::check(classes.find_first_of("<>\"") == std::string_view::npos && entities_only(classes),
                "a span class with markup in it", std::string(classes));
    html.remove_prefix(end + 2);
    ++open;
  }
  fuzz::check(open == 0, "a span left open");
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t nl = input.find('\n');
  if (nl == std::string_view::npos) return 0;
  std::string language(input.substr(0, nl));
  std::string_view code = input.substr(nl + 1);
  if (language.size() > 1 && language[0] == '#') {
    const auto& definitions = render::syntax_set().definitions;
    std::size_t n = 0;
    for (char c : std::string_view(language).substr(1)) n = n * 10 + std::size_t(static_cast<unsigned char>(c) % 10);
    const render::SyntaxDefinition& d = definitions[n % definitions.size()];
    language = d.extensions.empty() ? d.name : d.extensions.front();
  }

  render::Highlighter highlighter;
  std::string html;
  highlighter.highlight(html, language, code);
  std::string text = text_between_spans(html);
  fuzz::check(text == escaped(code), "the highlighted block's text is not the code's", html);

  std::string again;
  highlighter.highlight(again, language, code);
  fuzz::check(again == html, "the same block highlights differently a second time");
  return 0;
}
