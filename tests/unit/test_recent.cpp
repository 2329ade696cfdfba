/*
 * Checks the test whether a draft's file still holds what the draft was based on, and the
 * recent-files list kept inside a settings file. Each test works in its own temporary folder and
 * hands the settings path to the functions, so runs share no files. The list tests write through
 * remember and forget, then load the file again to see the stored result. The last one lets
 * several threads write the same file at once and judges what is left when they have all ended.
 */
#include "commands/recent.h"

#include <gtest/gtest.h>

#include <thread>

#include "storage/doc.h"
#include "storage/settings.h"
#include "storage_support.h"

namespace {

using test::TempDir;
using test::spit;

TEST(MarkDiskChanged, ComparesTheFileWithTheDraftsFingerprint) {
  TempDir dir;
  const std::string text = "one\ntwo\n";
  const std::string hash = doc::text_hash(text);
  const auto same_lf = dir.path / "lf.md", same_crlf = dir.path / "crlf.md", edited = dir.path / "edited.md",
             large = dir.path / "large.md", folder = dir.path / "folder.md";
  spit(same_lf, text);
  spit(same_crlf, "\xef\xbb\xbfone\r\ntwo\r\n");  // the same text with other line endings and a mark
  spit(edited, "one\ntwo\nthree\n");
  fs::create_directory(folder);
  spit(large, "");
  // Growing an empty file gives a size one byte over the limit without building that much text in
  // memory.
  fs::resize_file(large, doc::max_size + 1);

  struct Case {
    const char* what;
    std::optional<std::string> path, diskHash;
    bool changed;
  };
  // Without a path there is nothing to compare, so the answer is false with or without a
  // fingerprint. With a path, the answer is false only when the file can be read and its text
  // hashes to the fingerprint; a missing fingerprint counts as changed.
  const Case cases[] = {
      {"untitled", std::nullopt, hash, false},
      {"untitled without fingerprint", std::nullopt, std::nullopt, false},
      {"no fingerprint", same_lf.string(), std::nullopt, true},
      {"unchanged", same_lf.string(), hash, false},
      {"unchanged, other line endings", same_crlf.string(), hash, false},
      {"edited", edited.string(), hash, true},
      {"deleted", (dir.path / "gone.md").string(), hash, true},
      {"too large", large.string(), hash, true},
      {"a folder now", folder.string(), hash, true},
  };
  for (const auto& c : cases) {
    // The draft's own text differs from every file here, yet the unchanged files must still give
    // false: the fingerprint is what counts, not the draft's text.
    Draft draft{c.path, "draft text", Eol::lf, false, c.diskHash, 42};
    OfferedDraft offered = commands::mark_disk_changed("42-0", draft);
    EXPECT_EQ(offered.diskChanged, c.changed) << c.what;
    EXPECT_EQ(offered.id, "42-0");
    EXPECT_EQ(offered.draft, draft);
  }
}

TEST(RecentList, RememberMovesThePathToTheFrontAndForgetRemovesIt) {
  TempDir dir;
  const fs::path file = dir.path / "config" / "settings.json";  // the folder does not exist yet
  commands::remember_recent_in(file, "/a.md");
  commands::remember_recent_in(file, "/b.md");
  commands::remember_recent_in(file, "/c.md");
  commands::remember_recent_in(file, "/a.md");
  // After three calls the list is c, b, a. The fourth call must move "/a.md" instead of adding it
  // twice, which gives a, c, b.
  EXPECT_EQ(settings::load(file).recent, (std::vector<std::string>{"/a.md", "/c.md", "/b.md"}));

  ASSERT_TRUE(commands::forget_recent_in(file, "/c.md"));
  EXPECT_EQ(settings::load(file).recent, (std::vector<std::string>{"/a.md", "/b.md"}));

  // Forgetting a path that is not listed rewrites the same content.
  std::string before = test::slurp(file);
  ASSERT_TRUE(commands::forget_recent_in(file, "/none.md"));
  EXPECT_EQ(test::slurp(file), before);
}

TEST(RecentList, KeepsTheOtherSettings) {
  TempDir dir;
  const fs::path file = dir.path / "settings.json";
  Settings mine;
  mine.theme = "dark";
  mine.fontSize = 20;
  ASSERT_TRUE(settings::save(file, mine));
  commands::remember_recent_in(file, "/a.md");
  Settings loaded = settings::load(file);
  EXPECT_EQ(loaded.theme, "dark");
  EXPECT_EQ(loaded.fontSize, 20u);
  EXPECT_EQ(loaded.recent, (std::vector<std::string>{"/a.md"}));
}

TEST(RecentList, FailuresAreSilentForRememberAndReportedForForget) {
  TempDir dir;
  const fs::path blocked = dir.path / "file";
  spit(blocked, "not a folder");
  const fs::path file = blocked / "settings.json";  // its folder cannot be created
  commands::remember_recent_in(file, "/a.md");      // must not throw or fail
  // The path runs through a regular file, so nothing can be stored; only forget tells the caller.
  EXPECT_FALSE(commands::forget_recent_in(file, "/a.md"));
}

}  // namespace

namespace {

// Four threads add paths and four save whole records, 25 times each. A save can replace the list
// at any moment, so which paths survive is left unchecked.
TEST(RecentList, OverlappingWritersLeaveAWholeReadableFile) {
  TempDir dir;
  const fs::path file = dir.path / "settings.json";
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&file, t] {
      for (int i = 0; i < 25; ++i) {
        if (t % 2) {
          commands::remember_recent_in(file, "/doc" + std::to_string(t * 100 + i) + ".md");
        } else {
          Settings page;  // what save_settings writes: the page's whole record
          page.theme = "dark";
          ASSERT_TRUE(settings::save(file, page));
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  std::string bytes = test::slurp(file);
  EXPECT_TRUE(Settings::from_json_text(bytes)) << bytes;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);  // no temporary left
}

}  // namespace
