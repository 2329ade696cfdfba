// Stand-in until the TextMate highlighter lands: every block is written as escaped plain text.
#include "render/highlight.h"

#include <algorithm>

namespace render {
namespace {
void escape(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out += c;
    }
  }
}
void open_tag(std::string& out, std::string_view tag, const Attributes& attributes) {
  out += '<';
  out += tag;
  for (const auto& [name, value] : sorted(attributes)) {
    out += ' ';
    out += name;
    out += "=\"";
    escape(out, value);
    out += '"';
  }
  out += '>';
}
}  // namespace

void Highlighter::highlight(std::string& out, std::optional<std::string_view>, std::string_view code) { escape(out, code); }
void Highlighter::open_pre(std::string& out, const Attributes& a) { open_tag(out, "pre", a); }
void Highlighter::open_code(std::string& out, const Attributes& a) { open_tag(out, "code", a); }

std::vector<std::pair<std::string, std::string>> sorted(const Attributes& attributes) {
  std::vector<std::pair<std::string, std::string>> list(attributes.begin(), attributes.end());
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return list;
}

void warm_highlighter() {}

}  // namespace render
