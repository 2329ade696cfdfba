// The search shortcuts (positions ruled out by each pattern's start filter are never tried; classes
// compiled without needless case folding) against Oniguruma's own search of the patterns as written:
// every packed grammar tokenizes every sample, one after the other in one text, both ways, and the
// tokens must be the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <sstream>

#include "render/textmate/fold_free.h"
#include "render/textmate/grammar.h"
#include "render/textmate/pack.h"
#include "render/textmate/prefilter.h"
#include "render/textmate/registry.h"

namespace {

using namespace render::textmate;

std::string samples_text() {
  std::string all;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(VLMT_SOURCE_DIR "/tests/highlight/samples")) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    all += buf.str();
    all += '\n';
  }
  return all;
}

// One line per token: line number, byte range, scopes; or the error that stopped the tokenizer.
std::string tokens(std::string_view scope, const std::string& text, bool filtered) {
  set_search_shortcuts(filtered);
  Registry registry(packed_sources());
  const Language* lang = registry.language(scope);
  if (!lang) return "no grammar";
  Tokenizer tokenizer(*lang->grammar, *lang->scanners);
  std::vector<Token> line_tokens;
  std::string out;
  size_t pos = 0, number = 0;
  while (pos <= text.size()) {
    size_t nl = std::min(text.find('\n', pos), text.size());
    ++number;
    auto line = tokenizer.tokenize_line(std::string_view(text).substr(pos, nl - pos), line_tokens);
    if (!line) return out + "error: " + line.error();
    for (const Token& t : line_tokens) {
      out += std::to_string(number) + ' ' + std::to_string(t.start) + '-' + std::to_string(t.end);
      for (auto s : tokenizer.scopes().names(t.scopes)) out += ' ', out += s;
      out += '\n';
    }
    pos = nl + 1;
  }
  set_search_shortcuts(true);
  return out;
}

class FilteredSearch : public testing::TestWithParam<size_t> {};

TEST_P(FilteredSearch, GivesOnigurumasTokens) {
  static const std::string text = samples_text();
  ASSERT_GT(text.size(), 5000u);
  std::string_view scope = pack::entries[GetParam()].scope;
  std::string plain = tokens(scope, text, false);
  std::string filtered = tokens(scope, text, true);
  if (plain == filtered) return;
  size_t at = 0;
  while (at < plain.size() && at < filtered.size() && plain[at] == filtered[at]) ++at;
  size_t line = plain.rfind('\n', at);
  line = line == std::string::npos ? 0 : line + 1;
  FAIL() << scope << ": first difference\n  plain:    " << plain.substr(line, plain.find('\n', line) - line)
         << "\n  filtered: " << filtered.substr(line, filtered.find('\n', line) - line);
}

