// The Markdown writer's conventions, the two roads (with and without the sanitiser) agreeing, concurrency
// and hostile documents.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "render/markdown.h"
#include "render/nesting.h"
#include "render/render.h"
#include "render/sanitize.h"
#include "render_corpus.h"

namespace {

// Without arguments this gives a document folder with remote images off, so relative images
// resolve and https ones lose their src.
render::ImageMode preview(std::optional<std::string> dir = "/Users/u/docs", bool remote = false) {
  return render::ImageMode::Preview{std::move(dir), remote};
}

// A highlighter double: marks what it was given, so tests see the hook's calls without the real spans.
struct MarkingHook final : render::HighlighterHook {
  // Holds one entry for each highlight call, in call order, with nullopt for a block without a
  // language. The names are copied so that the record does not depend on the buffer behind the
  // view.
  std::vector<std::optional<std::string>> languages;
  // Appends to out and never clears it, since the output before this block is already there. The
  // code arrives unescaped, so escaping is the hook's duty.
  void highlight(std::string& out, std::optional<std::string_view> language, std::string_view code) override {
    languages.emplace_back(language ? std::optional<std::string>(*language) : std::nullopt);
    out += "<span class=\"hl-mark\">";
    for (char c : code) {
      if (c == '<') out += "&lt;";
      else if (c == '>') out += "&gt;";
      else if (c == '&') out += "&amp;";
      else if (c == '"') out += "&quot;";
      else out += c;
    }
    out += "</span>";
  }
  void open_pre(std::string& out, const render::Attributes& a) override {
    out += "<pre";
    // Writes the attributes in the order received, which lets the tests compare whole tags as
    // text.
    for (const auto& [k, v] : a) out += " " + k + "=\"" + v + "\"";
    out += ">";
  }
  void open_code(std::string& out, const render::Attributes&) override { out += "<code>"; }
};

// One row of the table below: a document, the pieces its HTML must contain and those it must not.
// The last list has a default so that rows without one can leave it out.
struct Convention {
  const char* name;
  std::string markdown;
  std::vector<std::string> present;
  std::vector<std::string> absent = {};
};

}  // namespace

// An empty document yields no wrapper element and not even a newline.
TEST(Markdown, EmptyTextGivesEmptyFragment) { EXPECT_EQ(render::render("", preview()), ""); }

