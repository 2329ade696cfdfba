#include "watch/watch_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "storage_support.h"

using watch::Pair;

namespace watch {
void PrintTo(const Pair& pair, std::ostream* out) { *out << "(" << pair.folder << ", " << pair.name << ")"; }
}  // namespace watch

namespace {

TEST(WatchList, SamePath) {
  struct Case {
    const char *a, *b;
    bool same;
  };
  const Case cases[] = {
      {"/a/b.md", "/a/b.md", true},   {"/a//b.md", "/a/b.md", true}, {"/a/b/", "/a/b", true},
      {"/a/./b.md", "/a/b.md", true}, {"/a/b/.", "/a/b", true},      {"/a/../b.md", "/b.md", false},
      {"/A/b.md", "/a/b.md", false},  {"a/b", "/a/b", false},        {"./a", "a", false},
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(watch::same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(WatchList, PairOfAPath) {
  struct Case {
    const char* path;
    std::optional<Pair> pair;
  };
  const Case cases[] = {
      {"/home/u/doc.md", Pair{"/home/u", "doc.md"}},
      {"/doc.md", Pair{"/", "doc.md"}},
      {"/home//u//doc.md", Pair{"/home//u", "doc.md"}},
      {"/home/u/./doc.md", Pair{"/home/u", "doc.md"}},
      {"/home/u/", Pair{"/home", "u"}},
      {"/", std::nullopt},
      {"/home/u/..", std::nullopt},
      {"doc.md", Pair{"", "doc.md"}},
      {"\xff\xfe/x\x80.md", Pair{"\xff\xfe", "x\x80.md"}},
  };
  for (const auto& c : cases) EXPECT_EQ(watch::pair_of(c.path), c.pair) << c.path;
  // A path ending in ".." has a parent but no name; the root has neither.
  EXPECT_EQ(watch::parent_of("/home/u/.."), "/home/u");
  EXPECT_EQ(watch::parent_of("/"), std::nullopt);
  EXPECT_EQ(watch::parent_of(""), std::nullopt);
}

// A real folder, a link to it and a link to a file in it, all under one temporary folder.
struct Tree {
  fs::path root, real, linked_folder, doc, linked_doc;

  test::TempDir dir;

  Tree() {
    root = fs::canonical(dir.path);
    real = root / "real";
    fs::create_directory(real);
    doc = real / "doc.md";
    test::spit(doc, "x");
    linked_folder = root / "link";
    fs::create_directory_symlink(real, linked_folder);
    linked_doc = root / "alias.md";
    fs::create_symlink(doc, linked_doc);
  }
};

TEST(WatchList, PairsOfADocumentFollowTheLinksOnItsWay) {
  Tree t;
  struct Case {
    std::string path;
    std::vector<Pair> pairs;
  };
  const Case cases[] = {
      {t.doc.string(), {{t.real.string(), "doc.md"}}},
      {t.real.string() + "//doc.md", {{t.real.string(), "doc.md"}}},
      {(t.linked_folder / "doc.md").string(), {{t.linked_folder.string(), "doc.md"}, {t.real.string(), "doc.md"}}},
      {t.linked_doc.string(), {{t.root.string(), "alias.md"}, {t.real.string(), "doc.md"}}},
      {(t.real / "new.md").string(), {{t.real.string(), "new.md"}}},  // cannot be resolved yet
      {"/", {}},
      {(t.real / "..").string(), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(watch::watch_pairs(c.path), c.pairs) << c.path;
}

TEST(WatchList, ListHoldsTheResolvedFoldersFirst) {
  Tree t;
  std::vector<Pair> pairs = {{t.linked_folder.string(), "doc.md"}, {(t.root / "gone").string(), "x.md"}};
  std::vector<Pair> expected = {{t.real.string(), "doc.md"},
                                {(t.root / "gone").string(), "x.md"},
                                {t.linked_folder.string(), "doc.md"},
                                {(t.root / "gone").string(), "x.md"}};
  EXPECT_EQ(watch::build_watch_list(pairs), expected);
}

TEST(WatchList, EventConcernsTheWatchedFileOnlyUnderAnyOfItsNames) {
  Tree t;
  fs::create_directory(t.real / "sub");
  // The document opened through the linked folder: the real folder is in the list, and only the real one.
  watch::WatchList list = {{t.real.string(), "doc.md"}};
  struct Case {
    std::string event;
    bool concerns;
  };
  const Case cases[] = {
      {t.doc.string(), true},
      {t.real.string() + "//doc.md", true},
      {(t.linked_folder / "doc.md").string(), true},  // resolved to the real folder
      {(t.real / "other.md").string(), false},
      {(t.real / "sub" / "doc.md").string(), false},
      {(t.root / "doc.md").string(), false},
      {t.real.string(), false},
      {"/", false},
      {(t.real / "doc.md" / "..").string(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(watch::event_concerns_watched(list, c.event), c.concerns) << c.event;
}

// The service reports a watched folder's own move or deletion under the folder's name; the file in it has
// then left its path although no event names it.
TEST(WatchList, WatchedFolderMovedOrDeletedConcernsTheFile) {
  Tree t;
  fs::path moved = t.root / "moved";
  watch::WatchList list = {{t.real.string(), "doc.md"}};
  EXPECT_FALSE(watch::event_concerns_watched(list, t.real.string()));  // only its attributes changed
  fs::rename(t.real, moved);
  EXPECT_TRUE(watch::event_concerns_watched(list, t.real.string()));
  EXPECT_TRUE(watch::event_concerns_watched(list, t.real.string() + "/"));
  EXPECT_FALSE(watch::event_concerns_watched(list, moved.string()));  // not a watched name
  fs::remove_all(moved);
  EXPECT_TRUE(watch::event_concerns_watched(list, t.real.string()));
}

}  // namespace