INSTANTIATE_TEST_SUITE_P(PackedGrammars, FilteredSearch, testing::Range<size_t>(0, pack::entry_count),
                         [](const testing::TestParamInfo<size_t>& info) {
                           std::string name = pack::entries[info.param].name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// Every rule reachable from a root, numbered in the order a walk from the root (then from each
// injection) meets them, with the includes of other grammars followed through. Two builds of one
// grammar give the same text exactly when they give the same rule graph.
std::string describe(const Grammar& g) {
  std::map<int, int> number;
  std::map<int, std::string> lines;
  std::function<int(int)> visit = [&](int id) -> int {
    if (id <= 0) return -1;
    while (g.rule(id).deferred) {
      id = g.resolve(g.rule(id));
      if (id <= 0) return -1;
    }
    if (auto it = number.find(id); it != number.end()) return it->second;
    int n = static_cast<int>(number.size());
    number[id] = n;
    const Rule& r = g.rule(id);
    std::string line = std::to_string(static_cast<int>(r.kind)) + " name=" + r.name.value_or("-") +
                       " content=" + r.content_name.value_or("-") + " begin=" + r.begin.source +
                       " end=" + r.end.source + (r.apply_end_pattern_last ? " last" : "");
    auto list = [&](const char* what, const std::vector<int>& ids) {
      line += ' ';
      line += what;
      line += '[';
      for (int k : ids)
        if (int v = visit(k); v >= 0 || k == 0) line += std::to_string(v) + ',';
      line += ']';
    };
    list("patterns", r.patterns);
    list("captures", r.captures);
    list("begin", r.begin_captures);
    list("end", r.end_captures);
    line += " retokenize=" + std::to_string(visit(r.retokenize_with));
    lines[n] = line;
    return n;
  };
  std::string out = "root " + std::to_string(visit(g.root_rule())) + '\n';
  for (const Injection& inj : g.injections())
    out += "injection " + std::to_string(inj.selector.priority) + ' ' + std::to_string(visit(inj.rule_id)) + '\n';
  for (auto& [n, line] : lines) out += std::to_string(n) + ' ' + line + '\n';
  return out;
}

// Includes of other grammars are compiled when first searched, not with the root; once all are
// followed, the graph must be the one compiling everything at once gives.
TEST(DeferredIncludes, GiveTheGraphOfCompilingEverythingAtOnce) {
  std::map<std::string, std::unique_ptr<JsonDocument>, std::less<>> parsed;
  auto json = [&](std::string_view scope) -> const Json* {
    if (auto it = parsed.find(scope); it != parsed.end()) return it->second ? &it->second->root() : nullptr;
    std::unique_ptr<JsonDocument>& slot = parsed[std::string(scope)];
    for (size_t i = 0; i < pack::entry_count; ++i) {
      if (pack::entries[i].scope != scope) continue;
      auto text = pack::unpack(pack::entries[i].grammar);
      if (text) slot = JsonDocument::parse(std::move(*text));
      break;
    }
    return slot ? &slot->root() : nullptr;
  };
  auto injections = [](std::string_view scope) {
    std::vector<std::string> out;
    for (size_t i = 0; i < pack::entry_count; ++i)
      for (const std::string& target : pack::items(pack::entries[i].inject_to))
        if (target == scope) out.push_back(pack::entries[i].scope);
    return out;
  };
  std::vector<bool> may_defer = pack::deferrable();
  auto deferrable = [&](std::string_view include) {
    size_t hash = include.find('#');
    for (size_t i = 0; i < pack::entry_count; ++i) {
      if (pack::entries[i].scope != include.substr(0, hash)) continue;
      if (!may_defer[i]) return false;
      if (hash == std::string_view::npos) return true;
      auto missing = pack::items(pack::entries[i].missing);
      return std::find(missing.begin(), missing.end(), include.substr(hash + 1)) == missing.end();
    }
    return false;
  };
  GrammarLookup eager{json, injections, nullptr};
  GrammarLookup lazy{json, injections, deferrable};
  int deferred_somewhere = 0;
  for (size_t i = 0; i < pack::entry_count; ++i) {
    std::string_view scope = pack::entries[i].scope;
    auto all = Grammar::build(scope, eager);
    auto later = Grammar::build(scope, lazy);
    ASSERT_TRUE(all && later) << scope;
    for (size_t id = 1; id < later->rule_count(); ++id) deferred_somewhere += later->rule(id).deferred ? 1 : 0;
    std::string want = describe(*all), got = describe(*later);
    if (want == got) continue;
    size_t at = 0;
    while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
    size_t line = want.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    ADD_FAILURE() << scope << ": first difference\n  at once: " << want.substr(line, want.find('\n', line) - line).substr(0, 300)
                  << "\n  later:   " << got.substr(line, got.find('\n', line) - line).substr(0, 300);
  }
  EXPECT_GT(deferred_somewhere, 0);
}

// The filter itself on hand-made cases: where it must let a match through, and where it may not.
TEST(StartFilter, RulesOutOnlyWhatCannotMatch) {
  struct Case {
    const char* pattern;
    const char* text;
    const char* allowed;  // "1" where a match may start, "0" where it cannot; "" when no filter
  };
  const Case cases[] = {
      {"(?i)(?<![-\\w])(?:color|margin)(?![-\\w])", "a Color-margin", "00100000000000"},
      {"\\bfoo", "foo xfoo _foo", "1000000000000"},
      {"(^|\\x{FFFF})\\s*(`{3,})", "  ``` x", "1000000"},
      {"[^\\x00- \"'/<=>\\x7F-\\x{9F}\xEF\xB7\x90-\xEF\xB7\xAF]+", "a -b", "1011"},
      {"\\s*x", " ax", "101"},
      {"\\s*", "", ""},  // may match the empty text: no filter
      {"a?", "", ""},
      {"\\K", "", ""},  // syntax the filter does not read
      {"x{1,0}", "", ""},
      {"(?i)x\xC3\x9F" "a", "XSSA", "1000"},  // folded, "ß" may be "ss": the prefix stops before it
      {"[^\\p{L}]x", "ax", "10"},          // a class too wide to be negated exactly
      {"(?x) a b # c\n", "ab a", "1000"},
      {"(^|\\\xEF\xBF\xBF)\\s*`(?i:js)", "`js\n `", "100010"},  // the stand-in for \G has no case
      {"\\p{Alpha}b", "ab+b", "1010"},
  };
  for (const Case& c : cases) {
    StartFilter f = StartFilter::of(c.pattern);
    std::string_view text = c.text;
    if (std::string_view(c.allowed).empty()) {
      EXPECT_FALSE(f.usable()) << c.pattern;
      continue;
    }
    ASSERT_TRUE(f.usable()) << c.pattern;
    std::string got;
    for (size_t p = 0; p < text.size(); ++p)
      got += f.may_start(reinterpret_cast<const unsigned char*>(text.data()), text.size(), p) ? '1' : '0';
    EXPECT_EQ(got, c.allowed) << c.pattern;
  }
}

// Which classes are taken out of case folding, and how; everything else is left as written.
TEST(FoldFree, WrapsOnlyClassesFoldingCannotChange) {
  const std::pair<const char*, const char*> cases[] = {
      {"(?i)[-+]?[0-9]+", "(?i)(?-i:[-+])?(?-i:[0-9])+"},
      {"(?i)(?<![-\\w])x(?![-:\\w])", "(?i)(?<!(?-i:[-\\w]))x(?!(?-i:[-:\\w]))"},
      {"(?i)(?![\\w])(?![.-\\w])", "(?i)(?!(?-i:[\\w]))(?![.-\\w])"},  // a range up to a letter
      {"(?i)(?=[\\w])(?<=[-\\w])", "(?i)(?=[\\w])(?<=[-\\w])"},     // positive: not the same for all letters
      {"(?i)x[-\\w]", "(?i)x[-\\w]"},       // consuming, \w folds "ss" into one character
      {"(?i)[a-z_]|[!-Z]", "(?i)[a-z_]|[!-Z]"},  // letters, or a range over them
      {"(?i)[^;`]|[^\\w]|[[:alpha:]]|[a[b]]|[\\x41]", "(?i)(?-i:[^;`])|[^\\w]|[[:alpha:]]|[a[b]]|[\\x41]"},
      {"(?i)[]\\[\\\\.]", "(?i)(?-i:[]\\[\\\\.])"},
      {"(?i)\\[[;]", "(?i)\\[(?-i:[;])"},
      {"(?i)[;", "(?i)[;"},                              // does not close: untouched
      {"[;]", "[;]"},                                    // not case-insensitive
      {"(?ix)[;] # [", "(?ix)[;] # ["},                  // free spacing, comments
      {"(?i)(?#[)[;]", "(?i)(?#[)[;]"},
  };
  for (const auto& [pattern, want] : cases) EXPECT_EQ(without_needless_folding(pattern), want) << pattern;
}

// The look-around rewrite rests on \w holding both sides of every case pair and on the many-character
// foldings of its letters beginning and ending with word characters, the negated classes on folding
// adding nothing to them: checked next to every code point that can take part in case folding (none
// lies above U+1FFFF), against the pattern as written.
TEST(FoldFree, RewrittenClassesFindWhatThePatternAsWrittenFinds) {
  const char* patterns[] = {"(?i)(?<![-\\w])x", "(?i)x(?![-:\\w])", "(?i)(?<![\\w])x(?![.\\w])", "(?i)[^-:`]x[^\\d]"};
  for (const char* pattern : patterns) {
    ASSERT_NE(without_needless_folding(pattern), pattern);
    RegexTable as_written_table, rewritten_table;
    set_search_shortcuts(false);
    auto as_written = Scanner::compile(as_written_table, {pattern});
    set_search_shortcuts(true);
    auto rewritten = Scanner::compile(rewritten_table, {pattern});
    ASSERT_TRUE(as_written && rewritten) << pattern;
    std::vector<Capture> a, b;
    int ia = 0, ib = 0;
    uint64_t id = 0;
    int differ = 0;
    auto check = [&](const std::string& text) {
      ++id;
      SearchResult ra = (*as_written)->search(text, id, 0, ia, a);
      SearchResult rb = (*rewritten)->search(text, id, 0, ib, b);
      bool same = ra == rb && (ra != SearchResult::match || (a[0].start == b[0].start && a[0].end == b[0].end));
      if (!same && ++differ <= 5) ADD_FAILURE() << pattern << " differs on " << text;
    };
    for (const char* text : {"ssx", "xss", "SSxSS", "\xef\xac\x81x\xef\xac\x81", "-x-", "x"}) check(text);
    for (char32_t cp = 1; cp <= 0x1FFFF; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      std::string c;
      if (cp < 0x80) {
        c += static_cast<char>(cp);
      } else if (cp < 0x800) {
        c += static_cast<char>(0xC0 | (cp >> 6)), c += static_cast<char>(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        c += static_cast<char>(0xE0 | (cp >> 12)), c += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        c += static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        c += static_cast<char>(0xF0 | (cp >> 18)), c += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        c += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), c += static_cast<char>(0x80 | (cp & 0x3F));
      }
      check(c + "x" + c);
    }
  }
}

}  // namespace
