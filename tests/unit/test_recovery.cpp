/*
 * Drives draft recovery against real files in a temporary folder made for each test. A draft
 * passes through two stages: save writes it to one live file, adopt moves that file into a folder
 * of offered drafts under a new name, and offered reads the folder back as a sorted list. The
 * folder on disk is the state these calls share, so the tests check which files remain as well as
 * what comes back. Damaged drafts are removed on the way, while ones that cannot be read stay.
 */
#include "storage/recovery.h"

#include "storage_support.h"

using test::TempDir;

namespace {

// Save time and text are the parts that vary, so two calls with equal arguments give equal drafts,
// and a test can tell its files apart by a single number.
Draft draft(std::uint64_t saved_at, std::string text = "черновик\n") {
  return {"/home/u/a.md", std::move(text), Eol::lf, false, "cbf29ce484222325", saved_at};
}

std::vector<std::string> ids(const std::vector<recovery::Offered>& list) {
  std::vector<std::string> out;
  for (const auto& o : list) out.push_back(o.id);
  return out;
}

}  // namespace

TEST(RecoveryFile, SaveLoadClear) {
  TempDir dir;
  fs::path file = dir / "data/app/recovery.json";
  Draft d = draft(1700000000);
  ASSERT_TRUE(recovery::save(file, d));
  EXPECT_EQ(test::slurp(file), d.to_json());
  EXPECT_EQ(recovery::load(file), d);
  recovery::clear(file);
  EXPECT_FALSE(fs::exists(file));
  recovery::clear(file);  // already gone: nothing happens
  EXPECT_EQ(recovery::load(file), std::nullopt);

  // These fail in different ways: no bytes, JSON cut short, a null path, and a byte order mark
  // ahead of an object. load must answer nullopt for them instead of throwing.
  for (std::string damaged : {"", "{", R"({"path":null,"text":"t","eol":"lf","bom":false})", "\xEF\xBB\xBF{}"}) {
    test::spit(file, damaged);
    EXPECT_EQ(recovery::load(file), std::nullopt) << damaged;
  }
  // A plain file stands where the parent folder would have to be, so save cannot create that
  // folder and must return false.
  test::spit(dir / "plain", "");
  EXPECT_FALSE(recovery::save(dir / "plain/recovery.json", d));
}

TEST(RecoveryAdopt, MovesTheLeftoverDraft) {
  TempDir dir;
  fs::path live = dir / "recovery.json";
  fs::path folder = dir / "offered-drafts";
  ASSERT_TRUE(recovery::adopt(live, folder));  // nothing left over: nothing created
  EXPECT_EQ(test::names(dir.path), std::vector<std::string>{});
  EXPECT_TRUE(recovery::offered(folder).empty());

  ASSERT_TRUE(recovery::save(live, draft(1700000000)));
  ASSERT_TRUE(recovery::adopt(live, folder));
  EXPECT_FALSE(fs::exists(live));
  // The name is the draft's save time, a dash and a counter. The next draft with the same time
  // takes 1700000000-1, so it does not overwrite this one.
  EXPECT_EQ(test::names(folder), std::vector<std::string>{"1700000000-0.json"});

  ASSERT_TRUE(recovery::save(live, draft(1700000000, "second")));
  ASSERT_TRUE(recovery::adopt(live, folder));
  EXPECT_EQ(test::names(folder), (std::vector<std::string>{"1700000000-0.json", "1700000000-1.json"}));
  EXPECT_EQ(recovery::load(folder / "1700000000-1.json")->text, "second");

  // Adopting a damaged draft still counts as success: the live file goes away and nothing joins
  // the folder, which is why the count below stays at 2.
  for (std::string damaged : {"", "{\"text\":", R"({"text":"t","eol":"lf","bom":false})"}) {
    test::spit(live, damaged);
    ASSERT_TRUE(recovery::adopt(live, folder));
    EXPECT_FALSE(fs::exists(live)) << damaged;
  }
  EXPECT_EQ(test::names(folder).size(), 2u);
}

