// The sanitiser: the fragment is parsed as HTML5 (gumbo, body context), walked without recursion, and
// written again with only the allowed elements, attributes and URL schemes. Text is always escaped and no
// element that parses its content as raw text survives, so nothing written as text can turn into markup.
#include "render/sanitize.h"

#include <gumbo.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "render/nesting.h"
#include "render/text.h"

namespace render {
namespace {

constexpr auto in_list = text::one_of;

bool attribute_allowed(std::string_view element, std::string_view name) {
  if (in_list(name, {"lang", "title", "class", "id", "align", "aria-label", "aria-hidden", "dir", "data-sourcepos",
                     "data-heading-content", "data-footnotes", "data-footnote-ref", "data-footnote-backref",
                     "data-footnote-backref-idx"}))
    return true;
  if (element == "a") return in_list(name, {"href", "hreflang"});
  if (element == "img") return in_list(name, {"alt", "height", "src", "width", "loading"});
  if (element == "input") return in_list(name, {"checked", "disabled", "type"});
  if (element == "td" || element == "th") {
    if (element == "th" && name == "scope") return true;
    return in_list(name, {"char", "charoff", "colspan", "headers", "rowspan"});
  }
  if (element == "col" || element == "colgroup") return in_list(name, {"char", "charoff", "span"});
  if (element == "tbody" || element == "tfoot" || element == "thead" || element == "tr")
    return in_list(name, {"char", "charoff"});
  if (element == "table") return in_list(name, {"char", "charoff", "summary"});
  if (element == "blockquote" || element == "q") return name == "cite";
  if (element == "del" || element == "ins") return in_list(name, {"cite", "datetime"});
  if (element == "hr") return in_list(name, {"size", "width"});
  if (element == "ol") return in_list(name, {"start", "type"});
  return false;
}

constexpr std::string_view allowed_schemes[] = {
    "bitcoin", "data", "file", "ftp", "ftps", "geo", "http", "https", "im", "irc", "ircs", "magnet", "mailto", "mms",
    "mx", "news", "nntp", "openpgp4fpr", "sip", "sms", "smsto", "ssh", "tel", "url", "webcal", "wtai", "xmpp",
};

// Gumbo allocates from an arena that is dropped whole: its own tree destructor recurses once per level.
struct Arena {
  std::vector<std::unique_ptr<std::byte[]>> blocks;
  std::byte* next = nullptr;
  size_t left = 0;

  void* allocate(size_t size) {
    size = (size + 15) & ~size_t(15);
    if (size > left) {
      if (size > 16384) return blocks.emplace_back(new std::byte[size]).get();
      size_t block = size_t(1) << 20;
      next = blocks.emplace_back(new std::byte[block]).get();
      left = block;
    }
    void* p = next;
    next += size;
    left -= size;
    return p;
  }
};

void* arena_allocate(void* arena, size_t size) { return static_cast<Arena*>(arena)->allocate(size); }
void arena_release(void*, void*) {}

std::string_view element_name(const GumboElement& e) {
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  return {};  // unknown elements are never allowed; their name does not matter
}

struct Writer {
  const ImageMode& mode;
  std::string out;
  bool pre_start = false;  // just after a kept <pre>: a leading line feed there must be doubled to survive

  void text(std::string_view s) {
    if (pre_start && s.starts_with('\n')) out += '\n';
    pre_start = false;
    text::escape_markup(out, s);
  }

  void attribute(std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    text::escape_markup(out, value);
    out += '"';
  }

