// The highlighter hook: lookup of the language, escaping fallback, opening tags and the shared cache.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "render/highlight.h"
#include "render/textmate/html.h"

using namespace std::string_literals;

namespace render {
namespace {

// A fresh Highlighter serves each call, yet results persist between calls because the cache is
// shared by the process. Tests that count entries therefore clear it first.
std::string highlight(std::optional<std::string_view> language, std::string_view code) {
  std::string out;
  Highlighter().highlight(out, language, code);
  return out;
}

// Takes the cache's mutex itself, so the tests call it while not holding that lock.
size_t cached_entries() {
  std::lock_guard lock(highlight_cache().mutex);
  return highlight_cache().entries.size();
}

// Looks for the exact token and code. The token's case matters: "json" and "JSON" are different
// keys.
bool cached(std::string_view token, std::string_view code) {
  std::lock_guard lock(highlight_cache().mutex);
  return highlight_cache().entries.count(HighlightKeyView{token, code}) == 1;
}

// The byte total must be reset together with the entries, because it is the sum the size limit is
// judged by; a stale total would make the next test empty the cache too early.
void clear_cache() {
  std::lock_guard lock(highlight_cache().mutex);
  highlight_cache().entries.clear();
  highlight_cache().total = 0;
}

// About `size` bytes of short lines of `c`.
std::string lines_of(char c, size_t size) {
  // 63 characters and a newline make 64 bytes, so sizes in whole mebibytes are met exactly; other
  // sizes are rounded up to the next full line.
  std::string line = std::string(63, c) + "\n", out;
  while (out.size() < size) out += line;
  return out;
}

// Text of the HTML with every tag removed and the entities turned back.
std::string text_of(std::string_view html) {
  // Relies on escaped input: a raw '<' can then only start a tag, and an entity other than the
  // three named is taken for a quote. Tags and entities must be complete, as the index jumps to
  // their closing character and the loop steps past it.
  std::string out;
  for (size_t i = 0; i < html.size(); ++i) {
    if (html[i] == '<') {
      i = html.find('>', i);
      continue;
    }
    if (html[i] == '&') {
      size_t semi = html.find(';', i);
      std::string_view e = html.substr(i, semi - i + 1);
      out += e == "&amp;" ? "&" : e == "&lt;" ? "<" : e == "&gt;" ? ">" : "\"";
      i = semi;
      continue;
    }
    out += html[i];
  }
  return out;
}

TEST(Highlighter, LooksUpLanguagesByInfoWordThenByNameThenLowerCased) {
  const SyntaxSet& set = syntax_set();
  struct Case {
    const char* word;
    const char* scope;
  } cases[] = {
      {"json", "source.json"},       {"JSON", "source.json"},         {"js", "source.js"},
      {"javascript", "source.js"},   {"JavaScript", "source.js"},     {"JS", "source.js"},
      {"ts", "source.ts"},           {"typescript", "source.ts"},     {"py", "source.python"},
      {"python", "source.python"},   {"cpp", "source.cpp"},           {"c++", "source.cpp"},
      {"C++", "source.cpp"},         {"rs", "source.rust"},           {"rust", "source.rust"},
      {"go", "source.go"},           {"sh", "source.shell"},          {"bash", "source.shell"},
      {"html", "text.html.basic"},   {"css", "source.css"},           {"yaml", "source.yaml"},
      {"yml", "source.yaml"},        {"md", "text.html.markdown"},    {"markdown", "text.html.markdown"},
      {"diff", "source.diff"},       {"c", "source.c"},
  };
  for (const Case& c : cases) {
    const SyntaxDefinition* d = set.find(c.word);
    ASSERT_NE(d, nullptr) << c.word;
    EXPECT_EQ(d->scope, c.scope) << c.word;
  }
  EXPECT_EQ(set.find("nosuchlang"), nullptr);
  EXPECT_EQ(set.find(""), nullptr);
}

TEST(Highlighter, NameMatchSearchesFromTheLastDefinition) {
  // Two definitions listed under names that differ only in case: the later one answers.
  SyntaxSet set;
  // Extensions are first compared with their case: "SAME" hits the third definition although two
  // names also match it. "sAmE" equals no extension, so the names are searched, and "B" matches
  // neither until it is lowered to "b".
  set.definitions = {{"Same", {"a"}, "first"}, {"same", {"b"}, "second"}, {"Other", {"SAME"}, "third"}};
  EXPECT_EQ(set.find("SAME")->scope, "third");   // an extension wins over any name
  EXPECT_EQ(set.find("sAmE")->scope, "second");  // names from the last definition backwards
  EXPECT_EQ(set.find("B")->scope, "second");     // lower-cased, as an extension
  EXPECT_EQ(set.find("x"), nullptr);
}

TEST(Highlighter, TokenIsTheInfoWordUpToItsFirstCommaTrimmed) {
  EXPECT_EQ(language_token(std::nullopt), "");
  EXPECT_EQ(language_token("json,strict"), "json");
  // Nothing before the comma gives an empty token, which is then handled like a block without a
  // language.
  EXPECT_EQ(language_token(",x"), "");
  EXPECT_EQ(language_token("\xC2\xA0 json\t"), "json");  // no-break space and tab trimmed
  EXPECT_EQ(language_token("\xE3\x80\x80rust\xE3\x80\x80"), "rust");  // ideographic space
}

TEST(Highlighter, PlainBlocksAreEscapedAndNotCached) {
  clear_cache();
  // The s suffix keeps the embedded NUL; a plain literal converted to a string would end there.
  const std::string code = "a < b && c > \"d\"\0e"s;
  // NUL comes out as U+FFFD. The literal is split before "e" because that letter would otherwise
  // be read as another hex digit of \xBD.
  const std::string escaped = "a &lt; b &amp;&amp; c &gt; &quot;d&quot;\xEF\xBF\xBD" "e";
  for (std::optional<std::string_view> language : {std::optional<std::string_view>(), std::optional<std::string_view>(""),
                                                   std::optional<std::string_view>(",x"),
                                                   std::optional<std::string_view>("nosuchlang")})
    EXPECT_EQ(highlight(language, code), escaped);
  EXPECT_EQ(cached_entries(), 0u);
}

TEST(Highlighter, WritesNestedClassSpansWhoseTextIsTheCode) {
  const std::string code = "{\"k\": [1, true, \"<&>\"]}\n";
  std::string html = highlight("json", code);
  // rfind with position 0 tests for a prefix: the whole block must be wrapped in the span of the
  // root scope.
  EXPECT_EQ(html.rfind("<span class=\"hl-source hl-json\">", 0), 0u) << html;
  EXPECT_NE(html.find("<span class=\"hl-constant hl-numeric hl-json\">1</span>"), std::string::npos) << html;
  EXPECT_NE(html.find("&lt;&amp;&gt;"), std::string::npos) << html;
  EXPECT_EQ(text_of(html), code);
  size_t opened = 0, closed = 0;
  for (size_t p = html.find("<span"); p != std::string::npos; p = html.find("<span", p + 1)) ++opened;
  for (size_t p = html.find("</span>"); p != std::string::npos; p = html.find("</span>", p + 1)) ++closed;
  EXPECT_EQ(opened, closed);
}

TEST(Highlighter, KeepsLineEndingsAndCarriageReturns) {
  // Covers a missing final newline, blank lines and CRLF: none may be added, dropped or converted
  // on the way through the line tokenizer.
  for (std::string code : {"x = 1\r\ny = 2\r\n", "x = 1\ny = 2", "\n\n", "# only a comment"})
    EXPECT_EQ(text_of(highlight("python", code)), code);
}

TEST(Highlighter, DeeplyNestedBlockIsHighlightedWhole) {
  // Every "[" opens a scope: the spans nest 100,000 deep and must all close again.
  const std::string code = std::string(100000, '[') + std::string(100000, ']') + "\n";
  std::string html = highlight("json", code);
  EXPECT_EQ(text_of(html), code);
  EXPECT_NE(html.find("hl-array"), std::string::npos);
}

TEST(Highlighter, SameDefinitionForJsonAndJsonStrictButSeparateKeys) {
  clear_cache();
  const std::string code = "[1]";
  // The key holds the token as written, after the comma cut. "json" and "JSON" give equal HTML but
  // two entries, while "json,strict" shrinks to "json" and finds the first one.
  std::string a = highlight("json", code), b = highlight("JSON", code), c = highlight("json,strict", code);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_TRUE(cached("json", code));
  EXPECT_TRUE(cached("JSON", code));
  EXPECT_EQ(cached_entries(), 2u);  // json,strict reuses the json entry
}

TEST(Highlighter, SecondRenderOfABlockIsServedFromTheCache) {
  clear_cache();
  const std::string code = "fn main() {}";
  std::string first = highlight("rust", code);
  {
    // Replace the stored HTML: a second highlight must write it as stored.
    std::lock_guard lock(highlight_cache().mutex);
    ASSERT_EQ(highlight_cache().entries.size(), 1u);
    // A marker that no highlighter would produce, so reading it back proves that the second call
    // did not tokenize again. The enclosing scope releases the lock before that call.
    highlight_cache().entries.begin()->second = "stored";
  }
  EXPECT_EQ(highlight("rust", code), "stored");
  EXPECT_EQ(cached_entries(), 1u);
  std::lock_guard lock(highlight_cache().mutex);
  // An entry counts token, code and HTML bytes; 4 is the length of "rust". The original HTML size
  // still applies because the swap above did not touch the total, and a hit must not add to it.
  EXPECT_EQ(highlight_cache().total, 4 + code.size() + first.size());
}

TEST(Highlighter, EmptiesTheCacheBeforeThe513thEntry) {
  clear_cache();
  // 512 different codes fill the cache to its limit without evicting. One more empties it
  // completely and then stores itself, which leaves 1 entry rather than 512.
  for (int i = 0; i < 512; ++i) highlight("go", "x := " + std::to_string(i));
  EXPECT_EQ(cached_entries(), 512u);
  highlight("go", "y := 0");
  EXPECT_EQ(cached_entries(), 1u);
  EXPECT_TRUE(cached("go", "y := 0"));
}

TEST(Highlighter, EmptiesTheCacheWhenBytesWouldPassTheLimit) {
  clear_cache();
  highlight("diff", "+small");
  // Code and HTML both count, so this entry takes about 6 MiB and still fits beside the small one.
  const std::string code = lines_of('x', 3 * 1024 * 1024);  // plain diff text: about 3 MiB of HTML
  highlight("diff", code);
  ASSERT_TRUE(cached("diff", code));
  EXPECT_EQ(cached_entries(), 2u);
  const std::string other = lines_of('y', 3 * 1024 * 1024);
  highlight("diff", other);  // 6 MiB + 6 MiB would pass 8 MiB
  EXPECT_EQ(cached_entries(), 1u);
  EXPECT_TRUE(cached("diff", other));
}

TEST(Highlighter, NeverStoresAnEntryAboveEightMebibytes) {
  clear_cache();
  highlight("diff", "+kept");
  // About 5 MiB of code plus at least as much HTML can never fit. The block is still highlighted,
  // but it is not stored and, unlike an entry that merely overflows the total, does not evict what
  // is there.
  const std::string code = lines_of('x', 5 * 1024 * 1024);  // code + HTML > 8 MiB
  std::string html = highlight("diff", code);
  EXPECT_NE(html.find("<span"), std::string::npos);
  EXPECT_FALSE(cached("diff", code));
  EXPECT_TRUE(cached("diff", "+kept"));
  EXPECT_EQ(cached_entries(), 1u);
}

TEST(Highlighter, OpeningTagsHaveSortedEscapedAttributes) {
  Highlighter h;
  std::string out;
  // Given in reverse order on purpose: the tag must come out sorted by attribute name, with the
  // value escaped.
  h.open_pre(out, {{"lang", "a\"b&c<d>"}, {"data-sourcepos", "1:1-3:3"}});
  EXPECT_EQ(out, "<pre data-sourcepos=\"1:1-3:3\" lang=\"a&quot;b&amp;c&lt;d&gt;\">");
  out.clear();
  h.open_code(out, {});
  EXPECT_EQ(out, "<code>");
  // The order is by bytes, so "B" (0x42) comes before "a" (0x61).
  auto list = sorted({{"b", "2"}, {"a", "1"}, {"B", "0"}});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].first, "B");
  EXPECT_EQ(list[1].first, "a");
}

