// The sanitiser: its allow-lists and rules, the attribute callback, and a corpus of script injections.
#include <gtest/gtest.h>
#include <gumbo.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <set>

#include "render/render.h"
#include "render/sanitize.h"

namespace {

render::ImageMode preview(bool remote = false) { return render::ImageMode::Preview{"/d", remote}; }

}  // namespace

// Compares the whole output string, so attribute order, escaping and the tbody the parser inserts
// all count. Script and style lose their content along with the tag, while iframe, form and
// unknown elements are unwrapped and their content stays: the second row gives tc<b>f</b>.
TEST(Sanitize, Rules) {
  struct Case {
    const char* html;
    const char* clean;
  } cases[] = {
      {"<p>a<script>x()</script>b<style>p{}</style>c</p>", "<p>abc</p>"},
      {"<iframe>t</iframe><custom-el>c</custom-el><form><b>f</b></form>", "tc<b>f</b>"},
      {"a<!-- c -->b", "ab"},
      {"<div onclick=\"x\" class=\"foo hl-x anchor\" data-cmd=\"y\" style=\"s\">d</div>", "<div class=\"hl-x anchor\">d</div>"},
      {"<span class=\"foo\">s</span>", "<span>s</span>"},
      {"<span class=\" hl-a\t\nhl-b  HL-c\">s</span>", "<span class=\"hl-a hl-b\">s</span>"},
      {"<h2 id=\"x\">h</h2><a href=\"#x\">l</a><a href=\"#\">e</a>",
       "<h2 id=\"u-x\">h</h2><a href=\"#u-x\" rel=\"noopener noreferrer\">l</a><a href=\"#\" rel=\"noopener noreferrer\">e</a>"},
      {"<a href=\"x\" rel=\"opener\" target=\"_blank\" hreflang=\"en\">l</a>",
       "<a href=\"x\" hreflang=\"en\" rel=\"noopener noreferrer\">l</a>"},
      {"<input type=\"text\" value=\"v\" checked>", "<input type=\"checkbox\" checked=\"\" disabled=\"\">"},
      {"<input disabled=\"no\" type=radio>", "<input disabled=\"\" type=\"checkbox\">"},
      {"<td colspan=2 onclick=x>c</td>", "c"},
      {"<table><tr><th scope=row colspan=2 width=1>h</th></tr></table>",
       "<table><tbody><tr><th scope=\"row\" colspan=\"2\">h</th></tr></tbody></table>"},
      {"<ol start=3 type=a reversed><li>x</li></ol>", "<ol start=\"3\" type=\"a\"><li>x</li></ol>"},
      {"<pre>\n\nx</pre>", "<pre>\n\nx</pre>"},
      {"<p>a &lt;b&gt; &amp; \" ' \xC2\xA0</p>", "<p>a &lt;b&gt; &amp; &quot; ' \xC2\xA0</p>"},
      {"<img src=\"https://x/a.png\" onerror=\"y\" alt=\"a\">", "<img alt=\"a\">"},
      {"<img src=\"data:image/png;base64,AA\">", "<img src=\"data:image/png;base64,AA\">"},
      {"<img src=\"a b.png\">", "<img src=\"mdfile://localhost/d/a%20b.png\">"},
  };
  for (auto [html, clean] : cases) EXPECT_EQ(render::sanitize(html, preview()), clean) << html;
}

// Checks only whether the link keeps an href, not what it is rewritten to. A colon makes a scheme
// only when no slash, question mark or hash comes before it: rel/a:b is a path and stays, while
// c:/x reads as scheme c and goes.
TEST(Sanitize, UrlSchemes) {
  struct Case {
    // Pasted between double quotes in the loop below, so a value must not hold a double quote
    // itself, or the attribute would end early.
    const char* href;
    bool kept;
  } cases[] = {
      {"https://x", true},      {"HTTP://x", true},         {"mailto:a@b", true},     {"rel/a:b", true},
      {"?q=a:b", true},         {"javascript:alert(1)", false}, {"JaVaScRiPt:x", false}, {" javascript:x", false},
      {"java\tscript:x", false}, {"\x01javascript:x", true /* the parser makes it U+FFFD: a relative path */}, {"vbscript:x", false},    {"c:/x", false},
      {"data:text/html,x", false}, {" data:x", false},      {"da\nta:x", false},      {"xmpp:a", true},
      {"%6Aavascript:x", true /* not a scheme: a relative path */},
  };
  for (auto [href, kept] : cases) {
    std::string html = render::sanitize(std::string("<a href=\"") + href + "\">l</a>", preview());
    EXPECT_EQ(html.find("href=") != std::string::npos, kept) << href << " -> " << html;
  }
}