// Positions read line:column-line:column, counted from one with the end included, so "# Intro" is
// 1:1-1:7. Repeated headings get a counter that also avoids ids already taken: a second "Intro"
// becomes u-intro-1, and a heading "Intro-1" then has to become u-intro-1-1.
TEST(Markdown, OutputConventions) {
  // The "u-" prefix goes on ids and on links to them alike, so a link to "#me" still reaches raw
  // HTML with id "me", now "u-me". Fragments are prefixed without decoding or lowercasing, and a
  // bare "#" stays bare. Raw HTML loses classes such as "foo", while "anchor" and "hl-x" remain.
  const Convention cases[] = {
      {"headings and repeat counts", "# Intro\n\n## Intro\n\n### Intro-1\n",
       {"<h1 data-sourcepos=\"1:1-1:7\" id=\"u-intro\"><a href=\"#u-intro\" class=\"anchor\" aria-label=\"Link to "
        "heading 'Intro'\" data-heading-content=\"Intro\" rel=\"noopener noreferrer\"></a>Intro</h1>",
        "id=\"u-intro-1\"><a href=\"#u-intro-1\"", "id=\"u-intro-1-1\""}},
      {"anchor rule", "## Hello, *World* & `co_de` — Привет Ёж!\n",
       {"id=\"u-hello-world--co_de--привет-ёж\"",
        "aria-label=\"Link to heading 'Hello, World &amp; co_de — Привет Ёж!'\""}},
      {"in-document links", "[a](#Intro) [b](#) [c](#%C3%A9)\n",
       {"href=\"#u-Intro\"", "href=\"#\"", "href=\"#u-%C3%A9\""}},
      {"link schemes", "[x](javascript:alert(1)) [d](data:text/html,x) [m](mailto:a@b.c) [r](rel/a)\n",
       {"<a data-sourcepos=\"1:1-1:24\" rel=\"noopener noreferrer\">x</a>", "href=\"mailto:a@b.c\"", "href=\"rel/a\""},
       {"javascript", "data:"}},
      {"task list", "- [x] done\n- [ ] todo\n- plain\n",
       {"<ul class=\"contains-task-list\"", "<li class=\"task-list-item\" data-sourcepos=\"1:1-1:10\"><input "
        "type=\"checkbox\" class=\"task-list-item-checkbox\" disabled=\"\" checked=\"\"> done</li>",
        "<input type=\"checkbox\" class=\"task-list-item-checkbox\" disabled=\"\"> todo</li>",
        "<li data-sourcepos=\"3:1-3:7\">plain</li>"}},
      // The extension finds a marker only at the start of its line, which a quote's ">" takes.
      {"task lists in quotes", "> - [ ] quoted\n> 1. [x] quoted ordered\n>\n> > - [X]\t*deep*\n",
       {"<ul class=\"contains-task-list\" data-sourcepos=\"1:3-1:14\">\n<li class=\"task-list-item\" "
        "data-sourcepos=\"1:3-1:14\"><input type=\"checkbox\" class=\"task-list-item-checkbox\" disabled=\"\"> "
        "quoted</li>",
        "<ol class=\"contains-task-list\" data-sourcepos=\"2:3-3:1\">\n<li class=\"task-list-item\" "
        "data-sourcepos=\"2:3-3:1\"><input type=\"checkbox\" class=\"task-list-item-checkbox\" disabled=\"\" "
        "checked=\"\"> quoted ordered</li>",
        "checked=\"\"> <em data-sourcepos=\"4:11-4:16\">deep</em></li>"},
       {"[ ]", "[x]", "[X]"}},
      {"quoted task items by the same rule", "> - [ ] a\n>\n> - [x]b\n> - [ ]\n> - c\n>   [x] d\n",
       {"<li class=\"task-list-item\" data-sourcepos=\"1:3-2:1\"><input type=\"checkbox\" class=\"task-list-item-checkbox\" "
        "disabled=\"\"> \n<p data-sourcepos=\"1:9-1:9\">a</p>",
        "<p data-sourcepos=\"3:5-3:8\">[x]b</p>", "<p data-sourcepos=\"4:5-4:7\">[ ]</p>", "c\n[x] d</p>"}},
      {"a quoted task marker named like a reference", "[x]: /u\n\n> - [x] ref\n",
       {"<li class=\"task-list-item\" data-sourcepos=\"3:3-3:11\"><input type=\"checkbox\" "
        "class=\"task-list-item-checkbox\" disabled=\"\" checked=\"\"> ref</li>"},
       {"href=\"/u\""}},
      {"list ends are real positions", "- a\n- b\n\npara\n", {"<ul data-sourcepos=\"1:1-2:3\">"}},
      {"alerts", "> [!NOTE]\n> body\n\n> [!warning] Мой заголовок\n> x\n\n> [!TIP] Caution\n\n> [!nope]\n\nNote\n",
       {"<div class=\"markdown-alert markdown-alert-note\" data-sourcepos=\"1:1-2:6\">\n<p "
        "class=\"markdown-alert-title\">Примечание</p>\n<p data-sourcepos=\"2:3-2:6\">body</p>\n</div>",
        "markdown-alert-warning", "<p class=\"markdown-alert-title\">Мой заголовок</p>",
        "markdown-alert-tip\" data-sourcepos=\"7:1-7:16\">\n<p class=\"markdown-alert-title\">Осторожно</p>\n</div>",
        "<blockquote", "[!nope]", "<p data-sourcepos=\"11:1-11:4\">Note</p>"}},
      {"footnotes", "a[^n] b[^n]\n\n[^n]: text\n",
       {"<sup class=\"footnote-ref\"><a href=\"#u-fn-n\" id=\"u-fnref-n\" data-footnote-ref=\"\" rel=\"noopener "
        "noreferrer\">1</a></sup>",
        "id=\"u-fnref-n-2\"", "<section class=\"footnotes\" data-footnotes=\"\">\n<ol>\n<li id=\"u-fn-n\">",
        "<a href=\"#u-fnref-n\" class=\"footnote-backref\" data-footnote-backref=\"\" data-footnote-backref-idx=\"1\" "
        "aria-label=\"Back to reference 1\" rel=\"noopener noreferrer\">↩</a>",
        "data-footnote-backref-idx=\"1-2\" aria-label=\"Back to reference 1-2\" rel=\"noopener "
        "noreferrer\">↩<sup class=\"footnote-ref\">2</sup></a></p>\n</li>\n</ol>\n</section>"}},
      {"tables", "| a | b |\n|:-|-:|\n| 1 |\n",
       {"<table data-sourcepos=\"1:1-3:5\">\n<thead>\n<tr data-sourcepos=\"1:1-1:9\">\n<th align=\"left\" "
        "data-sourcepos=\"1:2-1:4\">a</th>",
        "<tbody>\n<tr data-sourcepos=\"3:1-3:5\">", "<td align=\"right\" data-sourcepos=\"3:5-3:5\"></td>"}},
      {"inline positions only on a block's first line", "a *b* `c` ~~d~~\n*e*\n",
       {"<em data-sourcepos=\"1:3-1:5\">b</em>", "<code data-sourcepos=\"1:7-1:9\">c</code>",
        "<del data-sourcepos=\"1:11-1:15\">d</del>", "\n<em>e</em>"}},
      {"soft and hard breaks", "a\nb  \nc\n", {"<p data-sourcepos=\"1:1-3:1\">a\nb<br>\nc</p>"}},
      {"front matter", "---\ntitle: x\n---\n# T\n\ntext\n",
       {"<h1 data-sourcepos=\"4:1-4:3\"", "<p data-sourcepos=\"6:1-6:4\">text</p>"}, {"title"}},
      {"unclosed front matter is Markdown", "---\na\n", {"<hr"}},
      {"math fence", "```math\na<b & c\n```\n",
       {"<pre data-sourcepos=\"1:1-3:3\" lang=\"math\"><code>a&lt;b &amp; c\n</code></pre>"}},
      {"images in the preview", "![a *b*](img/a.png \"T\") ![r](https://x.org/r.png) ![s](//cdn/s.png) ![d](data:image/png;base64,AA)",
       {"<img data-sourcepos=\"1:1-1:23\" src=\"mdfile://localhost/Users/u/docs/img/a.png\" alt=\"a b\" title=\"T\">",
        "<img data-sourcepos=\"1:25-1:49\" alt=\"r\">", "<img data-sourcepos=\"1:51-1:67\" alt=\"s\">",
        "src=\"data:image/png;base64,AA\""}},
      // Each image once left a level of the nesting bound behind, so after about a hundred of them every
      // later element lost its tags.
      {"many images", render_corpus::repeat("![i](a.png) ", 150) + "\n\n> *x* [l](#a)\n",
       {"<blockquote data-sourcepos=\"3:1-3:13\">\n<p data-sourcepos=\"3:3-3:13\"><em data-sourcepos=\"3:3-3:5\">x</em>",
        "<a data-sourcepos=\"3:7-3:13\" href=\"#u-a\""}},
      {"raw HTML", "<div onclick=\"x\" class=\"foo hl-x anchor\" id=\"me\">a<script>evil()</script></div>\n\n"
                   "<span class=\"foo\">s</span> <iframe>kept text</iframe> <!-- c --> [l](#me)\n",
       {"<div class=\"hl-x anchor\" id=\"u-me\">a</div>", "<span>s</span>", "kept text", "href=\"#u-me\""},
       {"evil", "onclick", "<!--", "iframe"}},
      // A lone CR ends a line as LF does: counted otherwise, the raw HTML of a later block was looked for in
      // the wrong lines and written unsanitised.
      {"raw HTML after CR line ends", "a\r\r# h\r\n\r\nb <n x>c</n> <i onclick=\"x\">e</i>\n\nd\n\ne\n\nf\n",
       {"<h1 data-sourcepos=\"3:1-3:3\"", "<p data-sourcepos=\"5:1-5:33\">b c <i>e</i></p>", "<p data-sourcepos=\"11:1-11:1\">f"},
       {"<n", "onclick"}},
  };
  for (const auto& c : cases) {
    // Front matter leaves the output but its lines still count: after a block of three lines the
    // heading is at 4:1. Without a closing marker the same text is ordinary Markdown, and its
    // dashes become a rule.
    std::string html = render::render(c.markdown, preview());
    for (const auto& s : c.present) EXPECT_NE(html.find(s), std::string::npos) << c.name << ": " << s << "\n" << html;
    // Removal differs by element: a script goes together with its text, while an iframe loses its
    // tags and keeps the text inside.
    for (const auto& s : c.absent) EXPECT_EQ(html.find(s), std::string::npos) << c.name << ": " << s << "\n" << html;
  }
}

