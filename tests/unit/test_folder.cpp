/*
 * Checks how a folder becomes a list of markdown entries: which names qualify, the key they sort
 * by, and the listing itself on real temporary directories. The two name rules and the sort are
 * tested first on plain strings and hand-made entries, then the blocking listing is run on disk,
 * where filter, order, path joining and the size cap act together. The listing answers either
 * entries or an error text, so the tests assert success before they read the result.
 */
#include "commands/folder.h"

#include <gtest/gtest.h>

#include "storage_support.h"

namespace {

using test::TempDir;

void touch(const TempDir& dir, const std::string& name) { test::spit(dir / name, "x"); }

// Keeps the order of the entries, so one comparison checks both which files were listed and how
// they were sorted.
std::vector<std::string> names(const std::vector<FolderEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST(FolderList, ListedNames) {
  struct Case {
    const char* name;
    bool listed;
  };
  // The last extension decides, compared without ASCII case, and a leading dot excludes the name:
  // "x.tar.md" passes, "a.md.bak" and ".md" do not.
  const Case cases[] = {
      {"a.md", true},       {"a.MD", true},         {"a.Markdown", true}, {"a.mdown", true},  {"a.mkdn", true},
      {"a.mkd", true},      {"a.mdx", true},        {"a.txt", false},     {"README", false},  {"a.md.bak", false},
      {".hidden.md", false}, {".md", false},        {"a.", false},        {"md", false},      {"x.tar.md", true},
      {"a.mD", true},       {"a.\xc3\x9c" "d", false},  // a non-ASCII letter is not lowered
  };
  for (const auto& c : cases) EXPECT_EQ(commands::is_listed_name(c.name), c.listed) << c.name;
}

TEST(FolderList, SortKeyIsTheFullUnicodeLowerCase) {
  struct Case {
    const char *name, *key;
  };
  // The key can be longer than the name: the two bytes of "İ" become three, "i" plus a two-byte
  // combining dot.
  const Case cases[] = {
      {"README.md", "readme.md"},
      {"Ärger.md", "ärger.md"},
      {"ЗАМЕТКИ.md", "заметки.md"},
      {"ΟΔΟΣ", "οδος"},                  // a final capital sigma lowers to the final form
      {"İ.md", "i\xcc\x87.md"},          // dotted capital I lowers to i and a combining dot
      {"Straße.md", "straße.md"},
      {"\xef\xbf\xbd.md", "\xef\xbf\xbd.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::folder_sort_key(c.name), c.key) << c.name;
}

TEST(FolderList, SortIsStableOnEqualKeysAndComparesBytes) {
  // "b.md", "B.md" and "b.md" share one key, so paths 1, 2 and 6 must keep their input order.
  // "a.mdx" precedes "ab.md" because '.' (0x2E) is below 'b'.
  std::vector<FolderEntry> entries = {{"b.md", "1"}, {"B.md", "2"}, {"a.md", "3"}, {"é.md", "4"},
                                      {"z.md", "5"}, {"b.md", "6"}, {"ab.md", "7"}, {"a.mdx", "8"}};
  commands::sort_folder_entries(entries);
  std::vector<std::string> paths;
  for (const auto& e : entries) paths.push_back(e.path);
  // "a.md" before "a.mdx" (shorter prefix first), "é" after every ASCII letter.
  EXPECT_EQ(paths, (std::vector<std::string>{"3", "8", "7", "1", "2", "6", "5", "4"}));
}

TEST(FolderList, ListsTheMarkdownFilesOfAFolder) {
  TempDir dir;
  for (const char* name : {"b.md", "A.markdown", "c.MD", "notes.txt", "README", ".hidden.md", "x.mdx"}) touch(dir, name);
  fs::create_directory(dir.path / "real.md");                        // a folder: not listed
  fs::create_directory_symlink(dir.path / "real.md", dir.path / "docs.md");  // a link to a folder: listed
  fs::create_symlink(dir.path / "gone", dir.path / "dangling.md");   // a dangling link: listed
  auto listed = commands::list_folder_blocking(dir.path.string());
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(names(*listed),
            (std::vector<std::string>{"A.markdown", "b.md", "c.MD", "dangling.md", "docs.md", "x.mdx"}));
  // The key is lower case, but the path keeps the capital "A" found on disk.
  EXPECT_EQ(listed->front().path, (dir.path / "A.markdown").string());
}

TEST(FolderList, PathsJoinTheFolderAsGiven) {
  TempDir dir;
  touch(dir, "n.md");
  struct Case {
    std::string folder, path;
  };
  // A slash is added where the folder lacks one, and nothing is normalised: "//." stays in the
  // path as "//./n.md".
  const Case cases[] = {
      {dir.path.string(), dir.path.string() + "/n.md"},
      {dir.path.string() + "/", dir.path.string() + "/n.md"},
      {dir.path.string() + "//.", dir.path.string() + "//./n.md"},
  };
  for (const auto& c : cases) {
    auto listed = commands::list_folder_blocking(c.folder);
    ASSERT_TRUE(listed) << c.folder;
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().path, c.path);
  }
  // A relative folder stays relative.
  auto cwd = fs::current_path();
  fs::current_path(dir.path.parent_path());
  auto listed = commands::list_folder_blocking(dir.path.filename().string());
  // Restored before the assertions, since a failing ASSERT returns at once and would leave later
  // tests in the wrong directory.
  fs::current_path(cwd);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().path, dir.path.filename().string() + "/n.md");
}

TEST(FolderList, NamesThatAreNotUtf8AreShownWithReplacementCharacters) {
  TempDir dir;
  touch(dir, "bad\xff.md");
  auto listed = commands::list_folder_blocking(dir.path.string());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  // The single byte 0xFF becomes the three bytes of U+FFFD, in the name and in the path alike.
  EXPECT_EQ(listed->front().name, "bad\xef\xbf\xbd.md");
  EXPECT_EQ(listed->front().path, dir.path.string() + "/bad\xef\xbf\xbd.md");
}

TEST(FolderList, KeepsTheFirstThousandInListOrder) {
  TempDir dir;
  // Created in reverse so the system's own order is unlikely to be the sorted one.
  for (int i = 1000; i >= 0; --i) touch(dir, "n" + std::to_string(10000 + i) + ".md");
  auto listed = commands::list_folder_blocking(dir.path.string());
  ASSERT_TRUE(listed);
  // 1001 files exist, n10000 to n11000. Dropping exactly n11000 shows that the cut comes after the
  // sort; five digits throughout make byte order equal numeric order.
  ASSERT_EQ(listed->size(), 1000u);
  EXPECT_EQ(listed->front().name, "n10000.md");
  EXPECT_EQ(listed->back().name, "n10999.md");
}

TEST(FolderList, AFolderThatCannotBeOpenedAnswersTheSystemsText) {
  TempDir dir;
  touch(dir, "file.md");
  struct Case {
    std::string folder, text;
  };
  // An empty folder string is an error too, not a way to name the current directory.
  const Case cases[] = {
      {(dir.path / "missing").string(), "No such file or directory (os error 2)"},
      {(dir.path / "file.md").string(), "Not a directory (os error 20)"},
      {"", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto listed = commands::list_folder_blocking(c.folder);
    ASSERT_FALSE(listed) << c.folder;
    EXPECT_EQ(listed.error(), c.text);
  }
  // A folder without files is a success with an empty list, distinct from the errors above.
  TempDir empty;
  auto none = commands::list_folder_blocking(empty.path.string());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
