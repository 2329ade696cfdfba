/*
 * These tests fix the behaviour of document files: decoding bytes to text with LF breaks, encoding
 * it back, the text hash, reading with its size and type checks, and replacing a file through a
 * temporary one beside it. The default and the portable codec are run on the same inputs, since
 * both must give the same answer. The file tests work in scratch folders and look at the folder's
 * contents afterwards, so a leftover temporary file counts as a failure. Permission cases step
 * down from root where needed, and the mount cases are skipped without the right to mount.
 */
#include "storage/doc.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <random>

#include <sys/wait.h>
#include <unistd.h>

#include "storage_support.h"

using test::TempDir;

namespace {

// The messages are spelled out here instead of being taken from DocError, so a change of wording
// makes the tests fail.
const std::string read_only_text = "нет прав на запись (файл или папка только для чтения)";
const std::string not_found_text = "файл не найден";
const std::string not_a_file_text = "это не файл";
const std::string kNotUtf8 = "файл не в кодировке UTF-8 — открыть его без порчи нельзя";

// Two overloads, for results with and without a value. Success reads "ok", so an expected refusal
// that did not happen is easy to see.
std::string error_of(const DocResult<Decoded>& r) { return r ? "ok" : r.error().message(); }
std::string error_of(const DocResult<void>& r) { return r ? "ok" : r.error().message(); }

// Finds temporary files of the writer by the mark in the middle of their names, whatever target,
// process or counter they belong to.
std::vector<std::string> temp_files(const fs::path& folder) {
  std::vector<std::string> found;
  for (const std::string& name : test::names(folder)) {
    if (name.find(".vlmt-") != std::string::npos) found.push_back(name);
  }
  return found;
}

}  // namespace

TEST(DocError, DisplayTexts) {
  EXPECT_EQ(DocError(DocError::NotFound).message(), not_found_text);
  EXPECT_EQ(DocError(DocError::NotAFile).message(), not_a_file_text);
  EXPECT_EQ(DocError(DocError::NotUtf8).message(), kNotUtf8);
  EXPECT_EQ(DocError(DocError::ReadOnly).message(), read_only_text);
  EXPECT_EQ(DocError::other("as is").message(), "as is");
  // The size is shown in units of 1048576 bytes with one decimal. 20971521 is one byte more than
  // 20 such units and so still reads 20.0, while 31457280 is exactly 30.
  EXPECT_EQ(DocError::too_large(20971521).message(), "файл слишком большой (20.0 МБ, можно до 20 МБ)");
  EXPECT_EQ(DocError::too_large(31457280).message(), "файл слишком большой (30.0 МБ, можно до 20 МБ)");
}

// The window toolkit sets the user's locale at start, and a Russian one writes the decimal point as a comma;
// the size must still read 20.0. The test builds a locale whose only category is such a LC_NUMERIC.
TEST(DocError, SizeTextIgnoresTheLocale) {
  TempDir dir;
  test::spit(dir / "comma.src", "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \"\"\ngrouping -1\nEND LC_NUMERIC\n");
  // The source defines a single category, which localedef warns about; -c makes it write the
  // locale all the same.
  std::string build = "localedef -c -i '" + (dir / "comma.src").string() + "' -f UTF-8 '" +
                      (dir / "comma.UTF-8").string() + "' >/dev/null 2>&1";
  (void)std::system(build.c_str());
  ::setenv("LOCPATH", dir.path.c_str(), 1);
  // LOCPATH is set only around this call, which is when the C library looks for the locale. A null
  // answer means that it was not found and that the current locale is unchanged.
  const char* set = std::setlocale(LC_NUMERIC, "comma.UTF-8");
  ::unsetenv("LOCPATH");
  if (!set) GTEST_SKIP() << "localedef could not build a test locale";
  // The text is made while the comma locale is active, and the locale is set back before the
  // check, so later tests run with the usual decimal point.
  std::string text = DocError::too_large(20971521).message();
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(text, "файл слишком большой (20.0 МБ, можно до 20 МБ)");
}