// With no folder a relative image cannot be resolved, so it keeps its alt text and loses its src.
// The file URL is absolute and needs no folder, and the https one passes because remote images are
// switched on here.
TEST(Markdown, PreviewImagesWithoutFolderOrWithRemote) {
  std::string md = "![a](img/a.png) ![r](https://x.org/r.png) ![f](file:///abs/f.png)";
  std::string none = render::render(md, preview(std::nullopt, true));
  EXPECT_NE(none.find("alt=\"a\""), std::string::npos);
  EXPECT_EQ(none.find("img/a.png"), std::string::npos);
  EXPECT_NE(none.find("src=\"https://x.org/r.png\""), std::string::npos);
  EXPECT_NE(none.find("src=\"mdfile://localhost/abs/f.png\""), std::string::npos);
}

TEST(Markdown, CodeBlocksGoThroughTheHook) {
  MarkingHook hook;
  std::string html = render::render("```json,strict x y\n{\"a\": 1}\n```\n\n    indented <b>\n\n```math\nm\n```\n"
                                    "\n```\nplain\n```\n",
                                    preview(), hook);
  ASSERT_EQ(hook.languages.size(), 3u);  // math never reaches the highlighter
  // The language is the first word of the info string, comma included; "x y" does not reach the
  // hook.
  EXPECT_EQ(hook.languages[0], "json,strict");
  // An indented block and a fence without a name both arrive as nullopt, not as an empty string.
  EXPECT_EQ(hook.languages[1], std::nullopt);
  EXPECT_EQ(hook.languages[2], std::nullopt);
  EXPECT_NE(html.find("<pre data-sourcepos=\"1:1-3:3\" lang=\"json,strict\"><code><span class=\"hl-mark\">{&quot;a&quot;: "
                      "1}\n</span></code></pre>"),
            std::string::npos)
      << html;
  // The position starts after the four spaces of indentation: twelve characters from column 5 end
  // at column 16.
  EXPECT_NE(html.find("<pre data-sourcepos=\"5:5-5:16\"><code><span class=\"hl-mark\">indented &lt;b&gt;\n</span></code></pre>"),
            std::string::npos)
      << html;
}