  void open(std::string_view name, const GumboElement& e) {
    pre_start = false;
    out += '<';
    out += name;
    bool input = name == "input";
    bool type_written = false, disabled_written = false;
    for (unsigned i = 0; i < e.attributes.length; ++i) {
      auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
      if (a->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
      std::string_view attr = a->name;
      if (input && attr == "type") {
        attribute(attr, "checkbox");
        type_written = true;
        continue;
      }
      if (input && attr == "disabled") {
        attribute(attr, "");
        disabled_written = true;
        continue;
      }
      if (auto value = clean_attribute(mode, name, attr, a->value)) attribute(attr, *value);
    }
    if (input && !type_written) attribute("type", "checkbox");
    if (input && !disabled_written) attribute("disabled", "");
    if (name == "a") attribute("rel", "noopener noreferrer");
    out += '>';
    if (name == "pre") pre_start = true;
  }

  void close(std::string_view name) {
    pre_start = false;
    if (is_void_element(name)) return;
    out += "</";
    out += name;
    out += '>';
  }
};

void write_tree(Writer& w, const GumboNode* root) {
  struct Frame {
    const GumboNode* node;
    unsigned next_child;
    std::string_view kept;  // the element's name when it is written, empty when unwrapped
  };
  std::vector<Frame> stack;
  auto enter = [&](const GumboNode* node) {
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA: w.text(node->v.text.text); return;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboElement& e = node->v.element;
        std::string_view name = element_name(e);
        ElementRule rule = element_rule(name);
        if (rule == ElementRule::drop) return;
        bool keep = rule == ElementRule::keep && e.tag_namespace == GUMBO_NAMESPACE_HTML;
        if (keep) w.open(name, e);
        stack.push_back({node, 0, keep ? name : std::string_view()});
        return;
      }
      default: return;  // comments and the document node
    }
  };
  const GumboVector& top = root->v.element.children;
  for (unsigned i = 0; i < top.length; ++i) {
    enter(static_cast<const GumboNode*>(top.data[i]));
    while (!stack.empty()) {
      Frame& f = stack.back();
      const GumboVector& children = f.node->v.element.children;
      if (f.next_child < children.length) {
        enter(static_cast<const GumboNode*>(children.data[f.next_child++]));
        continue;
      }
      if (!f.kept.empty()) w.close(f.kept);
      stack.pop_back();
    }
  }
}

}  // namespace

ElementRule element_rule(std::string_view element) {
  static constexpr std::string_view kept[] = {
      "a",      "abbr",    "acronym", "area",       "article", "aside",   "b",          "bdi",    "bdo",
      "blockquote", "br",  "caption", "center",     "cite",    "code",    "col",        "colgroup", "data",
      "dd",     "del",     "details", "dfn",        "div",     "dl",      "dt",         "em",     "figcaption",
      "figure", "footer",  "h1",      "h2",         "h3",      "h4",      "h5",         "h6",     "header",
      "hgroup", "hr",      "i",       "img",        "input",   "ins",     "kbd",        "li",     "map",
      "mark",   "nav",     "ol",      "p",          "picture", "pre",     "q",          "rp",     "rt",
      "rtc",    "ruby",    "s",       "samp",       "section", "small",   "span",       "strike", "strong",
      "sub",    "summary", "sup",     "table",      "tbody",   "td",      "th",         "thead",  "time",
      "tr",     "tt",      "u",       "ul",         "var",     "wbr",
  };
  if (element == "script" || element == "style") return ElementRule::drop;
  for (std::string_view name : kept)
    if (name == element) return ElementRule::keep;
  return ElementRule::unwrap;
}

std::string url_as_browsed(std::string_view url) {
  auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!url.empty() && c0_or_space(url.front())) url.remove_prefix(1);
  while (!url.empty() && c0_or_space(url.back())) url.remove_suffix(1);
  std::string out;
  out.reserve(url.size());
  for (char c : url)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

bool url_allowed(std::string_view url) {
  std::string browsed = url_as_browsed(url);
  size_t colon = browsed.find(':');
  if (colon == std::string::npos || colon == 0) return true;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(browsed[0])) return true;
  for (size_t i = 1; i < colon; ++i) {
    char c = browsed[i];
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return true;  // no scheme
  }
  std::string scheme = browsed.substr(0, colon);
  text::lower_ascii(scheme);
  for (std::string_view allowed : allowed_schemes)
    if (scheme == allowed) return true;
  return false;
}