TEST(Highlighter, ConcurrentHighlightsGiveIdenticalResults) {
  // Eight threads tokenize the same blocks at once (each on scanners of its own); every result
  // equals the one computed alone.
  const char* samples[][2] = {
      {"source.cpp", "#include <x>\ntemplate <class T> T f(T t) { return t * 2; } // c\n"},
      {"source.ts", "interface A<T> { x?: T }\nconst a = `t ${1}`;\n"},
      {"text.html.markdown", "# Title\n\n```js\nlet x = 1;\n```\n> quote\n"},
      {"text.html.basic", "<style>p{color:red}</style><script>var x = '<';</script>\n"},
      {"source.shell", "cat <<EOF\n$x\nEOF\n"},
  };
  // Calls the engine directly instead of the Highlighter, whose cache would answer repeated blocks
  // and leave the threads nothing to tokenize. Failure becomes a marker string so that it can be
  // compared like a result.
  auto run = [&](size_t i) {
    std::string html;
    const auto* language = textmate::packed_registry().language(samples[i][0]);
    if (!language || !textmate::highlight_html(*language, samples[i][1], html)) return std::string("failed");
    return html;
  };
  // Computed on one thread before the others start, then only read, so the threads can share it
  // without a lock.
  std::vector<std::string> expected;
  for (size_t i = 0; i < std::size(samples); ++i) expected.push_back(run(i));
  // Mismatches are counted across 8 threads, 4 rounds and 5 samples, 160 comparisons, and judged
  // once after the join.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int round = 0; round < 4; ++round)
        for (size_t i = 0; i < std::size(samples); ++i)
          if (run(i) != expected[i]) ++mismatches;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  // Without this check a sample that fails everywhere would pass, since "failed" equals "failed".
  for (const std::string& html : expected) EXPECT_NE(html, "failed");
}

TEST(Highlighter, NoticesNameThePackedGrammars) {
  std::string notices = grammar_notices();
  EXPECT_NE(notices.find("javascript.json"), std::string::npos);
  EXPECT_NE(notices.find("yaml.json"), std::string::npos);
  EXPECT_EQ(notices.find("ada.json"), std::string::npos);  // GPL grammar, not packed
}

}  // namespace
}  // namespace render
