/*
 * These tests check how the JSON arguments of a command become typed values, and the exact error
 * text when they do not. The readers take the command's name, the whole argument object and a key,
 * while those for records have command and key built in. A failure is worded in two layers: a
 * reason, such as a missing key or a wrong type, wrapped in a sentence that names key and command.
 */
#include "commands/args.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include "json.h"


namespace {

// Reduces a result to one text, so that an unexpected success shows up as "ok" in the failure
// message instead of reading an error that is not there.
template <class T>
std::string error_of(const commands::ArgResult<T>& r) {
  return r ? "ok" : r.error();
}

}  // namespace

// The last two functions give only the reason; invalid_args puts the frame around it, as the
// longer texts in the tests below show.
TEST(CommandArgs, Texts) {
  EXPECT_EQ(commands::invalid_args("set_dirty", "dirty", "why"), "invalid args `dirty` for command `set_dirty`: why");
  EXPECT_EQ(commands::missing_key_reason("update_draft", "draft"), "command update_draft missing required key draft");
  EXPECT_EQ(commands::bytes_payload_reason("render", "req"),
            "command render expected a value for key req but the IPC call used a bytes payload");
}

TEST(CommandArgs, SimpleValues) {
  // One object with a value of each kind, so the same key can be read properly by one reader and
  // refused by another.
  const Json args = Json::parse(R"({"path":"/a.md","dirty":"true","bom":false,"n":null,"dir":5,"empty":""})");
  EXPECT_EQ(*commands::read_string_arg("open_file", args, "path"), "/a.md");
  EXPECT_EQ(error_of(commands::read_string_arg("open_file", args, "n")),
            "invalid args `n` for command `open_file`: invalid type: null, expected a string");
  EXPECT_EQ(error_of(commands::read_string_arg("open_file", args, "text")),
            "invalid args `text` for command `open_file`: command open_file missing required key text");
  // Arguments that are an array have no keys, so this is reported as a missing key and not as a
  // wrong type.
  EXPECT_EQ(error_of(commands::read_string_arg("open_file", Json::parse("[\"/a.md\"]"), "path")),
            "invalid args `path` for command `open_file`: command open_file missing required key path");
  EXPECT_EQ(*commands::read_bool_arg("save_file", args, "bom"), false);
  // The text "true" is not converted to a boolean; the types must match exactly.
  EXPECT_EQ(error_of(commands::read_bool_arg("set_dirty", args, "dirty")),
            "invalid args `dirty` for command `set_dirty`: invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(error_of(commands::read_bool_arg("set_dirty", Json::parse("{}"), "dirty")),
            "invalid args `dirty` for command `set_dirty`: command set_dirty missing required key dirty");
  EXPECT_EQ(*commands::read_eol_arg("save_file", Json::parse(R"({"eol":"crlf"})"), "eol"), Eol::crlf);
  EXPECT_EQ(error_of(commands::read_eol_arg("save_file", Json::parse(R"({"eol":"cr"})"), "eol")),
            "invalid args `eol` for command `save_file`: unknown variant `cr`, expected `lf` or `crlf`");
}

// A missing key, a null and arguments that are no object all mean "not given". An empty string is
// a given value and stays one, and a value of another type is still an error. The star opens the
// outer result, so the comparison is with the optional inside it.
TEST(CommandArgs, OptionalString) {
  using commands::read_optional_string_arg;
  EXPECT_EQ(*read_optional_string_arg("open_dialog", Json::parse("{}"), "dir"), std::nullopt);
  EXPECT_EQ(*read_optional_string_arg("open_dialog", Json::parse(R"({"dir":null})"), "dir"), std::nullopt);
  EXPECT_EQ(*read_optional_string_arg("open_dialog", Json::parse("[1]"), "dir"), std::nullopt);
  EXPECT_EQ(*read_optional_string_arg("open_dialog", Json::parse(R"({"dir":""})"), "dir"), "");
  EXPECT_EQ(*read_optional_string_arg("open_dialog", Json::parse(R"({"dir":"/d"})"), "dir"), "/d");
  EXPECT_EQ(error_of(read_optional_string_arg("export_html", Json::parse(R"({"dir":5})"), "dir")),
            "invalid args `dir` for command `export_html`: invalid type: integer `5`, expected a string");
}

TEST(CommandArgs, Records) {
  auto draft = commands::read_draft_arg(
      Json::parse(R"({"draft":{"path":null,"text":"t","eol":"lf","bom":false,"diskHash":null,"savedAt":0}})"));
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->text, "t");
  // Path and disk hash are left out here as well, but the error names only `savedAt`.
  EXPECT_EQ(error_of(commands::read_draft_arg(Json::parse(R"({"draft":{"text":"t","eol":"lf","bom":false}})"))),
            "invalid args `draft` for command `update_draft`: missing field `savedAt`");
  EXPECT_EQ(error_of(commands::read_draft_arg(Json::parse("{}"))),
            "invalid args `draft` for command `update_draft`: command update_draft missing required key draft");

  Settings dark;
  dark.theme = "dark";
  // Fields that are left out take their defaults, so the result equals default settings with only
  // the theme changed.
  EXPECT_EQ(*commands::read_settings_arg(Json::parse(R"({"settings":{"theme":"dark"}})")), dark);
  // A null is not the same as a missing field: it is refused instead of giving the default.
  EXPECT_EQ(error_of(commands::read_settings_arg(Json::parse(R"({"settings":{"theme":null}})"))),
            "invalid args `settings` for command `save_settings`: invalid type: null, expected a string");

  EXPECT_EQ(*commands::read_request_arg(Json::parse(R"({"req":{"text":"# a","dir":"","remoteImages":true}})")),
            (RenderRequest{"# a", "", true}));
  // A plain string where a record belongs is refused as a whole, with the record's name in the
  // reason.
  EXPECT_EQ(error_of(commands::read_request_arg(Json::parse(R"({"req":"# a"})"))),
            "invalid args `req` for command `render`: invalid type: string \"# a\", expected struct RenderRequest");
}
