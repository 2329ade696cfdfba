#include "render/textmate/html.h"

#include <algorithm>

namespace render::textmate {

void escape_html(std::string& out, std::string_view text) {
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* entity;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\0': entity = "\xEF\xBF\xBD"; break;
      default: continue;
    }
    out.append(text, plain, i - plain);
    out += entity;
    plain = i + 1;
  }
  out.append(text, plain);
}

namespace {

void open_span(std::string& out, std::string_view scope) {
  out += "<span class=\"";
  bool first = true;
  for (;;) {
    size_t dot = scope.find('.');
    if (!first) out += ' ';
    out += "hl-";
    escape_html(out, scope.substr(0, dot));
    first = false;
    if (dot == std::string_view::npos) break;
    scope.remove_prefix(dot + 1);
  }
  out += "\">";
}

}  // namespace

bool highlight_html(const Language& language, std::string_view code, std::string& out) {
  const size_t rollback = out.size();
  Tokenizer tokenizer(*language.grammar, *language.scanners);
  const ScopeTable& table = tokenizer.scopes();
  std::vector<Token> tokens;
  std::vector<int> open;  // scope ids of the open spans, outermost first
  std::vector<int> path;
  size_t pos = 0;
  while (pos < code.size()) {
    size_t nl = code.find('\n', pos);
    size_t next = nl == std::string_view::npos ? code.size() : nl + 1;
    size_t content_end = nl == std::string_view::npos ? code.size() : nl;
    if (content_end > pos && nl != std::string_view::npos && code[content_end - 1] == '\r') --content_end;
    std::string_view line = code.substr(pos, content_end - pos);
    std::string_view ending = code.substr(content_end, next - content_end);
    if (!tokenizer.tokenize_line(line, tokens)) {
      out.resize(rollback);
      return false;
    }
    for (const Token& t : tokens) {
      // Tokens cover the line and one newline; that newline stands for the line's real ending.
      size_t end = std::min(t.end, line.size());
      std::string_view text = t.start < end ? line.substr(t.start, end - t.start) : std::string_view{};
      bool with_ending = t.end > line.size();
      if (text.empty() && (!with_ending || ending.empty())) continue;
      path.clear();
      for (int s = t.scopes; s >= 0; s = table.node(s).parent) path.push_back(s);
      std::reverse(path.begin(), path.end());
      size_t common = 0;
      while (common < open.size() && common < path.size() && open[common] == path[common]) ++common;
      for (size_t i = open.size(); i > common; --i) out += "</span>";
      open.resize(common);
      for (size_t i = common; i < path.size(); ++i) {
        open_span(out, table.node(path[i]).scope);
        open.push_back(path[i]);
      }
      escape_html(out, text);
      if (with_ending) out += ending;
    }
    pos = next;
  }
  for (size_t i = 0; i < open.size(); ++i) out += "</span>";
  return true;
}

}  // namespace render::textmate
