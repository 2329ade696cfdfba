// The TextMate engine on grammars of its own: failures that must turn into "not highlighted".
#include <gtest/gtest.h>

#include "render/textmate/html.h"
#include "render/textmate/registry.h"

namespace render::textmate {
namespace {

std::unique_ptr<Registry> registry_of(const std::string& grammar) {
  return std::make_unique<Registry>(std::vector<GrammarSource>{
      {"source.t", [grammar] { return std::optional<std::string>(grammar); }, {}}});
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

}  // namespace
}  // namespace render::textmate
