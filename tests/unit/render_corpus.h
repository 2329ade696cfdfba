// A generated GitHub-flavoured document: headings, inline markup in Latin and Cyrillic, lists, task lists,
// tables, quotes, alerts, footnotes, images, fenced code in several languages and, when asked, raw HTML.
// Shared by the renderer's tests and its benchmark.
#pragma once

#include <cstdint>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

namespace render_corpus {

// Builds Markdown test input in memory: a seeded generator appends one random block after another
// until the requested size is reached, and fixed recipes give documents that strain a parser.
// Block choice and block content draw on one shared random state, so adding or moving a draw can
// change all the text after it. Size is checked only between blocks, so the result ends on a whole
// block and may exceed `bytes`; zero gives an empty string.
inline std::string generate(size_t bytes, bool raw_html, uint32_t seed = 1) {
  uint32_t state = seed;
  auto next = [&](uint32_t n) {
    // Unsigned arithmetic wraps at 32 bits by definition. The shift drops the low bits, which
    // repeat soonest in such a generator. With seed 1 the first state is 1015568748, shifted
    // 3967065, so next(12) gives 9 and the text opens with the image block. `n` must not be zero.
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % n;
  };
  const char* words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "привет", "мир", "текст", "разметка", "код",
                         "Vellum", "render", "Markdown", "строка"};
  auto sentence = [&](std::string& out) {
    int n = 6 + int(next(10));
    for (int i = 0; i < n; ++i) {
      // The 14 is the length of `words`, repeated in the table rows below; change them together.
      std::string w = words[next(14)];
      // Six of the twelve outcomes add markup, so about half the words stay plain.
      switch (next(12)) {
        case 0: w = "*" + w + "*"; break;
        case 1: w = "**" + w + "**"; break;
        case 2: w = "`" + w + "`"; break;
        case 3: w = "~~" + w + "~~"; break;
        case 4: w = "[" + w + "](https://example.org/" + w + ")"; break;
        case 5: w = "[" + w + "](#" + w + ")"; break;
        default: break;
      }
      out += w;
      out += i + 1 < n ? " " : ".";
    }
  };
  const char* fences[][2] = {
      {"cpp", "int main() {\n  return 0; // done\n}\n"},
      {"js", "const x = {a: 1, b: \"two\"};\nconsole.log(x.a < 2 && x.b);\n"},
      {"python", "def f(x):\n    return [i * 2 for i in range(x)]\n"},
      {"json", "{\"key\": [1, 2, 3], \"ok\": true}\n"},
      {"", "plain <text> & more\n"},
      {"math", "e^{i\\pi} + 1 = 0\n"},
  };
  std::string out;
  out.reserve(bytes + 4096);
  int footnote = 0, section = 0;
  while (out.size() < bytes) {
    // Only a draw out of 13 can reach the raw HTML case. The other divisor also picks different
    // blocks, so the two settings give unrelated documents for one seed.
    switch (next(raw_html ? 13 : 12)) {
      // The increment comes before the remainder: numbers run 1 to 49, then 0, so long documents
      // repeat headings.
      case 0: out += std::string(1 + next(3), '#') + " Раздел " + std::to_string(++section % 50) + " heading\n\n"; break;
      case 1:
      case 2: sentence(out); out += ' '; sentence(out); out += "\n"; sentence(out); out += "\n\n"; break;
      case 3:
        for (int i = 0; i < 4; ++i) { out += "- "; sentence(out); out += "\n"; }
        // Two spaces match the width of the bullet, which nests this list in the last item.
        out += "  1. nested *item*\n\n";
        break;
      case 4:
        for (int i = 0; i < 3; ++i) { out += i % 2 ? "- [x] " : "- [ ] "; sentence(out); out += "\n"; }
        out += "\n";
        break;
      case 5:
        out += "| Name | Значение | Right |\n|:---|:---:|---:|\n";
        for (int i = 0; i < 4; ++i) out += "| `a" + std::to_string(i) + "` | *" + words[next(14)] + "* | " + std::to_string(i * 7) + " |\n";
        out += "\n";
        break;
      case 6: out += "> "; sentence(out); out += "\n> "; sentence(out); out += "\n\n"; break;
      case 7: {
        const char* kinds[] = {"NOTE", "TIP", "IMPORTANT", "WARNING", "CAUTION"};
        out += std::string("> [!") + kinds[next(5)] + "]\n> ";
        sentence(out);
        out += "\n\n";
        break;
      }
      case 8:
        // A fresh number per block keeps each label defined once.
        ++footnote;
        sentence(out);
        out += "[^n" + std::to_string(footnote) + "]\n\n[^n" + std::to_string(footnote) + "]: Сноска *" +
               std::to_string(footnote) + "*.\n\n";
        break;
      case 9: out += "![картинка " + std::to_string(next(100)) + "](img/pic" + std::to_string(next(9)) + ".png \"t\") and ![remote](https://example.org/a.png)\n\n"; break;
      case 10:
      case 11: {
        // About 15 % of the text is fenced code.
        auto& f = fences[next(6)];
        out += "```" + std::string(f[0]) + "\n";
        // Each body ends in a newline, so the closing fence starts its own line.
        for (int i = 0; i < 3; ++i) out += f[1];
        out += "```\n\n";
        break;
      }
      case 12:
        out += "<div class=\"note\" onclick=\"x()\"><b>raw</b> <span title=\"t\">html</span></div>\n\n"
               "Inline <kbd>Ctrl</kbd> and <sub>2</sub> and <img src=\"a.png\" onerror=\"x\">.\n\n";
        break;
    }
  }
  return out;
}

inline std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Documents built to hurt the parsers: deep nesting, super-linear inputs, broken bytes.
inline std::vector<std::pair<const char*, std::string>> hostile_documents(size_t scale = 1) {
  // Header and delimiter row need equal cell counts, here 500, or GFM sees no table.
  std::string wide = "|" + repeat(" a |", 500) + "\n|" + repeat("---|", 500) + "\n";
  for (int i = 0; i < 40; ++i) wide += "|" + repeat(" *x* |", 500) + "\n";
  // `scale` lengthens only the last two documents; the others keep fixed sizes.
  return {
      {"20,000 nested emphasis", repeat("*a ", 20'000) + "b" + repeat(" a*", 20'000)},
      {"20,000 nested strong", repeat("**", 20'000) + "x" + repeat("**", 20'000)},
      {"100,000 nested divs", repeat("<div>", 100'000) + "x" + repeat("</div>", 100'000)},
      {"100,000 self-closed divs", repeat("<div/>", 100'000) + "x"},
      {"reopened formatting", "<ul><li>" + repeat("<b class=a>", 200) + repeat("<li>x", 20'000) + "</ul>"},
      {"50,000 nested brackets", repeat("[", 50'000) + "a" + repeat("](b)", 50'000)},
      {"20,000 nested quotes", repeat(">", 20'000) + " deep\n"},
      {"5,000 nested lists", repeat("- ", 5'000) + "deep\n"},
      {"500-column table, 40 rows", wide},
      {"2 MiB single line", repeat("word *em* ", 210'000)},
      {"NUL bytes", repeat(std::string("a\0<b\0>\0", 7), 1000 * scale)},
      {"invalid UTF-8 in raw HTML", repeat("<span title=\"\xFF\xFE\">\xC3\x28 \xE0\x80</span>\n", 2000 * scale)},
  };
}

}  // namespace render_corpus
