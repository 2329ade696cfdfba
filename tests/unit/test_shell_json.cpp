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

// The split form: what the page builds for a long string argument and the native side for a long string in
// an answer, each read back by the other. Splitting and joining give the general parser's value.
TEST(SplitForm, JoinsBackToTheSameValue) {
  const std::string cases[] = {
      R"({"cmd":"save_file","args":{"path":"/tmp/a.md","text":"# x\n\"q\" \\ \t\u0000 \u2028 \ud83d\ude00 тест","eol":"lf","bom":false}})",
      R"({"settings":{"theme":"a"},"recovery":[{"id":"1","draft":{"path":null,"text":"long long long text"}},{"id":"2"}]})",
      R"("a whole answer that is one string")",
      R"([["x"],["yy", ["zzzz\n"]], 1, 2.5, true, null])",
      R"({"k\"ey\n":"a string under an escaped key", "other": {"a\u00e9":"b"}})",
      R"({"empty":"","n":-1e3})",
      "{ \"spaced\" :\t\"text with spaces around\" ,\n \"x\" : [ ] }",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    auto form = shell::split_long_string(text, 0, 256);
    ASSERT_TRUE(form.has_value());
    auto joined = shell::join_long_string(*form, 256);
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(joined->dump(), reference(text)->dump());
  }
  // The longest string is the one lifted, its bytes raw after the second line break.
  auto form = shell::split_long_string(R"({"a":"xy","b":[1,{"c":"l\no\"ng"}]})", 0, 256);
  ASSERT_TRUE(form.has_value());
  EXPECT_EQ(*form, "[\"b\",1,\"c\"]\n{\"a\":\"xy\",\"b\":[1,{\"c\":null}]}\nl\no\"ng");
  // Written straight away from a head, whose line breaks (white space only) become spaces, it joins back
  // to the same value.
  const std::string start = shell::split_form_start(R"(["b",1,"c"])", {"{\"a\":\"xy\",\n", "\"b\":[1,{\"c\":null}]}"});
  EXPECT_EQ(start, "[\"b\",1,\"c\"]\n{\"a\":\"xy\", \"b\":[1,{\"c\":null}]}\n");
  auto joined = shell::join_long_string(start + "l\no\"ng", 256);
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(joined->dump(), reference(R"({"a":"xy","b":[1,{"c":"l\no\"ng"}]})")->dump());
}

