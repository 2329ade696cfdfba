// The reader of request texts against nlohmann's parser: the same value for every valid text, nothing for
// every text the parser refuses, and long strings read whole.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "shell/json_text.h"

namespace {

std::optional<Json> reference(const std::string& text) {
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

TEST(ParseJsonText, GivesTheGeneralParsersValue) {
  const std::string cases[] = {
      R"({"cmd":"save_file","args":{"path":"/tmp/a.md","text":"# x\n","eol":"lf","bom":false}})",
      R"( [1, -2, 0, -0, 3.5, 1e3, -1.25E-2, 9223372036854775807, 9223372036854775808, 18446744073709551616] )",
      R"({"a":1,"a":2,"b":[true,false,null,{},[],""]})",
      R"("\" \\ \/ \b \f \n \r \t \u0000 \u00e9 \u20AC \ud83d\ude00")",
      "\"Строка — текст 😀 \xc3\xa9\"",
      R"({"nested":{"deeper":{"deepest":[[[["x"]]]]}}})",
      "\t\r\n {\n\"k\" :\t\"v\" }\n",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    auto ours = shell::parse_json_text(text, 256);
    auto theirs = reference(text);
    ASSERT_TRUE(theirs.has_value());
    ASSERT_TRUE(ours.has_value());
    EXPECT_EQ(*ours, *theirs);
    EXPECT_EQ(ours->dump(), theirs->dump());  // the number kinds too (1 and 1.0 compare equal)
  }
}

TEST(ParseJsonText, RefusesWhatTheGeneralParserRefuses) {
  const std::string cases[] = {
      "", " ", "{", "}", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{a:1}", "[1 2]", "01", "1.", ".5", "-", "1e", "+1",
      "tru", "nul", "\"open", "\"a\" \"b\"", "\"\\x\"", "\"\\u12\"", "\"\\ud800\"", "\"\\udc00\"",
      "\"\\ud800\\u0041\"", "\"tab\there\"", "\"\x01\"", "\"\xff\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"",
      "\"\xf4\x90\x80\x80\"", "\"\xe2\x82\"", "[]x", "NaN", "Infinity",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(reference(text).has_value());
    EXPECT_FALSE(shell::parse_json_text(text, 256).has_value());
  }
}

TEST(ParseJsonText, LimitsNesting) {
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_TRUE(shell::parse_json_text(nested(256), 256).has_value());
  EXPECT_FALSE(shell::parse_json_text(nested(257), 256).has_value());
  EXPECT_FALSE(shell::parse_json_text(nested(100000), 256).has_value());  // refused, not a stack overflow
}

TEST(ParseJsonText, ReadsA20MiBStringWhole) {
  std::string line = "Строка документа с \"кавычками\", \\ и табуляцией\t — 😀.\n";
  std::string text;
  while (text.size() < (20u << 20)) text += line;
  std::string request = Json{{"cmd", "save_file"}, {"args", {{"text", text}}}}.dump();
  auto value = shell::parse_json_text(request, 256);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ((*value)["args"]["text"].get_ref<const std::string&>(), text);
}

}  // namespace
