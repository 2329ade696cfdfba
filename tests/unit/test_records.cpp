/*
 * Pins down the JSON text of the records exchanged with the page and stored on disk, in both
 * directions. The writing tests compare exact bytes, so key order, number notation and escapes are
 * all part of what is checked. Reading comes in two forms: from_json takes an already parsed value
 * and its error messages are compared word for word, while from_json_text takes raw text and is
 * mostly checked for accepting or refusing it. Round trips through both tie the writers to the
 * readers.
 */
#include "storage/records.h"

#include "commands/page_records.h"

#include <random>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include "json.h"


namespace {

// The reason of a failed read, or "ok".
template <class T>
std::string reason(const Result<T, std::string>& r) {
  // Gives success and failure one string type, so a table can list "ok" beside the expected
  // messages.
  return r ? "ok" : r.error();
}

// Holds what is easy to lose on a round trip: text outside ASCII, a control character, quotes, a
// backslash and a DEL, with CRLF, the mark and both optional fields set.
Draft sample_draft() {
  return {"/home/u/заметки.md", "# Заголовок\n\tтаб \x1b конец \"q\" \\ /\x7f\n", Eol::crlf, true,
          "00ab9b467538b8f0", 1700000000};
}

}  // namespace

TEST(RecordsWrite, StringEscapes) {
  // The two writers are held to the same expectations, so either can stand in for the other.
  for (auto append : {records::append_string, records::append_string_portable}) {
    // The starting "x" must survive: the writers append to the string and do not replace it.
    std::string out = "x";
    append(out, "Жж\t\x1b\"\\/\x7f\b\f\n\r\x01\x1f");
    EXPECT_EQ(out, "x\"Жж\\t\\u001b\\\"\\\\/\x7f\\b\\f\\n\\r\\u0001\\u001f\"");
  }
}

// The writer scans a word at a time; the parser's own writer applies the same escapes, so random texts
// with escapes at every offset must come out byte for byte the same.
TEST(RecordsWrite, StringEscapesMatchAReferenceWriter) {
  // The fixed seed gives the same texts on each run, so the round number printed on failure is
  // enough to find the failing text again.
  std::mt19937 random(7);
  // The pieces are one to four bytes long, apart from the run of 29. As 29 is 5 more than a
  // multiple of 8, that run also shifts whatever follows it to another offset within a word.
  const std::string pieces[] = {"a", "Ж", "\n", "\"", "\\", "\x1b", "\x7f", "€", " ", "\t", "\xF0\x9F\x98\x80",
                                "\x01", "\r", "\b", "\f", "\x1f", std::string(29, 'z')};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    // Now and then long enough to cross the writer's 16 KiB blocks.
    int pieces_in_text = round % 100 == 0 ? 20000 : static_cast<int>(random() % 80);
    for (int n = pieces_in_text; n > 0; --n) text += pieces[random() % std::size(pieces)];
    const std::string expected = Json(text).dump();
    for (auto append : {records::append_string, records::append_string_portable}) {
      std::string out;
      append(out, text);
      ASSERT_EQ(out, expected) << round;
    }
  }
}

TEST(RecordsWrite, Numbers) {
  // The shortest digits that read back as the same double are expected: 0.35 stays 0.35, while 0.1
  // + 0.2 is a different double from 0.3 and needs all 17 digits.
  EXPECT_EQ(records::format_double(0.5), "0.5");
  EXPECT_EQ(records::format_double(0.35), "0.35");
  EXPECT_EQ(records::format_double(0.2), "0.2");
  EXPECT_EQ(records::format_double(0.1 + 0.2), "0.30000000000000004");
  // Whole numbers keep a ".0", so the text still reads as a floating point number and not as an
  // integer.
  EXPECT_EQ(records::format_double(15.0), "15.0");
  // Plain notation with the shortest digits: 1e23 is not the exact value 99999999999999991611392.
  EXPECT_EQ(records::format_double(1e23), "100000000000000000000000.0");
  EXPECT_EQ(records::format_double(123.456), "123.456");
  EXPECT_EQ(records::format_double(-1.5e-3), "-0.0015");
  // Negative zero keeps its sign, although it compares equal to 0.0.
  EXPECT_EQ(records::format_double(-0.0), "-0.0");
  Settings s;
  // JSON has no notation for NaN, so the field is written as null. Reading that null back as a
  // number is a separate matter, not checked here.
  s.split = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(s.to_json().find("\"split\":null,"), std::string::npos);
}