// A highlighter that writes what it should not: the writer cleans such a block instead of trusting it.
TEST(Markdown, UntrustedHighlighterOutputIsSanitised) {
  struct EvilHook final : render::HighlighterHook {
    void highlight(std::string& out, std::optional<std::string_view>, std::string_view) override {
      // Mixes what may stay with what must go: an allowed class beside a foreign one, an event
      // handler, a script, and an image whose src still has to follow the preview's rules.
      out += "<span class=\"hl-a evil\" onclick=\"x\">a</span><script>bad()</script><img src=x onerror=y>";
    }
    void open_pre(std::string& out, const render::Attributes&) override { out += "<pre data-x=\"1\">"; }
    void open_code(std::string& out, const render::Attributes&) override { out += "<code>"; }
  } hook;
  // Cleaning covers the hook's pre tag too, so data-x is gone. No position appears because this
  // hook ignores the attributes it is given. The image's "x" is resolved against the document
  // folder like one written in Markdown.
  std::string html = render::render("```c\nx\n```\n", preview(), hook);
  EXPECT_EQ(html, "<pre><code><span class=\"hl-a\">a</span><img src=\"mdfile://localhost/Users/u/docs/x\"></code></pre>\n")
      << html;
}

// The writer trusts a code block only when it is exactly the highlighter's own markup (balanced "hl-" spans
// around escaped text); every other output must come out as the sanitiser makes it.
TEST(Markdown, HighlighterOutputTrustedOnlyInItsOwnForm) {
  struct FixedHook final : render::HighlighterHook {
    // Set before each render, so one hook object serves every case in the loop.
    std::string content;
    void highlight(std::string& out, std::optional<std::string_view>, std::string_view) override { out += content; }
    void open_pre(std::string& out, const render::Attributes& a) override {
      out += "<pre";
      for (const auto& [k, v] : a) out += " " + k + "=\"" + v + "\"";
      out += ">";
    }
    void open_code(std::string& out, const render::Attributes&) override { out += "<code>"; }
  } hook;
  // The first two are in the trusted form. Many of the others miss it narrowly: an entity cut
  // short, a bare quote or ">", a doubled space in the class, spans that do not balance, UTF-8
  // that breaks off. Some literals are split before "b" because a hex escape would otherwise take
  // that letter as a further digit.
  const char* contents[] = {
      "plain &amp; &lt;b&gt; &quot;q&quot;\n",
      "<span class=\"hl-a hl-b\">x</span><span class=\"hl-c\"><span class=\"hl-d\">y</span></span>\n",
      "&am", "&nbsp;x", "a &amp b", "x > y", "say \"hi\"", "a\rb", "a\x01b", "a\xC2\x80" "b", "a\xEF\xBF\xBE" "b",
      "\xF0\x9F\xBF\xBF", "\xC2\xA0ok", "\xD0\xBA\xD0\xBE\xD0\xB4", "a\xEF\xBF" "b", "\x80", "a\xF0\x9F\x98", "<span class=\"hl-a\">x", "x</span>", "<span class=\"\">x</span>",
      "<span class=\"hl-a  hl-b\">x</span>", "<span class=\"a hl-b\">x</span>", "<span class=\"hl-a\" id=\"i\">x</span>",
      "<span class='hl-a'>x</span>", "<span class=\"hl-&amp;\">x</span>", "<b>x</b>", "<span class=\"hl-a\">x</span",
      "<!-- c -->", "<", "</span><span class=\"hl-a\">",
  };
  for (const char* content : contents) {
    hook.content = content;
    // The second info string has a quote after the language, so every content is also tried with a
    // character that is special inside attributes.
    for (const char* info : {"c", "c x\"y"}) {
      std::string doc = std::string("```") + info + "\ncode\n```\n";
      std::string direct = render::write_markdown(doc, preview(), hook).html;
      // The extra true asks for the unfiltered form. Passing that through the sanitiser gives the
      // reference, which the direct output must match whether or not the writer trusted the block.
      std::string raw = render::write_markdown(doc, preview(), hook, true).html;
      EXPECT_EQ(direct, render::sanitize(raw, preview())) << content << " / " << info;
    }
  }
}