TEST(RecoveryOffered, FiltersRemovesDamagedAndSorts) {
  TempDir dir;
  fs::path folder = dir / "offered-drafts";
  fs::create_directory(folder);
  // The savedAt inside each file decides the order, not the name.
  ASSERT_TRUE(recovery::save(folder / "1-0.json", draft(300)));
  // Three drafts share the time 100, so the names break the tie: 2-0, 100-9, 100-10. Plain text
  // order would put 100-10 first.
  ASSERT_TRUE(recovery::save(folder / "2-0.json", draft(100)));
  ASSERT_TRUE(recovery::save(folder / "3-0.json", draft(200)));
  ASSERT_TRUE(recovery::save(folder / "100-9.json", draft(100)));
  ASSERT_TRUE(recovery::save(folder / "100-10.json", draft(100)));
  test::spit(folder / "5-0.json", "garbage");
  // A folder with a fitting name is neither offered nor removed, whereas the garbage file beside
  // it disappears.
  fs::create_directory(folder / "7-0.json");
  // These hold valid drafts with the latest time, 999, so one wrongly accepted name would show up
  // at the head of the list.
  for (const char* other : {"notes.txt", "5-0.JSON", "x.json", "1.2.json", ".json", "-.json.bak"}) {
    ASSERT_TRUE(recovery::save(folder / other, draft(999)));
  }
  auto list = recovery::offered(folder);
  EXPECT_EQ(ids(list), (std::vector<std::string>{"1-0", "3-0", "2-0", "100-9", "100-10"}));
  EXPECT_EQ(list[0].draft, draft(300));
  EXPECT_EQ(test::names(folder), (std::vector<std::string>{"-.json.bak", ".json", "1-0.json", "1.2.json",
                                                           "100-10.json", "100-9.json", "2-0.json", "3-0.json",
                                                           "5-0.JSON", "7-0.json", "notes.txt", "x.json"}));
  EXPECT_TRUE(recovery::offered(dir / "missing").empty());
}

TEST(RecoveryOffered, Path) {
  fs::path folder = "/data/offered-drafts";
  EXPECT_EQ(recovery::offered_path(folder, "1700000000-0"), folder / "1700000000-0.json");
  EXPECT_EQ(recovery::offered_path(folder, "-"), folder / "-.json");
  // An id is made of digits and dashes, which is why a lone dash passes above. Dots, slashes,
  // letters, spaces and the empty id give nullopt, so "../x" never becomes a path.
  for (const char* bad : {"", "../x", "1.json", "abc", "1/2", "1 2"}) {
    EXPECT_EQ(recovery::offered_path(folder, bad), std::nullopt) << bad;
  }
}

// A draft that cannot be read is not known to be damaged: it is neither offered nor removed, so a
// passing problem never costs the user's work.
TEST(RecoveryOffered, UnreadableDraftsAreKept) {
  TempDir dir;
  fs::path folder = dir / "offered-drafts";
  fs::path live = dir / "recovery.json";
  ASSERT_TRUE(recovery::save(folder / "5-0.json", draft(5)));
  ASSERT_TRUE(recovery::save(live, draft(6)));
  for (const fs::path& file : {folder / "5-0.json", live}) fs::permissions(file, fs::perms::none);
  fs::permissions(folder, fs::perms::all);  // removing would be allowed
  fs::permissions(dir.path, fs::perms::all);
  // Root reads files whatever their mode, so the calls have to run without its rights for the
  // permissions to matter. The outcome returns as one string.
  std::string seen = test::as_unprivileged([&] {
    std::string out = recovery::adopt(live, folder) ? "adopted" : "kept";
    return out + " " + std::to_string(recovery::offered(folder).size());
  });
  EXPECT_EQ(seen, "kept 0");
  EXPECT_TRUE(fs::exists(folder / "5-0.json"));
  EXPECT_TRUE(fs::exists(live));
}