TEST(RecordsWrite, CompactForms) {
  // Keys come in a fixed order with no spaces between them. Page and reader could live with
  // another order, but this comparison could not.
  EXPECT_EQ(sample_draft().to_json(),
            "{\"path\":\"/home/u/заметки.md\",\"text\":\"# Заголовок\\n\\tтаб \\u001b конец \\\"q\\\" \\\\ /\x7f\\n\","
            "\"eol\":\"crlf\",\"bom\":true,\"diskHash\":\"00ab9b467538b8f0\",\"savedAt\":1700000000}");
  // Absent optional fields are written as null, not left out, so a draft has the same six keys in
  // every case.
  EXPECT_EQ((Draft{std::nullopt, "", Eol::lf, false, std::nullopt, 0}).to_json(),
            "{\"path\":null,\"text\":\"\",\"eol\":\"lf\",\"bom\":false,\"diskHash\":null,\"savedAt\":0}");
  EXPECT_EQ(Settings().to_json(),
            "{\"theme\":\"auto\",\"mode\":\"split\",\"sidebar\":true,\"sidebarTab\":\"outline\",\"split\":0.5,"
            "\"fontSize\":15,\"remoteImages\":true,\"syncScroll\":true,\"recent\":[]}");
  EXPECT_EQ((OpenResult{"/d/a.md", "a.md", "/d", "x\n", Eol::lf, true, false, "af63dc4c8601ec8c"}).to_json(),
            "{\"path\":\"/d/a.md\",\"name\":\"a.md\",\"dir\":\"/d\",\"text\":\"x\\n\",\"eol\":\"lf\",\"mixed\":true,"
            "\"bom\":false,\"hash\":\"af63dc4c8601ec8c\"}");
  EXPECT_EQ((SaveResult{"/d/a.md", "a.md", "/d", "af63dc4c8601ec8c"}).to_json(),
            "{\"path\":\"/d/a.md\",\"name\":\"a.md\",\"dir\":\"/d\",\"hash\":\"af63dc4c8601ec8c\"}");
  EXPECT_EQ(FolderEntry::list_to_json({{"a.md", "/d/a.md"}, {"b.md", "/d/b.md"}}),
            "[{\"name\":\"a.md\",\"path\":\"/d/a.md\"},{\"name\":\"b.md\",\"path\":\"/d/b.md\"}]");
  // An empty list must still be a valid array.
  EXPECT_EQ(FolderEntry::list_to_json({}), "[]");
  Draft untitled{std::nullopt, "t", Eol::lf, false, std::nullopt, 5};
  OfferedDraft offered{"5-0", untitled, true};
  // The draft is nested as an object, not as a string of escaped JSON; building the expected text
  // from its own to_json shows that both use the same form.
  EXPECT_EQ(offered.to_json(), "{\"id\":\"5-0\",\"draft\":" + untitled.to_json() + ",\"diskChanged\":true}");
  EXPECT_EQ((StartupResult{Settings(), {}, "linux"}).to_json(),
            "{\"settings\":" + Settings().to_json() + ",\"recovery\":[],\"platform\":\"linux\"}");
  // Two entries are needed to see the comma between elements; the empty list above cannot show it.
  EXPECT_EQ((StartupResult{Settings(), {offered, offered}, "linux"}).to_json(),
            "{\"settings\":" + Settings().to_json() + ",\"recovery\":[" + offered.to_json() + "," +
                offered.to_json() + "],\"platform\":\"linux\"}");
}

TEST(RecordsWrite, IndentedSettings) {
  // Two spaces per level and one space after each colon. An empty list stays "[]" on its line,
  // while a filled one puts each entry on a line of its own, one level deeper.
  EXPECT_EQ(Settings().to_json_indented(),
            "{\n  \"theme\": \"auto\",\n  \"mode\": \"split\",\n  \"sidebar\": true,\n  \"sidebarTab\": \"outline\",\n"
            "  \"split\": 0.5,\n  \"fontSize\": 15,\n  \"remoteImages\": true,\n  \"syncScroll\": true,\n"
            "  \"recent\": []\n}");
  Settings s;
  s.theme = "dark";
  s.split = 0.35;
  s.recent = {"/a.md", "/б.md"};
  EXPECT_EQ(s.to_json_indented(),
            "{\n  \"theme\": \"dark\",\n  \"mode\": \"split\",\n  \"sidebar\": true,\n  \"sidebarTab\": \"outline\",\n"
            "  \"split\": 0.35,\n  \"fontSize\": 15,\n  \"remoteImages\": true,\n  \"syncScroll\": true,\n"
            "  \"recent\": [\n    \"/a.md\",\n    \"/б.md\"\n  ]\n}");
}