// A title paragraph that only the cleaned highlighter output holds still gets its Russian title.
TEST(Markdown, AlertTitleFromCleanedHighlighterOutput) {
  // Both paragraphs carry the title class, but their text differs by one character.
  struct TitleHook final : render::HighlighterHook {
    void highlight(std::string& out, std::optional<std::string_view>, std::string_view) override {
      out += "<p class=\"markdown-alert-title\">Tip</p><p class=\"markdown-alert-title\">Tip!</p>";
    }
    void open_pre(std::string& out, const render::Attributes&) override { out += "<pre>"; }
    void open_code(std::string& out, const render::Attributes&) override { out += "<code>"; }
  } hook;
  // The title is replaced when the whole text matches: "Tip" is translated, "Tip!" is left alone.
  EXPECT_EQ(render::render("```c\nx\n```\n", preview(), hook),
            "<pre><code><p class=\"markdown-alert-title\">Совет</p><p class=\"markdown-alert-title\">Tip!</p></code>"
            "</pre>\n");
}

// With a hook that allows concurrent calls, a document with much code has its blocks highlighted by helper
// threads; each block must still get its own text, in its place, equal blocks highlighted once, and a block
// whose helper failed highlighted again by the writer.
TEST(Markdown, CodeBlocksHighlightedByHelpers) {
  struct CountingHook final : render::HighlighterHook {
    // Taken when the hook is constructed, so the hook must be created on the thread that later
    // calls write_markdown; otherwise the writer's own calls would count as helper calls.
    std::thread::id writer = std::this_thread::get_id();
    // Guards calls, off_writer and failed_once, because highlight runs on several threads at once.
    std::mutex mutex;
    // Counts calls by language and code, with "-" standing for no language, so equal blocks share
    // one entry.
    std::map<std::pair<std::string, std::string>, int> calls;
    int off_writer = 0;
    bool failed_once = false;
    void highlight(std::string& out, std::optional<std::string_view> language, std::string_view code) override {
      bool on_writer = std::this_thread::get_id() == writer;
      {
        // The lock ends with the inner block, before the sleep below; held any longer, it would
        // make the helpers wait for the slow writer.
        std::lock_guard lock(mutex);
        ++calls[{std::string(language.value_or("-")), std::string(code)}];
        if (!on_writer) ++off_writer;
        // Fails once and only on a helper, so the writer's second attempt at the same block
        // succeeds. The call is counted before the throw, which makes two calls in total, and
        // nothing has been appended to out yet.
        if (!on_writer && code == "fail 7\n" && !failed_once) {
          failed_once = true;
          throw std::bad_alloc();
        }
      }
      // The writer is slow, so that the helpers get ahead of it.
      if (on_writer) std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (!language) {
        out += code;
        return;
      }
      // The code goes in unescaped, which works because the generated blocks hold just letters,
      // digits and spaces.
      out += "<span class=\"hl-";
      out += *language;
      out += "\">";
      out += code;
      out += "</span>";
    }
    void open_pre(std::string& out, const render::Attributes& a) override {
      out += "<pre";
      for (const auto& [k, v] : a) out += " " + k + "=\"" + v + "\"";
      out += ">";
    }
    void open_code(std::string& out, const render::Attributes&) override { out += "<code>"; }
  } hook;

  // Block i stands on lines 4i+1 to 4i+3; every fifth repeats block i-3, every seventh has no language, every
  // eleventh is math, and the line of code is long enough to pass the helpers' threshold.
  struct Block {
    std::string language, code;
  };
  // Kept in document order, so that later blocks can repeat earlier ones and the calls can be
  // counted afterwards.
  std::vector<Block> blocks;
  std::string doc, expected;
  const std::string filler(150, 'x');
  for (int i = 0; i < 600; ++i) {
    Block b{i % 3 ? "js" : "py", "v" + std::to_string(i) + " " + filler + "\n"};
    // Block 10 becomes a copy of block 7, for example. The lines below may still change the copy's
    // language: block 35 copies block 32 and then loses its language, so the pair no longer counts
    // as equal.
    if (i % 5 == 0 && i >= 5) b = blocks[size_t(i - 3)];
    if (i % 7 == 0) b.language = "";
    // Comes after the rule for sevens and so wins where both apply: block 77 is math.
    if (i % 11 == 0) b.language = "math";
    // This is block 93, which none of the rules above touch and no later block copies, so the
    // failing text occurs exactly once.
    if (i == 7 * 13 + 2) b = {"js", "fail 7\n"};
    blocks.push_back(b);
    doc += "```" + b.language + "\n" + b.code + "```\n\n";
    // Each block takes four lines with the blank one, so block 93 is at 373:1-375:3, where column
    // 3 is the end of the closing fence.
    std::string pos = std::to_string(4 * i + 1) + ":1-" + std::to_string(4 * i + 3) + ":3";
    expected += "<pre data-sourcepos=\"" + pos + "\"" + (b.language.empty() ? "" : " lang=\"" + b.language + "\"") +
                "><code>";
    // Math never goes to the hook, and the hook adds no span without a language, so both appear as
    // bare code.
    if (b.language.empty() || b.language == "math") expected += b.code;
    else expected += "<span class=\"hl-" + b.language + "\">" + b.code + "</span>";
    expected += "</code></pre>\n";
  }
  // The false asks for the finished form, not the unfiltered one. The last argument is the
  // caller's word that the hook may be called from several threads, which its mutex makes true.
  std::string html = render::write_markdown(doc, preview(), hook, false, render::HookCalls::concurrent).html;
  EXPECT_EQ(html, expected);
  std::map<std::pair<std::string, std::string>, int> uses;
  // Tallies how many blocks share each key, leaving math out because it causes no call.
  for (const Block& b : blocks)
    if (b.language != "math") ++uses[{b.language.empty() ? "-" : b.language, b.code}];
  // Equal blocks with a language must cost one call however often they occur. The failing block
  // costs two if a helper got to it, but one if the writer was there first, so the expectation
  // depends on failed_once.
  for (const auto& [key, count] : uses) {
    // Blocks without a language are not the helpers' work: the writer hands each to the hook as it comes.
    int want = key.first == "-" ? count : key.second == "fail 7\n" && hook.failed_once ? 2 : 1;
    EXPECT_EQ(hook.calls[key], want) << key.first << " " << key.second;
  }
  // The lookups above put every expected key into the map, so a larger size here means the hook
  // was called with a text or language that no block has.
  EXPECT_EQ(hook.calls.size(), uses.size());
  // With a single processor, or an unknown number reported as 0, nothing promises that a helper
  // runs at all.
  if (std::thread::hardware_concurrency() > 1) EXPECT_GT(hook.off_writer, 0);
}