TEST(DocError, FromIo) {
  EXPECT_EQ(DocError::from_io(ENOENT), DocError(DocError::NotFound));
  // Three different causes share one message, because for the user each means that the file cannot
  // be written.
  for (int e : {EACCES, EPERM, EROFS}) EXPECT_EQ(DocError::from_io(e).message(), read_only_text) << e;
  // Codes without a wording of their own keep the system's text and number. EISDIR is one of them,
  // so the "not a file" message does not come from this conversion.
  EXPECT_EQ(DocError::from_io(EISDIR).message(), "Is a directory (os error 21)");
  EXPECT_EQ(DocError::from_io(ENOSPC).message(), "No space left on device (os error 28)");
  // These two faults have no errno value behind them, so they carry a fixed text without a number.
  EXPECT_EQ(DocError::from_io(IoFault::WriteZero).message(), "failed to write whole buffer");
  EXPECT_EQ(DocError::from_io(IoFault::NulInPath).message(), "file name contained an unexpected NUL byte");
}

// CRLF wins only if it occurs more often than LF and lone CR together, and `mixed` is set when
// both groups occur. In "a\r\r\nb" the first CR stands alone and the next two bytes are one CRLF:
// one against one, so the result is lf and mixed. With two CRLF and one LF it is crlf and mixed.
TEST(DocDecode, LineBreaksAndByteOrderMark) {
  struct Case {
    std::string bytes, text;
    Eol eol;
    bool mixed, bom;
  };
  const std::vector<Case> cases = {
      {"", "", Eol::lf, false, false},
      {"\xEF\xBB\xBF", "", Eol::lf, false, true},
      {"a\r\nb\r\n", "a\nb\n", Eol::crlf, false, false},
      {"a\r\nb\n", "a\nb\n", Eol::lf, true, false},  // a tie gives lf
      {"a\rb", "a\nb", Eol::lf, false, false},       // a lone CR counts with LF
      {"a\r\r\nb", "a\n\nb", Eol::lf, true, false},
      {"a\r\nb\r\nc\n", "a\nb\nc\n", Eol::crlf, true, false},
      {"x\r", "x\n", Eol::lf, false, false},
      {"\xEF\xBB\xBF\xEF\xBB\xBFz", "\xEF\xBB\xBFz", Eol::lf, false, true},  // only one mark is removed
      {"\xEF\xBB", "\xEF\xBB", Eol::lf, false, false},
      {"Привет,\r\nмир\r\n", "Привет,\nмир\n", Eol::crlf, false, false},
  };
  // Each row goes through both decoders, so one table holds them to the same rules.
  for (const Case& c : cases) for (auto decode : {doc::decode, doc::detail::decode_portable}) {
    auto d = decode(c.bytes);
    // The one row that must be refused; its other columns are not used.
    if (c.bytes == "\xEF\xBB") {
      EXPECT_FALSE(d);  // a cut-off mark is not UTF-8
      continue;
    }
    ASSERT_TRUE(d) << c.bytes;
    EXPECT_EQ(d->text, c.text) << c.bytes;
    EXPECT_EQ(d->eol, c.eol) << c.bytes;
    EXPECT_EQ(d->mixed, c.mixed) << c.bytes;
    EXPECT_EQ(d->bom, c.bom) << c.bytes;
  }
}

TEST(DocDecode, RefusesIllFormedUtf8Anywhere) {
  // One sample for each way to be ill-formed: a continuation byte without a start, overlong forms,
  // a surrogate, values above U+10FFFF, bytes that never occur, characters cut off early, and one
  // continuation byte too many after a complete character.
  const char* bad_sequences[] = {"\x80", "\xC0\x80", "\xC1\xBF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                 "\xF5\x80\x80\x80", "\xE2\x82", "\xFF", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF",
                                 "\xD0", "\xF0\x9F\x98", "\xD0\x96\x96"};
  for (auto decode : {doc::decode, doc::detail::decode_portable}) {
    for (std::string bad : bad_sequences) {
      // At every offset around the 32-byte vector edges, at the very end, and far past the first block.
      for (std::size_t at : {0, 1, 29, 30, 31, 32, 33, 63, 64, 65}) {
        // Here the input ends with the bad sequence, so a cut-off character must be noticed
        // although no further byte contradicts it.
        EXPECT_EQ(error_of(decode(std::string(at, 'a') + bad)), kNotUtf8) << at;
        // With 40 letters behind it, the sequence is followed by more than one full vector width
        // of good text, which must not hide the error.
        EXPECT_EQ(error_of(decode(std::string(at, 'a') + bad + std::string(40, 'b'))), kNotUtf8) << at;
        // The two-byte letter in front shifts the sequence by two and puts valid non-ASCII text on
        // both sides of it.
        EXPECT_EQ(error_of(decode("Ж" + std::string(at, 'a') + bad + "Ж")), kNotUtf8) << at;
      }
      // Three blocks of 65536 bytes are 196608, so the error sits in the fourth block, after long
      // stretches of plain text.
      EXPECT_EQ(error_of(decode(std::string(200000, 'a') + bad + "ok")), kNotUtf8);
    }
    // The valid neighbours of the refused values: U+10FFFF, U+FFFF, U+0800, U+D7FF, U+0080 and
    // U+10000. A range check that is off by one would refuse one of them.
    EXPECT_TRUE(decode("\xF4\x8F\xBF\xBF \xEF\xBF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xC2\x80 \xF0\x90\x80\x80"));
  }
}