TEST(RecordsRead, DraftValueForm) {
  // path and diskHash may be missing or null; text, eol, bom and savedAt must be there. Unknown
  // keys are passed over. A draft may also be an array of its fields in order, and then all six
  // are needed: five or seven elements are refused, with different messages. savedAt takes
  // integers from 0 to 18446744073709551615, the largest 64-bit value; a number written with a
  // fraction or exponent is refused even when it is whole, as 1e20 is.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"path":null,"text":"t","eol":"lf","bom":false,"savedAt":0})", "ok"},
      {R"({"text":"t","eol":"lf","bom":false})", "missing field `savedAt`"},
      {R"({})", "missing field `text`"},
      {R"({"text":"t","bom":false,"savedAt":1})", "missing field `eol`"},
      {R"({"path":5,"text":"t","eol":"lf","bom":false,"savedAt":0})", "invalid type: integer `5`, expected a string"},
      {R"({"text":"t","eol":"lf","bom":false,"savedAt":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"text":"t","eol":"lf","bom":false,"savedAt":1.5})", "invalid type: floating point `1.5`, expected u64"},
      // A fraction or exponent is described in plain notation, never with an exponent.
      {R"({"text":"t","eol":"lf","bom":false,"savedAt":1e20})",
       "invalid type: floating point `100000000000000000000.0`, expected u64"},
      {R"({"text":"t","eol":"lf","bom":false,"savedAt":17e29})",
       "invalid type: floating point `1700000000000000000000000000000.0`, expected u64"},
      {R"({"text":"t","eol":"lf","bom":false,"savedAt":1e-7})", "invalid type: floating point `0.0000001`, expected u64"},
      {R"({"text":"t","eol":"lf","bom":false,"savedAt":-0.0})", "invalid type: floating point `-0.0`, expected u64"},
      {R"({"text":"t","eol":"lf","bom":false,"savedAt":18446744073709551615})", "ok"},
      {R"({"text":"t","eol":"lf","bom":"no","savedAt":0})", "invalid type: string \"no\", expected a boolean"},
      {R"({"text":"t","eol":"LF","bom":false,"savedAt":0})", "unknown variant `LF`, expected `lf` or `crlf`"},
      {R"({"text":"t","eol":{"crlf":null},"bom":false,"savedAt":0,"extra":[1,{"a":2}]})", "ok"},
      {R"({"text":"t","eol":"lf","bom":false,"savedAt":0,"diskHash":7})",
       "invalid type: integer `7`, expected a string"},
      // Entries are examined in key order: "bom" before "text".
      {R"({"text":1,"bom":"x"})", "invalid type: string \"x\", expected a boolean"},
      {R"([null,"t","lf",false,null,0])", "ok"},
      {R"([null,"t","lf",false,null])", "invalid length 5, expected struct Draft with 6 elements"},
      {R"([null,"t","lf",false,null,0,0])", "invalid length 7, expected fewer elements in array"},
      {R"([null,"t",true])", "invalid type: boolean `true`, expected string or map"},
      {R"("a\"b\n")", "invalid type: string \"a\\\"b\\n\", expected struct Draft"},
      {R"(null)", "invalid type: null, expected struct Draft"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(reason(Draft::from_json(Json::parse(text))), expected) << text;

  // A null path and a left-out diskHash must both end up as an empty optional.
  auto untitled = Draft::from_json(Json::parse(R"({"path":null,"text":"t","eol":"lf","bom":false,"savedAt":0})"));
  ASSERT_TRUE(untitled);
  EXPECT_EQ(untitled->path, std::nullopt);
  EXPECT_EQ(untitled->diskHash, std::nullopt);
  Draft full = sample_draft();
  EXPECT_EQ(*Draft::from_json(Json::parse(full.to_json())), full);
  auto array = Draft::from_json(Json::parse(
      R"(["/home/u/заметки.md","# Заголовок\n\tтаб \u001b конец \"q\" \\ /)" "\x7f" R"(\n","crlf",true,"00ab9b467538b8f0",1700000000])"));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(*array, full);
}

TEST(RecordsRead, SettingsValueForm) {
  // Unlike a draft, settings have no required fields, but a field that is present must have the
  // right type: null does not stand for the default. fontSize must fit 32 bits, so 4294967295 is
  // read and 4294967296 is refused. Keys are case-sensitive, which makes "Theme" an unknown key
  // whose number does no harm. The array form may be shorter than the nine fields, never longer.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"fontSize":15.0})", "invalid type: floating point `15.0`, expected u32"},
      {R"({"fontSize":1.5e1})", "invalid type: floating point `15.0`, expected u32"},
      {R"({"fontSize":1e16})", "invalid type: floating point `10000000000000000.0`, expected u32"},
      {R"({"fontSize":2.5e-5})", "invalid type: floating point `0.000025`, expected u32"},
      {R"({"fontSize":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"fontSize":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"fontSize":4294967295})", "ok"},
      {R"({"split":"0.5"})", "invalid type: string \"0.5\", expected f64"},
      {R"({"theme":null})", "invalid type: null, expected a string"},
      {R"({"sidebar":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"recent":"x"})", "invalid type: string \"x\", expected a sequence"},
      {R"({"recent":["/a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"unknown":[1,2,{"x":null}],"Theme":5})", "ok"},
      {R"(["dark","edit",false,"files",0.3,12,false,false,[],1])",
       "invalid length 10, expected fewer elements in array"},
      {R"(true)", "invalid type: boolean `true`, expected struct Settings"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(reason(Settings::from_json(Json::parse(text))), expected) << text;
  }
  // An empty object or array gives the defaults, and a short array fills only the leading fields.
  // A settings file that lacks some of the fields therefore stays readable.
  EXPECT_EQ(*Settings::from_json(Json::parse("{}")), Settings());
  EXPECT_EQ(*Settings::from_json(Json::parse("[]")), Settings());
  Settings dark;
  dark.theme = "dark";
  EXPECT_EQ(*Settings::from_json(Json::parse(R"(["dark"])")), dark);
  EXPECT_EQ(Settings::from_json(Json::parse(R"({"fontSize":100})"))->fontSize, 100u);  // not normalised here
  // An integer is accepted where a floating point number is expected; the reverse, 15.0 for
  // fontSize, is refused above.
  EXPECT_EQ(Settings::from_json(Json::parse(R"({"split":1})"))->split, 1.0);
  // Every field is set to something other than its default. A field the writer or reader dropped
  // would come back as the default and break the comparison.
  Settings full;
  full.theme = "light";
  full.mode = "preview";
  full.sidebar = false;
  full.sidebarTab = "files";
  full.split = 0.35;
  full.fontSize = 20;
  full.remoteImages = false;
  full.syncScroll = false;
  full.recent = {"/a.md", "/б.md"};
  EXPECT_EQ(*Settings::from_json(Json::parse(full.to_json())), full);
  EXPECT_EQ(*Settings::from_json(Json::parse(full.to_json_indented())), full);
}

// A line ending is either a plain string or an object with exactly one key whose value is null.
// Names are matched by case, so "CRLF" is unknown.
TEST(RecordsRead, EolForms) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("lf")", "ok"},
      {R"("crlf")", "ok"},
      {R"({"lf":null})", "ok"},
      {R"("CRLF")", "unknown variant `CRLF`, expected `lf` or `crlf`"},
      {R"({"cr":null})", "unknown variant `cr`, expected `lf` or `crlf`"},
      {R"({"lf":0})", "invalid type: integer `0`, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"lf":null,"crlf":null})", "invalid value: map, expected map with a single key"},
      {R"(true)", "invalid type: boolean `true`, expected string or map"},
      {R"(["lf"])", "invalid type: sequence, expected string or map"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(reason(records::eol_from_json(Json::parse(text))), expected) << text;
    // The raw text reader has to accept and refuse the same inputs as the value reader; its
    // wording is not compared.
    EXPECT_EQ(records::eol_from_json_text(text).ok(), expected == "ok") << text;
  }
  EXPECT_EQ(*records::eol_from_json(Json::parse(R"("crlf")")), Eol::crlf);
  EXPECT_EQ(*records::eol_from_json(Json::parse(R"({"crlf":null})")), Eol::crlf);
  // The same key twice is refused in raw text, even though only one distinct name occurs.
  EXPECT_FALSE(records::eol_from_json_text(R"({"lf":null,"lf":null})"));
}