// A block that the hook cannot highlight fails the render on the writer's thread, wherever it failed first,
// and the helpers stop.
TEST(Markdown, FailingHookStopsTheHelpers) {
  struct FailingHook final : render::HighlighterHook {
    void highlight(std::string& out, std::optional<std::string_view>, std::string_view code) override {
      // The numbers stop at 499, so this matches one block. It throws on any thread and at every
      // attempt, so the writer's retry of the block fails as well.
      if (code.starts_with("250")) throw std::runtime_error("no");
      out += code;
    }
    void open_pre(std::string& out, const render::Attributes&) override { out += "<pre>"; }
    void open_code(std::string& out, const render::Attributes&) override { out += "<code>"; }
  } hook;
  std::string doc;
  // The padding makes every block long and the leading number makes it unique, so no result can be
  // reused for another block.
  for (int i = 0; i < 500; ++i) doc += "```c\n" + std::to_string(i) + std::string(100, 'y') + "\n```\n\n";
  // An exception that escapes a helper's thread would end the program, so reaching this check
  // shows it was caught there. The hook and document are destroyed when the test ends, so no
  // helper may still be using them by then.
  EXPECT_THROW(render::write_markdown(doc, preview(), hook, false, render::HookCalls::concurrent), std::runtime_error);
}