// The vector decoder against the portable one on random mixes of valid and ill-formed pieces.
TEST(DocDecode, VectorAndPortableAgree) {
  if (!__builtin_cpu_supports("avx2")) {
    GTEST_SKIP() << "no AVX2 on this processor: doc::decode takes the portable road too, so nothing would be compared";
  }
  // The order matters: positions 7 to 12 are the ill-formed pieces, which the loop below leaves
  // out by number. The 31 letters at the end push what follows across the 32-byte edges.
  const std::string pieces[] = {"a", "Жж", "\n", "\r\n", "\r", "€", "\xF0\x9F\x98\x80", "\x80", "\xD0", "\xE2\x82",
                                "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80", std::string(31, 'x')};
  // A fixed seed, so each run sees the same inputs and a failing round number can be repeated.
  std::mt19937 random(11);
  for (int round = 0; round < 4000; ++round) {
    std::string bytes;
    bool clean = round % 2 == 0;  // half the rounds use only the well-formed pieces
    for (int n = static_cast<int>(random() % 60); n > 0; --n) {
      std::size_t pick = random() % std::size(pieces);
      // A skipped piece is not replaced, so the text of such a round is merely shorter and may
      // even be empty.
      if (clean && pick >= 7 && pick <= 12) continue;
      bytes += pieces[pick];
    }
    auto vector = doc::decode(bytes);
    auto portable = doc::detail::decode_portable(bytes);
    ASSERT_EQ(vector.ok(), portable.ok()) << round;
    // Without this, two decoders that both refused good text would still agree.
    if (clean) {
      ASSERT_TRUE(vector.ok()) << round;
    }
    // Both refused, so there is nothing to compare. Rounds with ill-formed pieces can still
    // succeed, since neighbours may join up: D0 followed by 80 is a valid character.
    if (!vector) continue;
    ASSERT_EQ(vector->text, portable->text) << round;
    ASSERT_EQ(vector->eol, portable->eol) << round;
    ASSERT_EQ(vector->mixed, portable->mixed) << round;
  }
}

// The decoder works in blocks of 64 KiB: breaks and characters that straddle a block edge must come out whole.
TEST(DocDecode, BlockEdges) {
  // The range moves the edge at 65536 through the whole tail. With 65535 letters the first CR ends
  // one block and its LF starts the next, with 65533 the two bytes of the letter Ж are parted, and
  // with 65531 the second CRLF is.
  for (std::size_t at = 65530; at < 65542; ++at) for (auto decode : {doc::decode, doc::detail::decode_portable}) {
    std::string bytes(at, 'a');
    bytes += "\r\nЖ\r\n";
    auto d = decode(bytes);
    ASSERT_TRUE(d) << at;
    EXPECT_EQ(d->text, std::string(at, 'a') + "\nЖ\n") << at;
    // A pair torn apart at the edge would count as a lone CR and an LF, which would change both
    // the winner and `mixed`.
    EXPECT_EQ(d->eol, Eol::crlf) << at;
    EXPECT_FALSE(d->mixed) << at;
  }
}

