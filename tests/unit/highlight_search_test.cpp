// The filtered search (positions ruled out by each pattern's start filter are never tried) against
// Oniguruma's own search: every packed grammar tokenizes every sample, one after the other in one
// text, both ways, and the tokens must be the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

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

std::vector<GrammarSource> packed_sources() {
  std::vector<GrammarSource> sources;
  for (size_t i = 0; i < pack::entry_count; ++i) {
    const pack::Entry& e = pack::entries[i];
    sources.push_back({e.scope, [&e] { return pack::unpack(e.grammar); }, pack::items(e.inject_to)});
  }
  return sources;
}

// One line per token: line number, byte range, scopes; or the error that stopped the tokenizer.
std::string tokens(std::string_view scope, const std::string& text, bool filtered) {
  set_start_filters(filtered);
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
    if (!tokenizer.tokenize_line(std::string_view(text).substr(pos, nl - pos), line_tokens))
      return out + "error: " + tokenizer.error();
    for (const Token& t : line_tokens) {
      out += std::to_string(number) + ' ' + std::to_string(t.start) + '-' + std::to_string(t.end);
      for (auto s : tokenizer.scopes().names(t.scopes)) out += ' ', out += s;
      out += '\n';
    }
    pos = nl + 1;
  }
  set_start_filters(true);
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

}  // namespace