namespace {

// Gathers generated documents, the examples of the CommonMark specification and handwritten cases.
// The generator is seeded with fixed numbers, so a failure can be repeated.
std::vector<std::string> differential_corpus() {
  std::vector<std::string> docs;
  for (uint32_t seed = 1; seed <= 6; ++seed) docs.push_back(render_corpus::generate(30'000, false, seed));
  // A missing file raises no error here: the stream yields no text and no examples are added. The
  // count at the end of the comparing test catches that.
  std::ifstream spec(VLMT_SOURCE_DIR "/web/node_modules/commonmark-spec/spec.txt");
  std::stringstream all;
  all << spec.rdbuf();
  std::string text = all.str();
  const std::string fence = std::string(32, '`') + " example\n";
  for (size_t at = text.find(fence); at != std::string::npos; at = text.find(fence, at + 1)) {
    // An example holds its Markdown, a line with a single dot, then the HTML. The part up to the
    // dot is taken, and the +1 keeps the newline that ends the Markdown.
    size_t start = at + fence.size(), end = text.find("\n.\n", start);
    if (end != std::string::npos) docs.push_back(text.substr(start, end + 1 - start));
  }
  // Puts an alert, a footnote holding a list, a table with a titled link and a heading next to
  // each other, without any raw HTML.
  docs.push_back("> [!NOTE] t\n> *x* [^a]\n\n[^a]: - list\n\n| a |\n|---|\n| [l](#h \"t\") |\n\n# h\n");
  // Raw HTML that leaves the parser elsewhere than it found it, so the stretches cleaned on their own must
  // run on over the Markdown after it.
  for (uint32_t seed = 7; seed <= 9; ++seed) docs.push_back(render_corpus::generate(30'000, true, seed));
  // Several of these leave an element open across blank lines, so it reaches into later Markdown:
  // "<b>x" continues in the next paragraph, and a plaintext element takes in everything after it.
  // Others close what was never opened, or put Markdown where a table allows only rows.
  for (const char* doc : {
           "<details>\n<summary>s</summary>\n\n*md* [l](#x)\n\n</details>\n\npara\n\n<b>x\n\nafter *y*\n",
           "<div><form></div>\n\npara\n\n<p>a<form>b</form>\n\nz\n",
           "<table><tr><td>\n\n*x*\n\n</td></tr></table>\n\nq\n\n<table>\n\n- a\n- b\n",
           "<a href=\"#x\">a\n\n[l](#y)\n\n</a>\n\n<b><i>x</b>\n\ny\n\n<!-- c\n\nz\n\n-->\n\nw\n",
           "<script>\n\nx\n\n</script>\n\ny <span>a\n\n<textarea>\n\nq\n\n</textarea>\n\n<svg><foo>\n\nm\n\n</svg>\n\ne\n",
           "> [!NOTE]\n> x\n\n<p class=\"markdown-alert-title\" onclick=\"y\">Note</p>\n\n<p class=\"markdown-alert-title\">Tip</p>\n",
           "<ul><li><b class=a>\n\n- x\n- y\n\n</ul>\n\n<pre>\n\nx\n\n</pre>\n\n<template>\n\nt\n\n</template>\n\n<p>\n\nq\n",
           "x[^1]\n\n[^1]: note <b>b</b> <nobr>\n\n![i](a.png) <p class=\"markdown-alert-title\">Note</p>\n",
           "<table>\n\n<tr>\n\n<td>a\n\n</table>\n\nx\n\n<select><option>a\n\nb\n\n</select>\n\n<plaintext>\n\nq\n",
           "a \xEE\x80\x80 <b>b</b>\n\n<span title=\"x\n\ny\">z</span>\n\n*w*\n",
       })
    docs.push_back(doc);
  return docs;
}

}  // namespace

// Without raw HTML the writer applies every attribute rule itself, and raw HTML is cleaned a stretch at a
// time; the result must be byte for byte what the sanitiser makes of the whole unfiltered form.
TEST(Markdown, DirectRoadEqualsSanitisedRoad) {
  MarkingHook hook;
  size_t compared = 0;
  // The modes cover a folder without remote images, remote images without a folder, and export.
  // The export folder is not expected to exist, so its relative images stay as references.
  for (const render::ImageMode& mode : {preview(), preview(std::nullopt, true), render::ImageMode(render::ImageMode::Export{"/nowhere"})}) {
    for (const std::string& doc : differential_corpus()) {
      render::Written direct = render::write_markdown(doc, mode, hook);
      render::Written raw = render::write_markdown(doc, mode, hook, true);
      // The unfiltered form still needs its alert titles replaced. That has to happen before
      // cleaning, so that the reference has the same titles as the direct form.
      render::replace_alert_titles(raw.html);
      // Stops at the first difference and prints the document that caused it, since later ones
      // would often repeat the same fault.
      ASSERT_EQ(direct.html, render::sanitize(raw.html, mode)) << doc;
      ++compared;
    }
  }
  // The other sources give 20 documents, or 60 comparisons over three modes, so this fails if the
  // specification's examples were not found.
  EXPECT_GT(compared, 1000u);
}

TEST(Markdown, ConcurrentRendersAgree) {
  std::vector<std::string> docs = {render_corpus::generate(60'000, false, 7), render_corpus::generate(60'000, true, 8),
                                   "# a\n\n> [!NOTE]\n> x[^1]\n\n[^1]: y\n"};
  std::vector<std::string> expected;
  // The reference results are made one after another before any thread starts, so they cannot
  // suffer from the concurrency under test.
  for (const auto& d : docs) expected.push_back(render::render(d, preview()));
  std::vector<std::thread> threads;
  // Threads add to this together, and the test reads it after joining them.
  std::atomic<int> mismatches = 0;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 6; ++round) {
        // Shifts the starting document by thread: thread 0 goes 0, 1, 2 and thread 1 goes 1, 2, 0,
        // so different documents are rendered at the same time as well as equal ones.
        size_t i = size_t(t + round) % docs.size();
        if (render::render(docs[i], preview()) != expected[i]) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, 0);
}

namespace {

// The deepest element nesting of a fragment, by its tags.
int depth_of(const std::string& html) {
  int depth = 0, deepest = 0;
  // Static, so the pattern is compiled once and not for each document. The first group holds the
  // slash of a closing tag, the second the name.
  static const std::regex tag(R"(<(/?)([a-z0-9]+)[^>]*>)");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), tag); it != std::sregex_iterator(); ++it) {
    std::string name = (*it)[2];
    // These elements have no closing tag; counting them would raise the depth for good, so that a
    // hundred line breaks looked like a hundred levels.
    if (name == "br" || name == "hr" || name == "img" || name == "input" || name == "wbr") continue;
    depth += (*it)[1].length() ? -1 : 1;
    deepest = std::max(deepest, depth);
  }
  return deepest;
}

}  // namespace