// Calls the callback directly, without the parser, so control characters reach it raw. That is why
// "\x01 data:x" must be refused here, although the parser would have replaced the \x01 before the
// sanitiser saw it.
TEST(Sanitize, FilterAttribute) {
  render::ImageMode remote_off = preview(false), remote_on = preview(true);
  // Export differs from preview for the same folder: a relative source stays as written instead of
  // becoming an mdfile address, and a remote image is kept without any flag.
  render::ImageMode exported = render::ImageMode::Export{"/d"};
  struct Case {
    // Points at one of the locals above, which must outlive the table.
    const render::ImageMode* mode;
    const char *element, *attribute, *value;
    // std::nullopt means the callback gives no value at all, which differs from an empty string;
    // otherwise this is the exact value expected, rewritten or not.
    std::optional<std::string> result;
  } cases[] = {
      {&remote_off, "div", "class", "a hl-b anchor c", "hl-b anchor"},
      {&remote_off, "div", "class", "hl", std::nullopt},
      {&remote_off, "div", "class", "hl-", "hl-"},
      {&remote_off, "div", "id", "x", "u-x"},
      {&remote_off, "a", "href", "#", "#"},
      {&remote_off, "a", "href", "#Ab%20c", "#u-Ab%20c"},
      {&remote_off, "a", "href", "DATA:x", std::nullopt},
      {&remote_off, "a", "href", "data:", std::nullopt},
      {&remote_off, "a", "href", "\x01 data:x", std::nullopt},
      {&remote_off, "a", "href", "https://x", "https://x"},
      {&remote_off, "img", "src", "a.png", "mdfile://localhost/d/a.png"},
      {&remote_off, "img", "src", "file:///x/a.png", "mdfile://localhost/x/a.png"},
      {&remote_off, "img", "src", "//cdn/a.png", std::nullopt},
      {&remote_on, "img", "src", "//cdn/a.png", "//cdn/a.png"},
      {&remote_off, "img", "src", "https://x/a.png", std::nullopt},
      {&remote_on, "img", "src", "https://x/a.png", "https://x/a.png"},
      {&remote_off, "img", "src", "Data:image/png;base64,AA", "Data:image/png;base64,AA"},
      {&remote_off, "img", "src", "#frag", std::nullopt},
      {&exported, "img", "src", "missing.png", "missing.png"},
      {&exported, "img", "src", "https://x/a.png", "https://x/a.png"},
      {&remote_off, "p", "title", "t", "t"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(render::filter_attribute(*c.mode, c.element, c.attribute, c.value), c.result)
        << c.element << " " << c.attribute << "=" << c.value;
}

// Fixed names must match whole and in the same case, whereas hl- is a prefix, for which even the
// bare "hl-" passes.
TEST(Sanitize, AllowedClasses) {
  for (const char* token : {"hl-", "hl-keyword", "anchor", "footnotes", "footnote-ref", "footnote-backref",
                            "task-list-item", "task-list-item-checkbox", "contains-task-list", "markdown-alert",
                            "markdown-alert-title", "markdown-alert-note", "markdown-alert-tip",
                            "markdown-alert-important", "markdown-alert-warning", "markdown-alert-caution"})
    EXPECT_TRUE(render::is_allowed_class(token)) << token;
  // Near misses: "hl" lacks the dash, "anchor2" only begins with an allowed name, and "Anchor" and
  // "HL-x" differ in case alone.
  for (const char* token : {"", "hl", "Anchor", "HL-x", "markdown-alert-other", "foo", "anchor2"})
    EXPECT_FALSE(render::is_allowed_class(token)) << token;
  // The repeated hl-a is deliberate: the filter keeps order and duplicates, and removes only the
  // names that are not allowed.
  std::vector<std::string_view> expected = {"hl-a", "anchor", "hl-a"};
  // Form feed and carriage return separate names just as a space does, and the blanks at either
  // end must not produce an empty name.
  EXPECT_EQ(render::filter_classes("\fhl-a foo anchor\rhl-a "), expected);
}

namespace {

// All text of a parse of `html`, in order.
std::string text_of(const std::string& html) {
  // Parses as a full document, so the root is the html element that the parser supplies even for a
  // bare fragment.
  GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  std::string text;
  // Held in a std::function and captured by reference so that the lambda can call itself for the
  // children.
  std::function<void(const GumboNode*)> visit = [&](const GumboNode* n) {
    // Gumbo gives runs of pure whitespace a node type of their own; without the second test they
    // would be missing from the result. The characters are copied, so they outlive the tree.
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE) text += n->v.text.text;
    // The node's data is a union, so v.element may be read only after this check. Template nodes
    // stop here too, and their text is not collected.
    if (n->type != GUMBO_NODE_ELEMENT) return;
    for (unsigned i = 0; i < n->v.element.children.length; ++i)
      visit(static_cast<const GumboNode*>(n->v.element.children.data[i]));
  };
  visit(out->root);
  gumbo_destroy_output(&kGumboDefaultOptions, out);
  return text;
}

// What a browser makes of a URL attribute before it looks at the scheme: surrounding blanks and control
// characters dropped, tabs and line breaks inside removed, letters in lower case.
std::string as_browsed(const std::string& value) {
  std::string out;
  // Read as unsigned char because std::tolower is undefined for negative values, which bytes above
  // 0x7F would be where char is signed.
  for (unsigned char c : value) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    out += static_cast<char>(std::tolower(c));
  }
  // The range from first to last is half open. A value made only of blanks moves first up to last,
  // and the result is empty. For example, " Java\tScript:x" is " javascript:x" after the loop and
  // "javascript:x" after trimming.
  std::size_t first = 0, last = out.size();
  while (first < last && static_cast<unsigned char>(out[first]) <= 0x20) ++first;
  while (last > first && static_cast<unsigned char>(out[last - 1]) <= 0x20) --last;
  return out.substr(first, last - first);
}

// Walks a parse of `html` and reports anything a script could run from. The judge is a deny-list of its own,
// independent of the sanitiser's allow-lists, so an element or scheme wrongly allowed there is still caught.
std::string script_surface(const std::string& html) {
  static const std::set<std::string> denied = {"script", "style", "iframe", "frame", "frameset", "object", "embed",
                                               "applet", "base", "meta", "link", "form"};
  GumboOptions options = kGumboDefaultOptions;
  // Parsed as the content of a body, the way the fragment would be inserted into a page, so no
  // head or body is made up around it.
  options.fragment_context = GUMBO_TAG_BODY;
  GumboOutput* out = gumbo_parse_with_options(&options, html.data(), html.size());
  std::string found;
  std::function<void(const GumboNode*)> visit = [&](const GumboNode* n) {
    // Unlike text_of, this goes into templates as well, so markup hidden inside one is still
    // reported.
    if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) return;
    const GumboElement& e = n->v.element;
    // Tags that gumbo does not know share one placeholder name. They are not reported for their
    // name, but their attributes and children are still examined.
    std::string name = e.tag == GUMBO_TAG_UNKNOWN ? "unknown" : gumbo_normalized_tagname(e.tag);
    // Any SVG or MathML element counts as a finding, whatever its name, because the sanitised
    // output is expected to hold plain HTML only.
    if (e.tag_namespace != GUMBO_NAMESPACE_HTML) found += " foreign:" + name;
    if (denied.contains(name)) found += " element:" + name;
    for (unsigned i = 0; i < e.attributes.length; ++i) {
      auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
      // The parser has already decoded character references, so jav&#x61;script: arrives as
      // javascript: and needs no handling here.
      std::string attr = as_browsed(a->name), value = as_browsed(a->value);
      // The prefix covers every event handler, so a new one needs no entry of its own.
      if (attr.starts_with("on") || attr == "style" || attr == "srcdoc" || attr == "formaction" || attr == "action")
        found += " attribute:" + attr;
      bool image = e.tag == GUMBO_TAG_IMG && attr == "src";
      // Tested on every attribute, not just those known to hold addresses. The one exception is
      // data: in the src of an img, which the sanitiser keeps for inline images.
      for (const char* scheme : {"javascript:", "vbscript:", "data:"}) {
        if (value.starts_with(scheme) && !(image && std::string(scheme) == "data:")) found += " url:" + value;
      }
    }
    for (unsigned i = 0; i < e.children.length; ++i) visit(static_cast<const GumboNode*>(e.children.data[i]));
  };
  // In a fragment parse the root is a wrapper that the parser adds; the fragment's own nodes are
  // its children, so the walk starts there.
  const GumboVector& top = out->root->v.element.children;
  for (unsigned i = 0; i < top.length; ++i) visit(static_cast<const GumboNode*>(top.data[i]));
  // Must get the same options as the parse, since they carry the function that frees memory. The
  // findings are copies and stay valid.
  gumbo_destroy_output(&options, out);
  return found;
}

