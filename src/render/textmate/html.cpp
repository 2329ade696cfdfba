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

void opening_tag(std::string& out, std::string_view scope) {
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
  int open = -1;           // scope id of the innermost open span; its ancestors are open too
  std::vector<int> opening;
  std::vector<std::string> tags;  // opening tag by scope id, made on first use
  size_t pos = 0;
  while (pos < code.size()) {
    size_t nl = code.find('\n', pos);
    size_t next = nl == std::string_view::npos ? code.size() : nl + 1;
    size_t content_end = nl == std::string_view::npos ? code.size() : nl;
    if (content_end > pos && nl != std::string_view::npos && code[content_end - 1] == '\r') --content_end;
    std::string_view line = code.substr(pos, content_end - pos);
    std::string_view ending = code.substr(content_end, next - content_end);
    if (!tokenizer.tokenize_line(line, tokens).ok()) {
      out.resize(rollback);
      return false;
    }
    for (const Token& t : tokens) {
      // Tokens cover the line and one newline; that newline stands for the line's real ending.
      size_t end = std::min(t.end, line.size());
      std::string_view text = t.start < end ? line.substr(t.start, end - t.start) : std::string_view{};
      bool with_ending = t.end > line.size();
      if (text.empty() && (!with_ending || ending.empty())) continue;
      // Close up to the deepest scope both stacks share, then open the rest of the new one. Walking
      // from both ends costs only the scopes that change, however deep the nesting.
      int from = open, to = t.scopes;
      opening.clear();
      auto depth = [&](int id) { return id < 0 ? 0 : table.node(id).depth; };
      while (depth(from) > depth(to)) {
        out += "</span>";
        from = table.node(from).parent;
      }
      while (depth(to) > depth(from)) {
        opening.push_back(to);
        to = table.node(to).parent;
      }
      while (from != to) {
        out += "</span>";
        from = table.node(from).parent;
        opening.push_back(to);
        to = table.node(to).parent;
      }
      for (auto it = opening.rbegin(); it != opening.rend(); ++it) {
        int id = *it;
        if (tags.size() <= static_cast<size_t>(id)) tags.resize(id + 1);
        if (tags[id].empty()) opening_tag(tags[id], table.node(id).scope);
        out += tags[id];
      }
      open = t.scopes;
      escape_html(out, text);
      if (with_ending) out += ending;
    }
    pos = next;
  }
  for (int id = open; id >= 0; id = table.node(id).parent) out += "</span>";
  return true;
}

}  // namespace render::textmate
