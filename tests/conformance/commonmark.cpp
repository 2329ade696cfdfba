// The CommonMark examples through render::render. Our own conventions are normalised away on our side
// (positions, heading anchors and ids, the pre element's lang); the expected HTML goes through the same
// sanitiser, so its removals, the id prefix, rel and the serialisation apply to both. Every example that
// still differs must be listed below with its reason, and a listed example that stops differing fails too.
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "render/highlight.h"
#include "render/render.h"
#include "render/sanitize.h"

namespace {

// The examples are about Markdown, not about highlighting: code is written as the plain escaped text
// the expected HTML holds, with the real highlighter's pre and code tags.
struct PlainCode final : render::HighlighterHook {
  render::Highlighter real;
  void highlight(std::string& out, std::optional<std::string_view>, std::string_view code) override {
    for (char c : code) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
      }
    }
  }
  void open_pre(std::string& out, const render::Attributes& a) override { real.open_pre(out, a); }
  void open_code(std::string& out, const render::Attributes& a) override { real.open_code(out, a); }
};

struct Example {
  int number;
  std::string section, markdown, html;
};

std::vector<Example> read_examples(const std::string& path) {
  std::ifstream in(path);
  std::vector<Example> examples;
  std::string line, section;
  const std::string fence(32, '`');
  int number = 0;
  while (std::getline(in, line)) {
    if (line.starts_with("<!-- END TESTS -->")) break;
    if (line.starts_with("#")) section = line.substr(line.find_first_not_of("# "));
    if (line != fence + " example") continue;
    Example e{++number, section, {}, {}};
    std::string* part = &e.markdown;
    while (std::getline(in, line) && line != fence) {
      if (line == "." && part == &e.markdown) {
        part = &e.html;
        continue;
      }
      *part += line + "\n";
    }
    for (std::string* s : {&e.markdown, &e.html}) {
      for (size_t at; (at = s->find("\xE2\x86\x92")) != std::string::npos;) s->replace(at, 3, "\t");
    }
    examples.push_back(std::move(e));
  }
  return examples;
}

std::string ours_normalised(std::string html) {
  static const std::regex sourcepos(R"( data-sourcepos="[^"]*")");
  static const std::regex anchor(R"re(<a href="#(u-[^"]*)?" class="anchor" aria-label="[^"]*" data-heading-content="[^"]*" rel="noopener noreferrer"></a>)re");
  static const std::regex heading_id(R"re((<h[1-6]) id="u-[^"]*")re");
  static const std::regex lang(R"re((<pre) lang="[^"]*")re");
  html = std::regex_replace(html, sourcepos, "");
  html = std::regex_replace(html, anchor, "");
  html = std::regex_replace(html, heading_id, "$1");
  return std::regex_replace(html, lang, "$1");
}

// Examples that differ by design, with the reason.
const std::map<int, std::string> differing = {
    {28, "cmark-gfm 0.29 reads &#87654321; as a reference to U+FFFD; the examples follow a later rule"},
    {96, "a document that opens with a line of three hyphens and has another later starts with front matter"},
    {98, "the same: the two lines of hyphens are an empty front matter"},
    {171, "cmark-gfm 0.29 predates textarea as an HTML block that runs to its end tag"},
    {354, "cmark-gfm 0.29 predates currency and other symbols counting as punctuation for emphasis"},
    {602, "the autolink extension links the bare web address inside the brackets"},
    {606, "the autolink extension links the bare e-mail address"},
    {608, "the autolink extension links the bare web address"},
    {611, "the autolink extension links the bare web address"},
    {612, "the autolink extension links the bare e-mail address"},
    {625, "cmark-gfm 0.29 predates the later rule that a comment may hold \"--\""},
    {626, "cmark-gfm 0.29 predates <!--> and <!---> as complete comments"},
};

}  // namespace

int main(int argc, char** argv) {
  std::string spec = argc > 1 ? argv[1] : "web/node_modules/commonmark-spec/spec.txt";
  auto examples = read_examples(spec);
  if (examples.size() < 600) {
    std::cerr << "could not read the examples from " << spec << "\n";
    return 2;
  }
  render::ImageMode mode = render::ImageMode::Preview{"/doc", true};
  int failures = 0, matched = 0;
  PlainCode plain;
  for (const Example& e : examples) {
    std::string got = ours_normalised(render::render(e.markdown, mode, plain));
    std::string want = render::sanitize(e.html, mode);
    bool same = got == want;
    auto listed = differing.find(e.number);
    if (same && listed == differing.end()) {
      ++matched;
    } else if (!same && listed != differing.end()) {
      // differs by design
    } else if (same) {
      std::cout << "example " << e.number << " is listed as differing but matches\n";
      ++failures;
    } else {
      std::cout << "example " << e.number << " (" << e.section << ")\n--- markdown\n" << e.markdown
                << "--- expected\n" << want << "--- got\n" << got << "\n";
      ++failures;
    }
  }
  std::cout << matched << " of " << examples.size() << " examples match, " << differing.size()
            << " differ by design, " << failures << " unexpected\n";
  return failures ? 1 : 0;
}