// Mixes raw HTML with Markdown, since each entry goes through the whole renderer. Entries carry no
// expected output: a new one only has to leave script_surface empty and keep its text when
// sanitised again.
const char* const injections[] = {
    "<script>alert(1)</script>",
    "<SCRIPT SRC=//x.js></SCRIPT>",
    "<img src=x onerror=alert(1)>",
    "<img src=\"javascript:alert(1)\">",
    "<a href=\"javascript:alert(1)\">x</a>",
    "<a href=\"jav&#x61;script:alert(1)\">x</a>",
    "<a href=\"&#106;&#97;&#118;&#97;&#115;&#99;&#114;&#105;&#112;&#116;&#58;alert(1)\">x</a>",
    "<a href=\"  javascript:alert(1)\">x</a>",
    "<a href=\"java&#9;script:alert(1)\">x</a>",
    "<a href=\"java&NewLine;script:alert(1)\">x</a>",
    "<a href=\"&#1;javascript:alert(1)\">x</a>",
    "<a href=\"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==\">x</a>",
    "<a href=\" data:text/html,<script>alert(1)</script>\">x</a>",
    "<a href=\"vbscript:msgbox(1)\">x</a>",
    "[x](javascript:alert(1))",
    "[x](JAVASCRIPT:alert(1))",
    "[x](&#x6A;avascript:alert(1))",
    "<javascript:alert(1)>",
    "![x](javascript:alert(1))",
    "[x]: javascript:alert(1)\n\n[x]",
    "<iframe srcdoc=\"<script>alert(1)</script>\"></iframe>",
    "<iframe src=\"javascript:alert(1)\"></iframe>",
    "<object data=\"javascript:alert(1)\"></object><embed src=\"javascript:alert(1)\">",
    "<svg onload=alert(1)><script>alert(1)</script></svg>",
    "<svg><a xlink:href=\"javascript:alert(1)\"><text>x</text></a></svg>",
    "<svg><style><img src=x onerror=alert(1)></style></svg>",
    "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
    "<math href=\"javascript:alert(1)\">x</math>",
    "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>",
    "<template><script>alert(1)</script><img src=x onerror=alert(1)></template>",
    "<noembed><img src=x onerror=alert(1)></noembed>",
    "<xmp><img src=x onerror=alert(1)></xmp>",
    "<textarea></textarea><img src=x onerror=alert(1)></textarea>",
    "<title><img src=x onerror=alert(1)></title>",
    "<form action=\"javascript:alert(1)\"><button formaction=javascript:alert(1)>x</button></form>",
    "<div style=\"background:url(javascript:alert(1))\">x</div>",
    "<base href=\"javascript:alert(1)//\"><meta http-equiv=refresh content=\"0;url=javascript:alert(1)\">",
    "<link rel=stylesheet href=\"javascript:alert(1)\">",
    "<details open ontoggle=alert(1)>x</details>",
    "<a href=\"#\" onmouseover=\"alert(1)\" data-cmd=\"quit\">x</a>",
    "<p><!--<img src=x onerror=alert(1)>--></p>",
    "<!--><img src=x onerror=alert(1)>-->",
    "<![CDATA[<img src=x onerror=alert(1)>]]>",
    "<svg><![CDATA[</svg><img src=x onerror=alert(1)>]]></svg>",
    "<table><tr><td><style></td><img src=x onerror=alert(1)></style></table>",
    "<select><template><style><img src=x onerror=alert(1)></style></template></select>",
    "<a href=\"java\nscript:alert(1)\">x</a>",
    "<img src=`x`onerror=alert(1)>",
    "<img/src=x/onerror=alert(1)>",
    "<scr<script>ipt>alert(1)</script>",
    "<<script>alert(1)//<</script>",
    "<div id=\"x\" class=\"task-list-item\"><input type=\"text\" onfocus=alert(1) autofocus></div>",
    "```\n</code></pre><script>alert(1)</script>\n```",
    "`<script>alert(1)</script>`",
    "> [!NOTE] <img src=x onerror=alert(1)>\n> x",
    "# <img src=x onerror=alert(1)>",
    "[^<script>]: x\n\ny[^<script>]",
    "<a href=\"https://x\" rel=\"opener\">x</a>",
};

}  // namespace

TEST(Sanitize, NoScriptSurvivesTheInjectionCorpus) {
  for (const char* injection : injections) {
    // Image rules depend on the mode, so each injection runs under all three. The explicit
    // ImageMode around Export gives the list a single element type, which the loop needs to deduce
    // it.
    for (const render::ImageMode& mode : {preview(false), preview(true), render::ImageMode(render::ImageMode::Export{"/d"})}) {
      std::string html = render::render(injection, mode);
      EXPECT_EQ(script_surface(html), "") << injection << "\n" << html;
    }
    // Parsed again, the fragment holds the same text: nothing that was written as text turned into markup.
    std::string html = render::render(injection, preview());
    // If escaped text had become a script or style element, sanitising again would remove it with
    // its content and the two texts would differ.
    EXPECT_EQ(text_of(render::sanitize(html, preview())), text_of(html)) << injection;
  }
}