// Whatever breaks the text holds, each of them comes out as the one kind asked for, and the mark
// is written just when `bom` is set, even for an empty text.
TEST(DocEncode, LineEndingsAndMark) {
  struct Case {
    std::string text;
    Eol eol;
    bool bom;
    std::string bytes;
  };
  // 70 letters fill more than two 32-byte steps, so the breaks in the long cases come after a
  // stretch without any.
  const std::string long_line(70, 'x');
  const std::vector<Case> cases = {
      {"a\nb", Eol::crlf, true, "\xEF\xBB\xBF" "a\r\nb"},
      {"a\nb", Eol::lf, false, "a\nb"},
      {"a\r\nb", Eol::lf, false, "a\nb"},
      {"a\rb", Eol::crlf, false, "a\r\nb"},
      {"a\n\n", Eol::crlf, false, "a\r\n\r\n"},
      {"", Eol::crlf, true, "\xEF\xBB\xBF"},
      {long_line + "\n" + long_line + "\n\n", Eol::crlf, false, long_line + "\r\n" + long_line + "\r\n\r\n"},
      {long_line + "\r\n" + long_line + "\r", Eol::crlf, false, long_line + "\r\n" + long_line + "\r\n"},
      // A leading U+FEFF is dropped only when the text also needs its breaks normalised.
      {"\xEF\xBB\xBFx\r\n", Eol::lf, false, "x\n"},
      {"\xEF\xBB\xBFx\n", Eol::lf, false, "\xEF\xBB\xBFx\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(doc::encode(c.text, c.eol, c.bom), c.bytes) << c.text;
    EXPECT_EQ(doc::detail::encode_portable(c.text, c.eol, c.bom), c.bytes) << c.text;
  }
  // Across the encoder's 64 KiB blocks.
  std::string big;
  while (big.size() < 300000) big += "строка " + std::to_string(big.size()) + "\n";
  // The growing number in each line changes the line lengths, so breaks meet the block edges at
  // varying offsets over more than four blocks.
  EXPECT_EQ(doc::encode(big, Eol::crlf, false), doc::detail::encode_portable(big, Eol::crlf, false));
  auto back = doc::decode(doc::encode(big, Eol::crlf, false));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->text, big);
  EXPECT_EQ(back->eol, Eol::crlf);
}

// Saving an unchanged document must give back the same bytes. That holds for files with one kind
// of break or none, because the decoded form keeps a single line ending for the whole text.
TEST(DocEncode, RoundTripsFilesWithOneKindOfBreak) {
  for (std::string bytes : {"a\r\nb\r\n", "a\nb\n", "\xEF\xBB\xBFПривет\r\nмир", "\xEF\xBB\xBF", "x", ""}) {
    auto d = doc::decode(bytes);
    ASSERT_TRUE(d);
    EXPECT_EQ(doc::encode(d->text, d->eol, d->bom), bytes);
  }
}

// The hash is a string of 16 hexadecimal digits. An empty text gives the algorithm's starting
// value, since no byte has been mixed in.
TEST(DocTextHash, Fnv1a64) {
  EXPECT_EQ(doc::text_hash(""), "cbf29ce484222325");
  EXPECT_EQ(doc::text_hash("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(doc::text_hash("foobar"), "85944171f73967e8");
  EXPECT_EQ(doc::text_hash("Привет"), "8c0ef3aed579cbff");
  EXPECT_EQ(doc::text_hash("oqaa"), "000ab9b467538b8f");  // leading zeros kept
}

// The limit itself is still allowed and one byte more is refused.
TEST(DocRead, SizeLimit) {
  TempDir dir;
  test::spit(dir / "max.md", std::string(doc::max_size, 'x'));
  auto ok = doc::read(dir / "max.md");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->text.size(), doc::max_size);
  test::spit(dir / "over.md", std::string(doc::max_size + 1, 'x'));
  auto over = doc::read(dir / "over.md");
  ASSERT_FALSE(over);
  // The error carries the real size of the file, not just the fact that the limit was passed.
  EXPECT_EQ(over.error(), DocError::too_large(doc::max_size + 1));
  EXPECT_EQ(over.error().message(), "файл слишком большой (20.0 МБ, можно до 20 МБ)");
}

TEST(DocRead, PathsThatAreNoDocument) {
  TempDir dir;
  test::spit(dir / "a.md", "# A\r\n");
  // E9 is the Latin-1 "é"; in UTF-8 it would start a three-byte character, and here the file ends
  // right after it.
  test::spit(dir / "latin1.md", "caf\xE9");
  fs::create_symlink("a.md", dir / "link.md");
  fs::create_symlink("gone.md", dir / "dangling.md");
  fs::create_directory(dir / "folder.md");
  EXPECT_EQ(error_of(doc::read(dir / "folder.md")), not_a_file_text);
  EXPECT_EQ(error_of(doc::read(dir / "missing.md")), not_found_text);
  // Reading follows links, so a link whose target is gone reports the missing file and not the
  // link.
  EXPECT_EQ(error_of(doc::read(dir / "dangling.md")), not_found_text);
  EXPECT_EQ(error_of(doc::read(dir / "latin1.md")), kNotUtf8);
  // A device exists and can be opened, but only regular files count as documents.
  EXPECT_EQ(error_of(doc::read("/dev/null")), not_a_file_text);
  EXPECT_EQ(error_of(doc::read(dir / "a.md/x")), "Not a directory (os error 20)");
  // The length 8 is given because a string made from the bare literal would end at the NUL and
  // name "/tmp/a" instead.
  EXPECT_EQ(error_of(doc::read(std::string("/tmp/a\0b", 8))), "file name contained an unexpected NUL byte");
  auto linked = doc::read(dir / "link.md");
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->text, "# A\n");
  EXPECT_EQ(linked->eol, Eol::crlf);
}