// Documents built to hurt: each renders to a bounded, sanitised fragment without a crash.
// Text of several megabytes grows cmark-gfm's buffers far past the parse arena's blocks, through the
// arena's separately mapped large allocations: every byte must come through each growth.
TEST(Markdown, MegabyteParagraphsAndCodeBlocksKeepEveryByte) {
  std::string lines;
  // Every line has its own number, so a lost, repeated or misplaced stretch shows up in the
  // comparison. The optional " x" varies the line lengths.
  for (int i = 0; lines.size() < (3u << 20); ++i) lines += "w" + std::to_string(i) + (i % 7 ? " x\n" : "\n");
  // The last newline goes because a paragraph's text ends without one; both documents below add it
  // back.
  lines.pop_back();
  for (const std::string& doc : {lines + "\n", "```\n" + lines + "\n```\n"}) {
    MarkingHook hook;
    std::string html = render::render(doc, preview(), hook);
    // Finds the end of the paragraph's opening tag, or the hook's span in a code block. The search
    // for "w" then lands on the first word, as no "w" occurs between the two.
    size_t start = html.find(doc[0] == '`' ? "<span class=\"hl-mark\">" : ">");
    ASSERT_NE(start, std::string::npos);
    start = html.find('w', start);
    ASSERT_NE(start, std::string::npos);
    // Makes a shortened result fail here with its size, before the comparison.
    ASSERT_GE(html.size(), start + lines.size());
    // The text has nothing to escape, so it can be compared byte for byte. EXPECT_TRUE keeps
    // megabytes out of the failure message, which shows the first ten characters to tell the two
    // documents apart.
    EXPECT_TRUE(html.compare(start, lines.size(), lines) == 0) << doc.substr(0, 10);
  }
}

TEST(Markdown, HostileDocumentsStayBounded) {
  for (const auto& [name, text] : render_corpus::hostile_documents()) {
    std::string html = render::render(text, preview());
    // Output may grow in proportion to the input but no faster: 1,000 bytes may give at most
    // 24,096. The constant leaves room for the markup around very short documents.
    EXPECT_LE(html.size(), text.size() * 20 + 4096) << name;
    // Raw HTML and Markdown have separate limits and can be nested inside one another, so the
    // bound is their sum.
    EXPECT_LE(depth_of(html), int(render::max_html_depth) + render::max_markdown_depth) << name;
    // CommonMark replaces a NUL in the input by U+FFFD, so none may reach the output.
    EXPECT_EQ(html.find('\0'), std::string::npos) << name;
    EXPECT_EQ(html.find("<script"), std::string::npos) << name;
  }
}