TEST(SplitForm, LeavesAloneWhatItCannotCarry) {
  // Too short, not JSON, or a string with no UTF-8 form (a lone surrogate): the value stays in one piece.
  EXPECT_FALSE(shell::split_long_string(R"({"a":"short"})", 100, 256).has_value());
  EXPECT_FALSE(shell::split_long_string(R"({"a":"open)", 0, 256).has_value());
  EXPECT_FALSE(shell::split_long_string(R"({"a":"x"} extra)", 0, 256).has_value());
  EXPECT_FALSE(shell::split_long_string(R"({"a":"lone \ud800 surrogate"})", 0, 256).has_value());
  EXPECT_FALSE(shell::split_long_string(std::string("{\"a\":\"raw \x01 control\"}"), 0, 256).has_value());
  const char raw_nul[] = "{\"a\":\"raw NUL \0 after eight bytes\"}";
  EXPECT_FALSE(shell::split_long_string(std::string_view(raw_nul, sizeof raw_nul - 1), 0, 256).has_value());
  EXPECT_FALSE(shell::split_long_string(R"({"a":"bad \x escape"})", 0, 256).has_value());
  // A raw line break in a string that stays in the head: not JSON, though the head would read.
  EXPECT_FALSE(shell::split_long_string("{\"p\":\"/tmp\na\",\"text\":\"the longest string\"}", 0, 256).has_value());
  EXPECT_FALSE(shell::split_long_string("{\"p\n\":1,\"text\":\"the longest string\"}", 0, 256).has_value());
  EXPECT_FALSE(shell::split_long_string("[[[\"deep\"]]]", 0, 2).has_value());
  // A repeated key, or one that may be: the last one counts, whichever string would be lifted.
  EXPECT_FALSE(shell::split_long_string(R"({"a":"the longest string","a":null})", 0, 256).has_value());
  EXPECT_FALSE(shell::split_long_string(R"({"x":{"a":"the longest string"},"x":5})", 0, 256).has_value());
  EXPECT_FALSE(shell::split_long_string(R"({"a":"the longest string","a":1})", 0, 256).has_value());
  EXPECT_TRUE(shell::split_long_string(R"([{"a":"the longest string"},{"a":1}])", 0, 256).has_value());
}

TEST(SplitForm, RefusesAFormThatDoesNotHoldTogether) {
  const std::string cases[] = {
      "[\"text\"]\n{\"text\":\"already here\"}\nraw",  // the place holds a value
      "[\"missing\"]\n{\"text\":null}\nraw",
      "[0]\n{\"text\":null}\nraw",                      // an index into an object
      "[-1]\n[null]\nraw",
      "[1]\n[null]\nraw",
      "[\"text\"]\n{\"text\":null}",                    // no second line break
      "[\"text\"]\n{\"text\":null\nraw",                // a head that is not JSON
      "{}\n{\"text\":null}\nraw",                       // steps that are not a list
      "[\"text\"]\n{\"text\":null}\n\xff",              // not UTF-8
      "[\"text\"]\n{\"text\":null}\n\xed\xa0\x80",      // an encoded surrogate
  };
  for (const std::string& form : cases) {
    SCOPED_TRACE(form);
    EXPECT_FALSE(shell::join_long_string(form, 256).has_value());
  }
  // The raw part is taken byte for byte, line breaks and NUL included; an empty one is the empty string.
  const char with_nul[] = "[\"t\"]\n{\"t\":null}\na\nb\0c\r\n";
  auto joined = shell::join_long_string(std::string(with_nul, sizeof with_nul - 1), 256);
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ((*joined)["t"].get<std::string>(), std::string("a\nb\0c\r\n", 7));
  joined = shell::join_long_string("[]\nnull\n", 256);
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(*joined, Json(""));
}

TEST(SplitForm, CarriesADocumentWhole) {
  std::string text;
  for (int i = 0; text.size() < (20u << 20); ++i) text += "Строка " + std::to_string(i) + " — \"кавычки\", \\ и \t😀\n";
  Json request = {{"cmd", "save_file"}, {"args", {{"path", "/tmp/x.md"}, {"text", text}, {"bom", false}}}};
  auto form = shell::split_long_string(request.dump(), 64 * 1024, 256);
  ASSERT_TRUE(form.has_value());
  EXPECT_EQ(form->size() - form->find("\n", form->find('\n') + 1) - 1, text.size());
  auto joined = shell::join_long_string(std::move(*form), 256);
  ASSERT_TRUE(joined.has_value());
  EXPECT_TRUE(*joined == request);
}

// The UTF-8 check of raw strings against the general parser's, on texts pieced together from valid and
// invalid sequences so that every kind meets every position in the eight-byte words it reads at a time.
TEST(ValidUtf8, AgreesWithTheGeneralParser) {
  const std::string pieces[] = {
      "a", "0123456", "щ", "Ж", "\xc2\x80", "\xdf\xbf", "€", "\xe0\xa0\x80", "\xef\xbf\xbf", "😀", "\xf4\x8f\xbf\xbf",
      "\xc0\x80", "\xc1\xbf", "\xe0\x80\x80", "\xed\xa0\x80", "\xf0\x80\x80\x80", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80",
      "\xff", "\x80", "\xbf", "\xc3", "\xe2\x82", "\xf0\x9f\x98",
  };
  constexpr std::size_t valid_pieces = 11;
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  int invalid = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    std::size_t count = 1 + next() % 24;
    bool with_invalid = next() % 2 == 0;
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t pick = next() % (with_invalid && i == count / 2 ? std::size(pieces) : valid_pieces);
      text += pieces[pick];
    }
    bool expected = !Json::parse("\"" + text + "\"", nullptr, false).is_discarded();
    invalid += expected ? 0 : 1;
    ASSERT_EQ(shell::valid_utf8(text), expected) << ::testing::PrintToString(text);
  }
  EXPECT_GT(invalid, 4000);  // the invalid pieces did come up
  EXPECT_TRUE(shell::valid_utf8(""));
}