// The scratch folder is open to other users, so the refusal comes from the file's own bits.
TEST(DocRead, UnreadableFile) {
  TempDir dir;
  test::spit(dir / "secret.md", "x");
  fs::permissions(dir / "secret.md", fs::perms::none);
  // As root the permission bits do not apply, so the read runs as an ordinary user.
  EXPECT_EQ(test::as_unprivileged([&] { return error_of(doc::read(dir / "secret.md")); }), read_only_text);
}

TEST(DocWriteAtomic, NewAndReplacedFilesKeepTheirModes) {
  TempDir dir;
  // The mask belongs to the whole process, so it is fixed here and put back at the end. With 022 a
  // new file gets 0666 without the write bits for group and others, which is 0644.
  mode_t old_mask = ::umask(022);
  ASSERT_TRUE(doc::write_atomic(dir / "new.md", "fresh"));
  EXPECT_EQ(test::slurp(dir / "new.md"), "fresh");
  EXPECT_EQ(test::mode_of(dir / "new.md"), 0644u);
  // A replacement is a new file on disk, so the old mode has to be carried over, the set-user-ID
  // bit in 04755 included. The mode 0200 shows that the old file need not be readable to be
  // replaced.
  for (mode_t mode : {0600, 0755, 04755, 0200}) {
    test::spit(dir / "old.md", "old");
    ASSERT_EQ(::chmod((dir / "old.md").c_str(), mode), 0);
    ASSERT_TRUE(doc::write_atomic(dir / "old.md", "new"));
    EXPECT_EQ(test::mode_of(dir / "old.md"), mode);
    // Makes the 0200 file readable for the check of its contents; this has to come after the mode
    // was compared.
    fs::permissions(dir / "old.md", fs::perms::owner_read, fs::perm_options::add);
    EXPECT_EQ(test::slurp(dir / "old.md"), "new");
  }
  ::umask(old_mask);
  EXPECT_EQ(temp_files(dir.path), std::vector<std::string>{});
}

TEST(DocWriteAtomic, WritesThroughSymbolicLinks) {
  TempDir dir;
  fs::create_directory(dir / "real");
  test::spit(dir / "real/a.md", "old");
  fs::create_symlink("real/a.md", dir / "link.md");
  ASSERT_TRUE(doc::write_atomic(dir / "link.md", "new"));
  EXPECT_EQ(test::slurp(dir / "real/a.md"), "new");
  // The link is still there with its relative text: the target was replaced, not the link.
  EXPECT_EQ(fs::read_symlink(dir / "link.md"), "real/a.md");

  // A dangling link with a relative text creates the named file beside the link.
  fs::create_directory(dir / "links");
  fs::create_symlink("later.md", dir / "links/dangling.md");
  ASSERT_TRUE(doc::write_atomic(dir / "links/dangling.md", "made"));
  EXPECT_EQ(test::slurp(dir / "links/later.md"), "made");
  EXPECT_TRUE(fs::is_symlink(dir / "links/dangling.md"));
  // Just the link and the new file, so the temporary file is gone from the folder of the target.
  EXPECT_EQ(test::names(dir / "links"), (std::vector<std::string>{"dangling.md", "later.md"}));
}

