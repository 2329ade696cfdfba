/*
 * Checks how a settings record is brought into range, how its recent list is ordered, and how it
 * passes through a JSON file. The record tests change one Settings and compare the normalised
 * copy, while the file tests write text into a temporary folder and load it back. Loading
 * separates two cases: malformed or wrongly typed input gives the complete defaults, while
 * well-formed values out of range are corrected one by one.
 */
#include "storage/settings.h"

#include <cmath>
#include <limits>

#include "storage_support.h"

using test::TempDir;

namespace {

// Numbered from 0, so a shorter list is always the beginning of a longer one: paths(12) is what
// remains of paths(14) after a cut to twelve.
std::vector<std::string> paths(int n, const std::string& prefix = "/p") {
  std::vector<std::string> list;
  for (int i = 0; i < n; ++i) list.push_back(prefix + std::to_string(i) + ".md");
  return list;
}

}  // namespace

// Unknown names fall back to the default, and case matters, so "Dark" becomes "auto". Numbers move
// to the nearest limit instead: font size 0 becomes 11.
TEST(SettingsRecord, Normalized) {
  Settings s;
  s.theme = "Dark";
  s.mode = "";
  s.sidebarTab = "tree";
  s.fontSize = 0;
  s.recent = {"/a.md", "", "/b.md", "/a.md"};
  Settings n = s.normalized();
  EXPECT_EQ(n.theme, "auto");
  EXPECT_EQ(n.mode, "split");
  EXPECT_EQ(n.sidebarTab, "outline");
  EXPECT_EQ(n.fontSize, 11u);
  EXPECT_EQ(n.recent, (std::vector<std::string>{"/a.md", "/b.md"}));

  const double inf = std::numeric_limits<double>::infinity();
  // Infinities go to the default 0.5, not to the nearer limit, and so does NaN, which compares
  // false with both limits.
  const std::vector<std::pair<double, double>> splits = {
      {0.1, 0.2}, {0.95, 0.8}, {0.35, 0.35}, {0.2, 0.2}, {0.8, 0.8}, {-0.0, 0.2},
      {std::nan(""), 0.5}, {inf, 0.5}, {-inf, 0.5}};
  for (auto [in, out] : splits) {
    s.split = in;
    EXPECT_EQ(s.normalized().split, out) << in;
  }
  for (auto [in, out] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{10, 11}, {11, 11}, {26, 26}, {27, 26},
                                                                             {4294967295u, 26}}) {
    s.fontSize = in;
    EXPECT_EQ(s.normalized().fontSize, out) << in;
  }
  s.recent = paths(14);
  EXPECT_EQ(s.normalized().recent, paths(12));
  // Repeats are dropped before the list is cut, so later distinct entries move up.
  s.recent = {"/x", "/x", "/x"};
  // Fifteen entries, thirteen of them distinct: the result is /x and /p0 to /p10. Cutting first
  // would leave only /x and /p0 to /p8.
  for (const std::string& p : paths(12)) s.recent.push_back(p);
  std::vector<std::string> expected = {"/x"};
  for (const std::string& p : paths(11)) expected.push_back(p);
  EXPECT_EQ(s.normalized().recent, expected);
  for (const char* theme : {"light", "auto", "dark"}) {
    s.theme = theme;
    EXPECT_EQ(s.normalized().theme, theme);
  }
}

// A known path moves to the front without leaving a second copy. A new one on a full list pushes
// out the last entry, here /p11.md.
TEST(SettingsRecord, TouchRecent) {
  Settings s;
  s.recent = {"/a", "/b", "/c", "/d"};
  s.touch_recent("/c");
  EXPECT_EQ(s.recent, (std::vector<std::string>{"/c", "/a", "/b", "/d"}));
  s.recent = paths(12);
  s.touch_recent("/new");
  ASSERT_EQ(s.recent.size(), 12u);
  EXPECT_EQ(s.recent.front(), "/new");
  EXPECT_EQ(s.recent.back(), "/p10.md");
}

// One bad field discards the valid ones too: a theme of "dark" beside a sidebar of "yes" still
// loads as the defaults. The long run of brackets tests very deep nesting.
TEST(SettingsFile, LoadGivesDefaultsForAnyDamage) {
  TempDir dir;
  const std::vector<std::string> damaged = {
      "", "null", "{} x", "\xEF\xBB\xBF{}", R"({"fontSize":-1})", R"({"fontSize":12.5})", R"({"theme":null})",
      R"({"theme":"dark","sidebar":"yes"})", R"({"theme":"dark","theme":"light"})", R"({"theme":"dark")",
      std::string(100000, '['), R"({"recent":[1]})", "[1,2]", "\"auto\""};
  for (const std::string& text : damaged) {
    test::spit(dir / "settings.json", text);
    EXPECT_EQ(settings::load(dir / "settings.json"), Settings()) << text;
  }
  EXPECT_EQ(settings::load(dir / "missing.json"), Settings());
  EXPECT_EQ(settings::load(dir.path), Settings());  // a folder
}

TEST(SettingsFile, LoadNormalises) {
  TempDir dir;
  auto load = [&](const std::string& text) {
    test::spit(dir / "settings.json", text);
    return settings::load(dir / "settings.json");
  };
  Settings dark;
  dark.theme = "dark";
  EXPECT_EQ(load(R"({"theme": "dark"})"), dark);
  EXPECT_EQ(load(R"({"fontSize": 40})").fontSize, 26u);
  EXPECT_EQ(load(R"({"split": 0.1})").split, 0.2);
  EXPECT_EQ(load(R"({"split": 0.95})").split, 0.8);
  EXPECT_EQ(load(R"({"split": 0.35})").split, 0.35);
  EXPECT_EQ(load(R"({"recent": ["/a.md", "", "/b.md", "/a.md"]})").recent,
            (std::vector<std::string>{"/a.md", "/b.md"}));
  std::string many = R"({"recent": [)";
  for (int i = 0; i < 14; ++i) many += (i ? "," : "") + std::string("\"/p") + std::to_string(i) + ".md\"";
  EXPECT_EQ(load(many + "]}").recent, paths(12));
  EXPECT_EQ(load(" \n" + dark.to_json_indented() + "\n\t").theme, "dark");
}

TEST(SettingsFile, SaveWritesTheIndentedForm) {
  TempDir dir;
  fs::path file = dir / "config/app/settings.json";  // the folders do not exist yet
  ASSERT_TRUE(settings::save(file, Settings()));
  std::string text = test::slurp(file);
  EXPECT_EQ(text, Settings().to_json_indented());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10);  // eleven lines
  EXPECT_EQ(text.back(), '}');

  Settings s;
  s.theme = "light";
  s.fontSize = 22;
  // Non-ASCII letters and quotes must survive the escaping in both directions.
  s.recent = {"/home/u/Документы/план.md", "/tmp/\"q\".md"};
  ASSERT_TRUE(settings::save(file, s));
  EXPECT_EQ(settings::load(file), s);
  // Saving twice must leave no other file beside the settings.
  EXPECT_EQ(test::names(dir / "config/app"), std::vector<std::string>{"settings.json"});

  // A plain file stands where the settings folder would have to be, so creating the folder fails
  // and the system's error must reach the caller.
  test::spit(dir / "plain", "");
  auto failed = settings::save(dir / "plain/settings.json", s);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "File exists (os error 17)");
}