TEST(RecordsRead, RenderRequest) {
  // Parses first, so these cases cover the value form only.
  auto read = [](const char* text) { return RenderRequest::from_json(Json::parse(text)); };
  EXPECT_EQ(*read(R"({"text":"# x","remoteImages":true})"), (RenderRequest{"# x", std::nullopt, true}));
  // A null dir reads like a missing one, but the empty string on the next line stays a value of
  // its own and must not be turned into "no folder".
  EXPECT_EQ(*read(R"({"text":"# x","dir":null,"remoteImages":false})"), (RenderRequest{"# x", std::nullopt, false}));
  EXPECT_EQ(*read(R"({"text":"# x","dir":"","remoteImages":false})"), (RenderRequest{"# x", "", false}));
  EXPECT_EQ(*read(R"(["t","/d",true])"), (RenderRequest{"t", "/d", true}));
  EXPECT_EQ(reason(read(R"({"remoteImages":true})")), "missing field `text`");
  EXPECT_EQ(reason(read(R"({"text":""})")), "missing field `remoteImages`");
  // In array form dir cannot be left out: its place has to be filled with null for remoteImages to
  // be the third element.
  EXPECT_EQ(reason(read(R"(["t",null])")), "invalid length 2, expected struct RenderRequest with 3 elements");
  EXPECT_EQ(reason(read(R"(["t",null,true,1])")), "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(reason(read(R"(12)")), "invalid type: integer `12`, expected struct RenderRequest");
}

TEST(RecordsRead, TextForm) {
  const std::string draft = R"({"path":null,"text":"t","eol":"lf","bom":false,"diskHash":null,"savedAt":3})";
  // The object around the brackets is itself one level. With 126 arrays inside it the depth is
  // 127, which is still read; with 127 arrays it is 128, which is refused.
  const std::string nested_126 = std::string(126, '[') + std::string(126, ']');
  const std::string nested_127 = std::string(127, '[') + std::string(127, ']');
  // What only raw text can show: white space around the record is allowed, but trailing
  // characters, a leading byte order mark, a cut-off end and a lone surrogate escape are not. A
  // repeated known key is refused, while unknown keys may repeat at any depth tried here. The
  // nesting limit applies inside ignored values too.
  const std::vector<std::pair<std::string, bool>> drafts = {
      {draft, true},
      {"\n\n \t\r\n" + draft + "\n\n", true},
      {draft + "x", false},
      {draft + "}", false},
      {"\xEF\xBB\xBF" + draft, false},
      {draft.substr(0, draft.size() - 1), false},
      {"", false},
      {"null", false},
      {R"({"text":"a","text":"b","eol":"lf","bom":false,"savedAt":3})", false},
      {R"({"x":1,"x":2,"text":"a","eol":"lf","bom":false,"savedAt":3})", true},   // unknown keys may repeat
      {R"({"text":"a","eol":{"lf":null,"lf":null},"bom":false,"savedAt":3})", false},
      {R"({"text":"a","eol":"lf","bom":false,"savedAt":3,"x":{"y":1,"y":2}})", true},
      {R"({"text":"a","eol":"lf","bom":false})", false},
      {R"([null,"a","lf",false,null,3])", true},
      {R"([null,"a","lf",false,null,3,4])", false},
      {R"([null,"a",{"crlf":null,"crlf":null},false,null,3])", false},
      {R"({"text":"a","eol":"lf","bom":false,"savedAt":3,"deep":)" + nested_126 + "}", true},  // level 127
      {R"({"text":"a","eol":"lf","bom":false,"savedAt":3,"deep":)" + nested_127 + "}", false},
      {R"({"text":"a\ud800","eol":"lf","bom":false,"savedAt":3})", false},
  };
  for (const auto& [text, readable] : drafts) EXPECT_EQ(Draft::from_json_text(text).ok(), readable) << text;
  // The writer's output must be accepted by this stricter reader as well, or a stored draft could
  // not be restored.
  EXPECT_EQ(Draft::from_json_text(sample_draft().to_json()).value(), sample_draft());

  EXPECT_TRUE(Settings::from_json_text(R"({"theme":"dark","theme2":1,"theme2":2})"));
  EXPECT_FALSE(Settings::from_json_text(R"({"theme":"dark","theme":"light"})"));
  // Repeating a known key is refused even when both values are equal.
  EXPECT_FALSE(Settings::from_json_text(R"({"recent":[],"recent":[]})"));
  // A reader that called itself for each bracket without a limit could run out of stack on this
  // input.
  EXPECT_FALSE(Settings::from_json_text(std::string(200000, '[')));  // refused, not a crash
}