TEST(DocWriteAtomic, RefusalsChangeNothing) {
  TempDir dir;
  test::spit(dir / "locked.md", "keep");
  // Renaming over a file needs write permission on the folder, not on the file, and root is not
  // stopped by the bits at all. So the refusal has to come from looking at the file's mode before
  // writing.
  fs::permissions(dir / "locked.md", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::create_directory(dir / "folder");
  EXPECT_EQ(error_of(doc::write_atomic(dir / "locked.md", "x")), read_only_text);
  EXPECT_EQ(test::slurp(dir / "locked.md"), "keep");
  EXPECT_EQ(error_of(doc::write_atomic(dir / "folder", "x")), not_a_file_text);
  // A missing parent folder is reported and not created.
  EXPECT_EQ(error_of(doc::write_atomic(dir / "missing/a.md", "x")), not_found_text);
  // The path ends in ".." and so names no file that could be written.
  EXPECT_EQ(error_of(doc::write_atomic(dir / "missing/..", "x")), not_a_file_text);
  EXPECT_EQ(error_of(doc::write_atomic(dir / "locked.md/x", "x")), "Not a directory (os error 20)");
  EXPECT_EQ(error_of(doc::write_atomic(std::string("/tmp/a\0b", 8), "x")),
            "file name contained an unexpected NUL byte");
  // No refusal may leave a temporary file behind, neither beside the target nor inside the folder
  // that was named as one.
  EXPECT_EQ(test::names(dir.path), (std::vector<std::string>{"folder", "locked.md"}));
  EXPECT_EQ(test::names(dir / "folder"), std::vector<std::string>{});
}

TEST(DocWriteAtomic, ReadOnlyFolder) {
  TempDir dir;
  fs::create_directory(dir / "ro");
  test::spit(dir / "ro/a.md", "keep");
  // The file itself is writable by everyone, so what stops the write is the folder: without write
  // permission there, no temporary file can be created in it.
  fs::permissions(dir / "ro/a.md", fs::perms::all);
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  // Root could create files in this folder regardless of its mode, so the write runs as an
  // ordinary user.
  EXPECT_EQ(test::as_unprivileged([&] { return error_of(doc::write_atomic(dir / "ro/a.md", "new")); }), read_only_text);
  EXPECT_EQ(test::slurp(dir / "ro/a.md"), "keep");
  EXPECT_EQ(test::names(dir / "ro"), std::vector<std::string>{"a.md"});
}

// The temporary name is ".<name>.vlmt-<pid>-<counter>.tmp" and the counter moves on with every call that
// forms a name, failed ones included. Blocking every name of the first counter values makes the creation
// fail; the clean-up then removes exactly the name that call used.
TEST(DocWriteAtomic, TemporaryNamesAndCounter) {
  TempDir dir;
  auto blocker = [&](int n) { return ".t.md.vlmt-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp"; };
  // The counter is shared by the whole process, and writes of earlier tests have moved it on. The
  // 64 blocked names must still include the values it reaches in this test.
  for (int n = 0; n < 64; ++n) test::spit(dir / blocker(n), "");
  // Lists, in ascending order, the blocked names that have since disappeared.
  auto missing = [&] {
    std::vector<int> gone;
    for (int n = 0; n < 64; ++n) {
      if (!fs::exists(dir / blocker(n))) gone.push_back(n);
    }
    return gone;
  };
  // The temporary file is created only if its name is free, so the blocker gives this error and is
  // not overwritten.
  EXPECT_EQ(error_of(doc::write_atomic(dir / "t.md", "x")), "File exists (os error 17)");
  std::vector<int> first = missing();
  // The one name that is gone tells which counter value the call used; nothing else shows it from
  // outside.
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(error_of(doc::write_atomic(dir / "t.md", "x")), "File exists (os error 17)");
  std::vector<int> second = missing();
  ASSERT_EQ(second.size(), 2u);
  // The list is ascending, so the second call's value stands last: if the first call took 5, the
  // list is now 5 and 6.
  EXPECT_EQ(second[1], first[0] + 1);
  EXPECT_FALSE(fs::exists(dir / "t.md"));
}

// A write killed between creating its temporary file and the rename leaves that file behind. The next write
// of the same target removes the files of processes that no longer run, and only those.
TEST(DocWriteAtomic, ClearsTemporaryFilesOfDeadProcesses) {
  TempDir dir;
  // Gets a process number that surely belonged to a process of this machine and is no longer
  // running.
  pid_t dead = ::fork();
  // Leaves at once, without running the exit handlers and output buffers copied from the test
  // program.
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  // Until it has been waited for, an ended child still occupies its number and would look alive.
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  auto temp = [](const std::string& target, long pid, const std::string& tail) {
    return "." + target + ".vlmt-" + std::to_string(pid) + tail;
  };
  // The first two entries must remain the ones to be removed, because the check below takes the
  // rest as kept. The last two are kept for their form: a counter that is no number, and a
  // negative process number.
  const std::vector<std::string> left = {
      temp("a.md", dead, "-0.tmp"),          // a dead writer of this target: removed
      temp("a.md", dead, "-17.tmp"),         // another of its writes: removed
      temp("a.md", ::getppid(), "-0.tmp"),   // a writer that still runs: kept
      temp("a.md", ::getpid(), "-999.tmp"),  // this process's own (maybe in flight on another thread): kept
      temp("b.md", dead, "-0.tmp"),          // another target: kept
      temp("a.md", dead, "-0.tmp.bak"),      // not a name the writer makes: kept
      temp("a.md", dead, "-x.tmp"),
      "." + std::string("a.md.vlmt--3-0.tmp"),
  };
  for (const std::string& name : left) test::spit(dir / name, "partial");
  test::spit(dir / "a.md", "old");
  ASSERT_TRUE(doc::write_atomic(dir / "a.md", "new"));
  EXPECT_EQ(test::slurp(dir / "a.md"), "new");
  std::vector<std::string> kept(left.begin() + 2, left.end());
  kept.push_back("a.md");
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(test::names(dir.path), kept);
}

TEST(DocWriteAtomic, ReadOnlyFileSystem) {
  test::TmpfsMount mount("size=1m");
  if (!mount.ok) GTEST_SKIP() << "needs root and the right to mount a tmpfs";
  fs::path file = mount.dir / "a.md";
  // Written before the remount, which afterwards allows no change.
  test::spit(file, "keep\r\n");
  ASSERT_TRUE(mount.remount_read_only());
  // A read-only mount stops root as well, so this needs no change of user, and the message is the
  // same as for missing permissions.
  EXPECT_EQ(error_of(doc::write_atomic(file, "new")), read_only_text);
  EXPECT_EQ(error_of(doc::write_atomic(mount.dir / "b.md", "new")), read_only_text);
  // The refused write has not touched the file, and reading still works on such a mount.
  auto read = doc::read(file);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, "keep\n");
  EXPECT_EQ(test::names(mount.dir.path), std::vector<std::string>{"a.md"});
}

