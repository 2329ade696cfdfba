// What the fuzz targets hold the renderer's and the sanitiser's output to, judged on an HTML5 parse of the
// output (gumbo, body context) with a deny-list of its own: independent of the sanitiser's allow-lists, so an
// element, attribute or scheme wrongly allowed there is still caught here.
#pragma once

#include <gumbo.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Stops the run with the input's fault described; libFuzzer keeps the input that got here.
[[noreturn]] inline void fault(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "FAULT: %.*s\n%.*s\n", int(what.size()), what.data(), int(detail.size()), detail.data());
  std::abort();
}

inline void check(bool ok, std::string_view what, std::string_view detail = {}) {
  if (!ok) fault(what, detail);
}

// A URL attribute as a browser reads it before it looks at the scheme: surrounding blanks and control
// characters dropped, tabs and line breaks inside removed, ASCII letters in lower case.
inline std::string as_browsed(std::string_view value) {
  std::string out;
  for (unsigned char c : value) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : char(c);
  }
  size_t first = 0, last = out.size();
  while (first < last && static_cast<unsigned char>(out[first]) <= 0x20) ++first;
  while (last > first && static_cast<unsigned char>(out[last - 1]) <= 0x20) --last;
  return out.substr(first, last - first);
}

class Parse {
 public:
  explicit Parse(std::string_view html) {
    options_.fragment_context = GUMBO_TAG_BODY;
    output_ = gumbo_parse_with_options(&options_, html.data(), html.size());
  }
  ~Parse() { gumbo_destroy_output(&options_, output_); }
  Parse(const Parse&) = delete;
  Parse& operator=(const Parse&) = delete;

  // Every node below the fragment's root, in document order, without recursion (outputs can nest deep).
  template <class Visit>
  void walk(Visit visit) const {
    std::vector<const GumboNode*> stack;
    const GumboVector& top = output_->root->v.element.children;
    for (unsigned i = top.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(top.data[i]));
    while (!stack.empty()) {
      const GumboNode* n = stack.back();
      stack.pop_back();
      visit(n);
      if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) continue;
      const GumboVector& children = n->v.element.children;
      for (unsigned i = children.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(children.data[i]));
    }
  }

 private:
  GumboOptions options_ = kGumboDefaultOptions;
  GumboOutput* output_;
};

// Anything in the parse of `html` that a script could run from or that a page could be restyled or sent away
// with; empty when there is none.
inline std::string script_surface(std::string_view html) {
  static constexpr std::string_view denied[] = {"script", "style", "iframe", "frame", "frameset", "object",
                                                "embed", "applet", "base", "meta", "link", "form", "noscript",
                                                "template", "textarea", "xmp", "noembed", "title", "plaintext",
                                                "svg", "math", "button", "select", "option"};
  std::string found;
  Parse(html).walk([&](const GumboNode* n) {
    if (n->type == GUMBO_NODE_COMMENT) found += " comment";
    if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) return;
    const GumboElement& e = n->v.element;
    std::string name = e.tag == GUMBO_TAG_UNKNOWN ? "unknown" : gumbo_normalized_tagname(e.tag);
    if (e.tag == GUMBO_TAG_UNKNOWN) {
      // An element the parser does not know (custom elements among them) must not survive at all.
      found += " element:unknown";
    }
    if (e.tag_namespace != GUMBO_NAMESPACE_HTML) found += " foreign:" + name;
    for (std::string_view d : denied)
      if (name == d) found += " element:" + name;
    for (unsigned i = 0; i < e.attributes.length; ++i) {
      auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
      std::string attr = as_browsed(a->name), value = as_browsed(a->value);
      if (attr.starts_with("on") || attr == "style" || attr == "srcdoc" || attr == "formaction" ||
          attr == "action" || attr == "srcset" || attr == "xlink:href" || attr == "target" || attr == "ping")
        found += " attribute:" + attr;
      if (a->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) found += " attribute-namespace:" + attr;
      // The attributes a browser follows or fetches; text attributes (titles, heading contents) may say anything.
      bool link = false;
      for (std::string_view name : {"href", "src", "action", "formaction", "xlink:href", "poster", "background",
                                    "srcset", "data", "ping", "lowsrc", "dynsrc", "longdesc", "codebase"})
        link = link || attr == name;
      if (!link) continue;
      bool image_source = e.tag == GUMBO_TAG_IMG && attr == "src";
      for (std::string_view scheme : {"javascript:", "vbscript:", "data:"}) {
        if (value.starts_with(scheme) && !(image_source && scheme == "data:")) found += " url:" + attr + "=" + value;
      }
    }
  });
  return found;
}

// All text of a parse of `html`, in order.
inline std::string text_of(std::string_view html) {
  std::string text;
  Parse(html).walk([&](const GumboNode* n) {
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA)
      text += n->v.text.text;
  });
  return text;
}

}  // namespace fuzz
