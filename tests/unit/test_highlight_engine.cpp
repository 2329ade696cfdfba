// The TextMate engine on grammars of its own: failures that must turn into "not highlighted".
#include <gtest/gtest.h>

#include "render/textmate/html.h"
#include "render/textmate/json_doc.h"
#include "render/textmate/registry.h"

namespace render::textmate {
namespace {

std::unique_ptr<Registry> registry_of(const std::string& grammar) {
  return std::make_unique<Registry>(std::vector<GrammarSource>{
      {"source.t", [grammar] { return std::optional<std::string>(grammar); }, {}, false, {}}});
}

TEST(TextmateEngine, RunawayPatternIsAnErrorNotAHang) {
  // Nested quantifiers on a line that almost matches backtrack exponentially.
  auto reg = registry_of(R"({"scopeName": "source.t", "patterns": [{"match": "^(\\w+\\s?)*$", "name": "x"}]})");
  const Language* lang = reg->language("source.t");
  ASSERT_NE(lang, nullptr);
  std::string out = "kept";
  EXPECT_FALSE(highlight_html(*lang, "ok\n" + std::string(40, 'a') + "!\n", out));
  EXPECT_EQ(out, "kept");
  Tokenizer tokenizer(*lang->grammar, *lang->scanners);
  std::vector<Token> tokens;
  Status line = tokenizer.tokenize_line(std::string(40, 'a') + "!", tokens);
  ASSERT_FALSE(line.ok());
  EXPECT_FALSE(line.error().empty());
}

TEST(TextmateEngine, BadPatternOrGrammarFailsCleanly) {
  auto bad_pattern = registry_of(R"({"scopeName": "source.t", "patterns": [{"match": "(unclosed", "name": "x"}]})");
  const Language* lang = bad_pattern->language("source.t");
  ASSERT_NE(lang, nullptr);
  std::string out;
  EXPECT_FALSE(highlight_html(*lang, "text", out));
  EXPECT_EQ(out, "");
  // The same in a list large enough to be compiled on several threads.
  std::string many = R"({"scopeName": "source.t", "patterns": [)";
  for (int i = 0; i < 40; ++i) many += R"({"match": ")" + std::string(200, 'a' + i % 26) + R"(", "name": "x"},)";
  many += R"({"match": "(unclosed", "name": "x"}]})";
  auto bad_in_many = registry_of(many);
  ASSERT_NE(bad_in_many->language("source.t"), nullptr);
  EXPECT_FALSE(highlight_html(*bad_in_many->language("source.t"), "text", out));
  EXPECT_EQ(out, "");
  EXPECT_EQ(registry_of("{not json")->language("source.t"), nullptr);
  EXPECT_EQ(registry_of("{}")->language("source.other"), nullptr);
}

TEST(TextmateEngine, SpansFollowTheScopeStack) {
  auto reg = registry_of(R"({"scopeName": "source.t", "patterns": [
      {"begin": "\"", "end": "\"", "name": "string.quoted.t", "patterns": [{"match": "\\\\.", "name": "constant.character.escape.t"}]},
      {"match": "<", "name": "keyword.operator.t"}]})");
  std::string out;
  ASSERT_TRUE(highlight_html(*reg->language("source.t"), "a < \"b\\n\"\r\nc", out));
  EXPECT_EQ(out,
            "<span class=\"hl-source hl-t\">a <span class=\"hl-keyword hl-operator hl-t\">&lt;</span> "
            "<span class=\"hl-string hl-quoted hl-t\">&quot;b<span class=\"hl-constant hl-character hl-escape hl-t\">"
            "\\n</span>&quot;</span>\r\nc</span>");
}

// The grammar reader on what JSON allows and what it does not; a key given twice keeps its first
// place and its last value, as in the reference tokenizer's JSON.parse.
TEST(TextmateEngine, GrammarReaderReadsJsonAndRejectsTheRest) {
  auto doc = JsonDocument::parse(
      R"j( {"b": [1, -2.5e1, true, false, null, "x\\\"\u00e9\ud83d\ude00\n"], "a": {}, "b": 7, "c": []} )j");
  ASSERT_TRUE(doc);
  const Json& root = doc->root();
  ASSERT_TRUE(root.is_object());
  std::string keys;
  for (const JsonMember* m = root.members_begin(); m != root.members_end(); ++m) keys += std::string(m->key) + ',';
  EXPECT_EQ(keys, "b,a,c,");
  ASSERT_TRUE(root.find("b")->is_number());
  EXPECT_EQ(root.find("b")->number(), 7);
  EXPECT_EQ(root.find("c")->size(), 0u);
  EXPECT_EQ(root.find("z"), nullptr);
  auto list = JsonDocument::parse(R"j([1, -2.5e1, true, null, "x\\\"\u00e9\ud83d\ude00\n", {"k": "v"}])j");
  ASSERT_TRUE(list && list->root().is_array() && list->root().size() == 6);
  const Json* e = list->root().begin();
  EXPECT_EQ(e[1].number(), -25);
  EXPECT_TRUE(e[2].is_boolean() && e[2].boolean());
  EXPECT_TRUE(e[3].is_null());
  EXPECT_EQ(e[4].str(), "x\\\"\xC3\xA9\xF0\x9F\x98\x80\n");
  EXPECT_EQ(e[5].find("k")->str(), "v");
  for (const char* bad : {"", "{", "{\"a\" 1}", "[1,]", "[01]", "\"\\x\"", "\"\\udc00\"", "\"\\ud800x\"", "\"a\nb\"",
                          "tru", "{} x", "[1.]", "{\"a\":1,}"})
    EXPECT_FALSE(JsonDocument::parse(bad)) << bad;
  EXPECT_FALSE(JsonDocument::parse(std::string(1000, '[') + std::string(1000, ']')));  // nesting bounded
}

// Captures given as an array count by index, as an object by key; an empty include names nothing.
TEST(TextmateEngine, ArrayCapturesAndEmptyIncludes) {
  auto reg = registry_of(R"j({"scopeName": "source.t", "patterns": [{"include": ""},
      {"match": "(a)(b)", "captures": [{"name": "all.t"}, {"name": "one.t"}]}]})j");
  std::string out;
  ASSERT_TRUE(highlight_html(*reg->language("source.t"), "ab", out));
  EXPECT_EQ(out, "<span class=\"hl-source hl-t\"><span class=\"hl-all hl-t\"><span class=\"hl-one hl-t\">a</span>b</span></span>");
}

}  // namespace
}  // namespace render::textmate