TEST(DocWriteAtomic, FullFileSystem) {
  test::TmpfsMount mount("size=64k");
  if (!mount.ok) GTEST_SKIP() << "needs root and the right to mount a tmpfs";
  fs::path file = mount.dir / "a.md";
  test::spit(file, "keep");
  // One MiB cannot fit into 64 KiB, so the space runs out while the temporary file is being
  // written, before it could take the target's place.
  EXPECT_EQ(error_of(doc::write_atomic(file, std::string(1 << 20, 'x'))), "No space left on device (os error 28)");
  EXPECT_EQ(test::slurp(file), "keep");
  // The partly written temporary file must be removed, or it would go on filling the file system.
  EXPECT_EQ(test::names(mount.dir.path), std::vector<std::string>{"a.md"});
}

TEST(DocHelpers, MakeFoldersAndLossyText) {
  TempDir dir;
  ASSERT_TRUE(doc::make_folders(dir / "a/b/c"));
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  EXPECT_TRUE(doc::make_folders(dir / "a/b"));  // already there
  test::spit(dir / "file", "");
  // A regular file stands where a parent folder is needed, so this fails instead of replacing it.
  EXPECT_FALSE(doc::make_folders(dir / "file/sub"));
  // The literals are split because a hexadecimal escape takes in as many hex digits as follow, and
  // "b" and "c" are such digits.
  EXPECT_EQ(doc::lossy_utf8("a\xFF" "b\xE2\x82" "c Ж"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c Ж");
  EXPECT_EQ(doc::lossy_utf8("\xF0\x9F\x98"), "\xEF\xBF\xBD");  // one replacement for a cut-off sequence
}