std::optional<std::string> clean_attribute(const ImageMode& mode, std::string_view element, std::string_view name,
                                           std::string_view value) {
  if (!attribute_allowed(element, name)) return std::nullopt;
  if ((name == "href" || name == "src") && !url_allowed(value)) return std::nullopt;
  return filter_attribute(mode, element, name, value);
}

namespace {

GumboOutput* parse_fragment(Arena& arena, std::string_view html) {
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = arena_allocate;
  options.deallocator = arena_release;
  options.userdata = &arena;
  options.max_errors = 0;
  options.fragment_context = GUMBO_TAG_BODY;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  return gumbo_parse_with_options(&options, html.data(), html.size());
}

// Appended to a stretch to see where the parser stands at its end: a character goes into the open element,
// into a formatting element the parser reopens for it, into an unfinished tag or comment, or before an open
// table; only where nothing is open or pending does it land as the fragment's own last text.
// A private-use character: the parser keeps it as it is, and a stretch that holds one is never cut.
constexpr std::string_view probe = "\xEE\x80\x80";

}  // namespace

std::string sanitize(std::string_view html, const ImageMode& mode) {
  std::string bounded = bound_nesting(html);
  Arena arena;
  GumboOutput* output = parse_fragment(arena, bounded);
  Writer w{mode, {}};
  w.out.reserve(html.size() + html.size() / 8);
  write_tree(w, output->root);
  return std::move(w.out);
}

// A form start tag sets a pointer in the parser that outlives the element (the next form start tag is then
// ignored), which the probe cannot see.
static bool may_open_form(std::string_view html) {
  for (size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1))
    if (text::starts_with_ci(html.substr(at + 1), "form")) return true;
  return false;
}

// Whether the stretch ends where the probe cannot tell what the next text would do: a "<" that a letter would make
// a tag, a character reference that more letters, digits or a ";" would still change, a CR that an LF after it
// would join, or a UTF-8 sequence that the next bytes would complete (the probe ends each of these as text, which
// the text that really follows need not).
static bool ends_undecided(std::string_view html) {
  if (html.ends_with('<') || html.ends_with('\r')) return true;
  size_t continuations = 0;
  while (continuations < 3 && continuations < html.size() &&
         (static_cast<unsigned char>(html[html.size() - 1 - continuations]) & 0xC0) == 0x80)
    ++continuations;
  if (continuations < html.size()) {
    auto lead = static_cast<unsigned char>(html[html.size() - 1 - continuations]);
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (continuations + 1 < length) return true;
  }
  size_t amp = html.rfind('&');
  if (amp == std::string_view::npos) return false;
  for (char c : html.substr(amp + 1))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#')) return false;
  return true;
}

std::optional<std::string> sanitize_closed(std::string_view html, const ImageMode& mode, const NestingScan* scanned) {
  if (html.find(probe) != std::string_view::npos || may_open_form(html) || ends_undecided(html)) return std::nullopt;
  NestingScan own;
  if (!scanned) {
    own.scan(html);
    scanned = &own;
  }
  if (!scanned->closed()) return std::nullopt;
  std::string bounded = scanned->bounded();
  bounded += probe;
  Arena arena;
  GumboOutput* output = parse_fragment(arena, bounded);
  const GumboVector& top = output->root->v.element.children;
  if (top.length == 0) return std::nullopt;
  auto* last = static_cast<const GumboNode*>(top.data[top.length - 1]);
  if (last->type != GUMBO_NODE_TEXT && last->type != GUMBO_NODE_WHITESPACE) return std::nullopt;
  std::string_view text(last->v.text.text);
  if (!text.ends_with(probe)) return std::nullopt;
  // A CR that the stretch's text ends with, also one from a character reference that only dropped NULs
  // follow, joins an LF at the start of the next stretch.
  text.remove_suffix(probe.size());
  if (text.ends_with('\r')) return std::nullopt;
  Writer w{mode, {}};
  w.out.reserve(html.size() + html.size() / 8);
  write_tree(w, output->root);
  w.out.resize(w.out.size() - probe.size());
  return std::move(w.out);
}

}  // namespace render
