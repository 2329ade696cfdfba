#include "render/nesting.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "render/text.h"

namespace render {
namespace {

using text::one_of;

bool formatting(std::string_view name) {
  return one_of(name, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"});
}

// Elements whose content the HTML parser reads as text up to their own end tag.
bool raw_text(std::string_view name) {
  return one_of(name, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"});
}

bool closes_paragraph(std::string_view name) {
  return one_of(name, {"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl",
                       "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6",
                       "header", "hgroup", "hr", "main", "menu", "nav", "ol", "p", "pre", "section", "summary",
                       "table", "ul", "li", "dd", "dt"});
}

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

struct OpenElement {
  std::string name;
  size_t start, length;  // the start tag's bytes in the input
};

struct Bounder {
  std::string_view html;
  std::vector<OpenElement> stack;
  std::vector<std::pair<size_t, size_t>> dropped;  // (start, length), in input order
  size_t at = 0;         // where the scan goes on when the text grows
  bool stopped = false;  // a tag, comment or raw text runs on to the text's end

  // Pops the entries from `index` up; a formatting element popped without its own end tag loses its start tag.
  void pop_to(size_t index, size_t matched) {
    while (stack.size() > index) {
      OpenElement& top = stack.back();
      if (stack.size() - 1 != matched && formatting(top.name)) dropped.emplace_back(top.start, top.length);
      stack.pop_back();
    }
  }

  // The index of the nearest open element called `name`, searching down to the first one called a `boundary`.
  long find(std::string_view name, std::initializer_list<std::string_view> boundary) {
    for (size_t i = stack.size(); i-- > 0;) {
      if (stack[i].name == name) return long(i);
      if (one_of(stack[i].name, boundary)) return -1;
    }
    return -1;
  }

  void start_tag(std::string name, size_t start, size_t length) {
    // The end tags a start tag implies, roughly as the parser infers them.
    long implied = -1;
    if (name == "li") implied = find("li", {"ul", "ol", "menu", "table"});
    else if (name == "dt" || name == "dd") {
      implied = find("dt", {"dl", "table"});
      if (implied < 0) implied = find("dd", {"dl", "table"});
    } else if (name == "td" || name == "th") {
      implied = find("td", {"tr", "table"});
      if (implied < 0) implied = find("th", {"tr", "table"});
    } else if (name == "tr") implied = find("tr", {"table"});
    else if (name == "option" && !stack.empty() && stack.back().name == "option") implied = long(stack.size() - 1);
    if (implied >= 0) pop_to(size_t(implied), size_t(-1));
    else if (closes_paragraph(name) && !stack.empty() && stack.back().name == "p") pop_to(stack.size() - 1, size_t(-1));

    if (is_void_element(name)) return;
    if (stack.size() >= max_html_depth) {
      dropped.emplace_back(start, length);
      return;
    }
    stack.push_back({std::move(name), start, length});
  }

  void end_tag(const std::string& name) {
    for (size_t i = stack.size(); i-- > 0;) {
      if (stack[i].name == name) {
        pop_to(i, i);
        return;
      }
    }
  }

  // The position after the tag that opens at `i` ("<" and a letter), or npos when the input ends inside it.
  size_t tag_end(size_t i) const {
    for (size_t k = i + 1; k < html.size(); ++k) {
      char c = html[k];
      if (c == '>') return k + 1;
      if (c == '=') {
        size_t v = k + 1;
        while (v < html.size() && tag_space(html[v])) ++v;
        if (v < html.size() && (html[v] == '"' || html[v] == '\'')) {
          size_t close = html.find(html[v], v + 1);
          if (close == std::string_view::npos) return close;
          k = close;
        } else {
          k = v - 1;
        }
      }
    }
    return std::string_view::npos;
  }

  std::string name_at(size_t i) const {
    std::string name;
    while (i < html.size() && !tag_space(html[i]) && html[i] != '/' && html[i] != '>') {
      char c = html[i++];
      name += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return name;
  }

  // The position of the end tag "</name" that closes a raw-text element's content, or the input's end.
  size_t raw_text_end(size_t from, std::string_view name) const {
    for (size_t k = html.find("</", from); k != std::string_view::npos; k = html.find("</", k + 2)) {
      if (k + 2 + name.size() > html.size()) break;
      bool same = true;
      for (size_t j = 0; j < name.size() && same; ++j) {
        char c = html[k + 2 + j];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        same = c == name[j];
      }
      if (same) return k;
    }
    return std::string_view::npos;
  }

  std::string apply() const;

  // Scans from where the previous call stopped; the text must begin with the previous call's text.
  void scan() {
    if (stopped) return;
    size_t& i = at;
    auto stop = [&] {
      stopped = true;
      i = html.size();
    };
    while ((i = html.find('<', i)) != std::string_view::npos) {
      std::string_view rest = html.substr(i);
      if (rest.starts_with("<!--")) {
        if (rest.starts_with("<!-->")) i += 5;
        else if (rest.starts_with("<!--->")) i += 6;
        else if (size_t close = html.find("-->", i + 4); close != std::string_view::npos) i = close + 3;
        else return stop();
      } else if (rest.size() > 1 && (rest[1] == '!' || rest[1] == '?')) {
        size_t close = html.find('>', i);
        if (close == std::string_view::npos) return stop();
        i = close + 1;
      } else if (rest.size() > 2 && rest[1] == '/' && alpha(rest[2])) {
        std::string name = name_at(i + 2);
        size_t close = html.find('>', i);
        if (close == std::string_view::npos) return stop();
        end_tag(name);
        i = close + 1;
      } else if (rest.size() > 1 && alpha(rest[1])) {
        size_t end = tag_end(i);
        if (end == std::string_view::npos) return stop();
        std::string name = name_at(i + 1);
        if (name == "plaintext") return stop();
        if (raw_text(name)) {
          i = raw_text_end(end, name);
          if (i == std::string_view::npos) return stop();
          continue;
        }
        start_tag(std::move(name), i, end - i);
        i = end;
      } else {
        ++i;
      }
    }
    i = html.size();
  }
};

bool is_void_element(std::string_view name) {
  return one_of(name, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image", "img",
                       "input", "keygen", "link", "meta", "param", "source", "track", "wbr"});
}

std::string bound_nesting(std::string_view html) {
  Bounder b{html, {}, {}};
  b.scan();
  return b.apply();
}

std::string Bounder::apply() const {
  if (dropped.empty()) return std::string(html);
  std::vector<std::pair<size_t, size_t>> sorted = dropped;
  std::sort(sorted.begin(), sorted.end());
  std::string out;
  out.reserve(html.size());
  size_t done = 0;
  for (auto [start, length] : sorted) {
    if (start < done) continue;
    out.append(html.substr(done, start - done));
    done = start + length;
  }
  out.append(html.substr(done));
  return out;
}

NestingScan::NestingScan() : bounder_(std::make_unique<Bounder>()) {}
NestingScan::~NestingScan() = default;

void NestingScan::reset() { *bounder_ = Bounder(); }

void NestingScan::scan(std::string_view html) {
  bounder_->html = html;
  bounder_->scan();
}

bool NestingScan::closed() const { return !bounder_->stopped && bounder_->stack.empty(); }
bool NestingScan::stopped() const { return bounder_->stopped; }
std::string NestingScan::bounded() const { return bounder_->apply(); }

}  // namespace render
