/*
 * These tests pin down the application side of the program: turning launch arguments, opened URLs
 * and dropped files into paths, the table of page files with its script hashes and content policy,
 * the live recovery draft, the menu and the task runtime. Fixed contracts such as menu rows and
 * JSON texts are compared with literals, while the page-file tests recompute their expectations
 * from the folders compiled in as VLMT_SOURCE_DIR and VLMT_GEN_UI, so those folders must match the
 * build under test. The draft cases each get a scratch folder and an App of their own. The runtime
 * tests use the one process-wide runtime, so a task they start must end before its test returns.
 */
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/context.h"
#include "app/menu.h"
#include "commands/page_files.h"
#include "app/startup.h"
#include "app/window_events.h"
#include "commands/live_draft.h"
#include "commands/paths.h"
#include "shell/runtime.h"
#include "storage_support.h"

namespace fs = std::filesystem;

namespace {

// The UTF-8 bytes of U+FFFD, the replacement character that expected texts show where the input
// was ill-formed.
const std::string fffd = "\xEF\xBF\xBD";

// The first argument is the program itself and never counts as a document. What starts with a dash
// is dropped, a lone "-" included, but "a-b.md" stays because its dash is not in front, and an
// empty argument stays as an empty path. Bytes that are not UTF-8 come out as U+FFFD, so "ok\xC3"
// with its cut-off character becomes "ok" and one replacement.
TEST(LaunchPaths, KeepsDocumentsInOrderAndLeavesOutOptions) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> paths;
  } cases[] = {
      {{"/bin/vellumetra"}, {}},
      {{"/bin/vellumetra", "-x", "--automation"}, {}},
      {{"/bin/vellumetra", "-x", "a.md", "b.md"}, {"a.md", "b.md"}},
      {{"/bin/vellumetra", "", "a-b.md", "-"}, {"", "a-b.md"}},
      {{"/bin/vellumetra", "\xFF.md", "ok\xC3"}, {fffd + ".md", "ok" + fffd}},
  };
  // The comparison covers the whole vector, so a document that is lost, added or out of order
  // fails the case.
  for (const auto& c : cases) EXPECT_EQ(launch_paths(c.args), c.paths);
}

// A URL gives a path only if its scheme is file, its host is empty or localhost, and its path is
// absolute; scheme and host are matched without regard to case. Six of the nine URLs pass: the one
// on another server, the https one and the relative one fall out. Percent escapes are undone first
// and the bytes then made valid text, so "%23" becomes "#" and "%FF" becomes U+FFFD.
TEST(OpenedPaths, TakesLocalFileUrlsOnly) {
  EXPECT_EQ(opened_paths({"file:///Users/u/My%20Notes/a%231.md", "file://localhost/x.md", "file:/y.md",
                          "file://server/share/z.md", "https://example.org/a.md", "file:relative.md",
                          "FILE:///upper.md", "file:///bad%FF.md", "file://LocalHost/host.md"}),
            (std::vector<std::string>{"/Users/u/My Notes/a#1.md", "/x.md", "/y.md", "/upper.md",
                                      "/bad" + fffd + ".md", "/host.md"}));
  // With no local file among the URLs the answer is an empty list, not an error.
  EXPECT_TRUE(opened_paths({"https://example.org/", "mailto:x@y"}).empty());
}

// The number of replacements depends on how far a sequence could still have been valid. E2 82 is
// the proper start of a three-byte character, so the two bytes together count as one error. In ED
// A0 80 the byte A0 may not follow ED, so ED fails alone and the two bytes after it, which can
// start nothing, fail one by one: three replacements.
TEST(PathText, ReplacesEachInvalidSequenceOnce) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain/путь.md", "plain/путь.md"},
      {"a\xFF" "b", "a" + fffd + "b"},
      {"\xE2\x82", fffd},                      // a truncated sequence is one error
      {"\xE2\x82" "x", fffd + "x"},
      {"\xC0\xAF", fffd + fffd},              // overlong: neither byte can start a sequence
      {"\xED\xA0\x80", fffd + fffd + fffd},  // a surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::path_text(c.in), c.out) << c.in;
}

// The join is purely textual: a relative path is put behind the current folder and a slash, and an
// absolute one is returned unchanged.
TEST(AbsolutePath, JoinsRelativePathsToTheCurrentFolder) {
  std::string cwd = fs::current_path().string();
  // If the tests run in the root folder, the current path already ends in a slash, and a second
  // one would make the expected text "//notes/a.md".
  if (cwd.back() != '/') cwd += '/';
  EXPECT_EQ(commands::absolute_path("/etc/x.md"), "/etc/x.md");
  EXPECT_EQ(commands::absolute_path("notes/a.md"), cwd + "notes/a.md");
  // An empty path gives the folder with its closing slash, because nothing is joined behind it.
  EXPECT_EQ(commands::absolute_path(""), cwd);
  // A tilde is an ordinary character here; replacing it by the home folder is a shell's work.
  EXPECT_EQ(commands::absolute_path("~/a.md"), cwd + "~/a.md");
}

// The expected texts are compared character by character, so the order of the JSON keys and the
// number format matter as well: a whole coordinate such as 200 is written "200.0".
TEST(DragPayload, WritesTheTagFirstAndOnlyTheVariantsFields) {
  DragPayload enter;
  enter.state = DragPayload::State::Enter;
  enter.x = 3;  // an enter carries no position even when one was reported
  EXPECT_EQ(enter.to_json(), R"({"state":"enter"})");
  DragPayload over;
  over.state = DragPayload::State::Over;
  over.x = 200;
  over.y = 150.5;
  EXPECT_EQ(over.to_json(), R"({"state":"over","x":200.0,"y":150.5})");
  DragPayload drop;
  drop.state = DragPayload::State::Drop;
  drop.paths = {"/a/b.md", "/a/c.png"};
  // JSON has no notation for infinity or NaN, so both must come out as null instead of making the
  // payload unparsable.
  drop.x = std::numeric_limits<double>::infinity();
  drop.y = std::nan("");
  EXPECT_EQ(drop.to_json(), R"({"state":"drop","paths":["/a/b.md","/a/c.png"],"x":null,"y":null})");
  DragPayload leave;
  leave.state = DragPayload::State::Leave;
  EXPECT_EQ(leave.to_json(), R"({"state":"leave"})");
  // File names on disk may hold arbitrary bytes, while JSON strings must be valid Unicode, so the
  // paths are repaired before they go into a payload.
  EXPECT_EQ(dropped_paths_to_strings({"/a/\xFF.md", "/b.png"}),
            (std::vector<std::string>{"/a/" + fffd + ".md", "/b.png"}));
}

// --- The page-file table -----------------------------------------------------------------------------------

std::string read(const fs::path& path) {
  // The bytes are wanted exactly as stored, since they are both compared and hashed. A file that
  // cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Builds the expected table from the two UI folders, keyed by slash and relative path: "app.css"
// in a root becomes "/app.css". The generated folder is read second, so its file replaces a source
// file with the same key. The map also keeps the keys sorted.
std::map<std::string, std::string> page_files_on_disk() {
  std::map<std::string, std::string> files;
  for (const char* root : {VLMT_SOURCE_DIR "/ui", VLMT_GEN_UI}) {
    // A folder that does not exist is passed over, because the directory iterator would throw on
    // it. The caller checks that something was found at all.
    if (!fs::is_directory(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      std::string rel = fs::relative(entry.path(), root).generic_string();
      // Leaves out hidden files and the contents of hidden folders, at the top ("." in front) as
      // well as deeper down ("/." inside the path).
      if (rel.starts_with(".") || rel.find("/.") != std::string::npos) continue;
      files["/" + rel] = read(entry.path());
    }
  }
  return files;
}

// Forms the source expression that a content policy uses to allow a script: the SHA-256 digest of
// its bytes in base64, inside single quotes.
std::string sha256_source(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  // The 32 digest bytes take 44 base64 characters, and EVP_EncodeBlock writes a closing NUL after
  // them, so 64 characters are room enough. Its return value leaves the NUL out, and resizing to
  // it cuts the string to exactly the 44 characters.
  std::string b64(64, '\0');
  b64.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, length)));
  return "'sha256-" + b64 + "'";
}

TEST(PageFiles, HoldsEveryPageFileUnderItsExactKey) {
  app::PageFiles files;
  auto disk = page_files_on_disk();
  // With nothing on disk the loop below would check no file and still pass.
  ASSERT_FALSE(disk.empty());
  // Equal sizes, together with each disk key being found below, leave no place for an extra entry
  // in the table.
  EXPECT_EQ(files.iter().size(), disk.size());
  for (const auto& [key, bytes] : disk) {
    auto got = files.get(key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(*got, bytes) << key;
  }
  // A lookup takes the key literally. It does not fold case, trim spaces, supply the leading slash
  // or turn "/" into the index page.
  for (const char* key : {"/INDEX.HTML", "/Index.html", "index.html", "/index.html ", "/", "", "/nope.js"}) {
    EXPECT_FALSE(files.get(key)) << key;
  }
  // The table also holds this style sheet as ready text. It must equal the file, or be empty when
  // there is no such file.
  auto css = disk.find("/markdown.css");
  EXPECT_EQ(files.table->markdown_css, css == disk.end() ? std::string() : css->second);
}

// Recomputes the hashes from the script files on disk and compares them with the stored list.
TEST(PageFiles, StoresScriptHashesSortedAndCorrect) {
  app::PageFiles files;
  std::vector<std::string> expected;
  for (const auto& [key, bytes] : page_files_on_disk()) {
    if (key.ends_with(".js")) expected.push_back(sha256_source(bytes));
  }
  // The map delivers the scripts in the order of their paths, but the stored list is ordered by
  // the hash texts, so the expected one has to be sorted again.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files.csp_hashes("/index.html"), expected);  // the page has no inline script
  // The list does not depend on the page: a key without a file gets the same script hashes.
  EXPECT_EQ(files.csp_hashes("/unknown.html"), expected);
}

// Neither foreign bytes nor empty input may pass for a valid stream; failure is reported by an
// empty result, not by empty text.
TEST(PageFiles, ValuesThatDoNotDecompressGiveNothing) {
  EXPECT_FALSE(app::brotli_decompress("not brotli at all"));
  EXPECT_FALSE(app::brotli_decompress(""));
  app::PageFiles files;
  // An entry from iter() carries the packed bytes, unlike get(), whose result equals the file's
  // contents.
  auto [key, packed] = files.iter().front();
  // Half of a stream may already yield some output. It must still count as a failure, or a damaged
  // value would be served as a shortened file.
  EXPECT_FALSE(app::brotli_decompress(packed.substr(0, packed.size() / 2))) << key;
}

// Compares whole policy strings, so the order of the directives and their spacing are fixed too.
TEST(Context, PolicyListsTheDirectivesInOrderWithTheScriptHashesForPages) {
  app::AppContext context = app::build_context(app::PageFiles{});
  const std::string base =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https: mdfile:; "
      "font-src 'self' data:; connect-src ipc:; object-src 'none'; base-uri 'none'; form-action 'none'";
  EXPECT_EQ(context.config.policy, base);
  // A style sheet gets the bare policy; the script hashes are added only for the page tested
  // below.
  EXPECT_EQ(context.policy_for("/app.css"), base);
  std::string sources;
  // Each hash brings its own leading space, so the joined text fits directly behind an existing
  // source.
  for (const auto& hash : context.files.csp_hashes("/index.html")) sources += " " + hash;
  std::string page = base;
  // "script-src 'self'" is 17 characters long, so the hashes land behind 'self' and before the
  // semicolon that ends the directive.
  page.insert(page.find("script-src 'self'") + 17, sources);
  EXPECT_EQ(context.policy_for("/index.html"), page);
  EXPECT_EQ(context.package.description, "Просмотр и редактирование Markdown");
  ASSERT_EQ(context.icon_size, 32);
  // 32 by 32 pixels with four bytes each are 4096 bytes.
  EXPECT_EQ(context.icon_rgba.size(), 4096u);
}

// --- The live draft ------------------------------------------------------------------------------------------

// Each case is a run of the draft's events; afterwards the draft file holds the named text, or is gone. The
// calls reach the dispatcher in the order of their numbers (by default their places in the run), but are
// carried out in the order of the run, as tasks that overtook each other would be.
TEST(LiveDraft, WritesTheDraftOnlyWhileDirtyAndNeverAfterQuitOrACleanReport) {
  // Dirty and Clean are the page's reports, Update a new draft text, Quit the deliberate end of
  // the program, and Exit the last chance to write as the process ends.
  enum Kind { Dirty, Clean, Update, Quit, Exit };
  struct Step {
    Kind kind;
    // Zero can serve as "not given" because the numbers used below start at 1.
    std::uint64_t sent = 0;  // the call's arrival; 0: its place in the run
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;  // each Update sends the draft "v<its arrival>"
    std::optional<std::string> file;
  };
  // In {Dirty, Update 3, Update 2} the third call runs first and writes "v3"; the second then
  // finds a newer draft stored and leaves the file alone. In {Dirty 1, Clean 3, Dirty 4, Update 2}
  // the document is dirty when the draft arrives, but 2 lies before the clean report 3, so that
  // text belongs to a state already given up and is not written.
  const Case cases[] = {
      {"a clean document writes no draft", {{Update}}, std::nullopt},
      {"a dirty document writes each change", {{Dirty}, {Update}, {Update}}, "v3"},
      {"a clean report deletes the file", {{Dirty}, {Update}, {Clean}}, std::nullopt},
      {"a draft after the clean report is not written", {{Dirty}, {Update}, {Clean}, {Update}}, std::nullopt},
      {"dirty again: written again", {{Dirty}, {Update}, {Clean}, {Dirty}, {Update}}, "v5"},
      {"quit deletes the file and the exit writes nothing", {{Dirty}, {Update}, {Quit}, {Exit}}, std::nullopt},
      {"a draft after quit is not written", {{Dirty}, {Update}, {Quit}, {Update}}, std::nullopt},
      {"a dirty exit writes the stored draft back", {{Dirty}, {Update}, {Exit}}, "v2"},
      {"a dirty exit with nothing stored writes nothing", {{Dirty}, {Exit}}, std::nullopt},
      {"an earlier draft that overtook a later one is overwritten by it", {{Dirty}, {Update, 2}, {Update, 3}}, "v3"},
      {"a later draft that was overtaken keeps the file", {{Dirty}, {Update, 3}, {Update, 2}}, "v3"},
      {"... and is what a dirty exit writes back", {{Dirty}, {Update, 3}, {Update, 2}, {Exit}}, "v3"},
      {"a draft sent before a clean report, come once dirty again, is not written",
       {{Dirty, 1}, {Clean, 3}, {Dirty, 4}, {Update, 2}}, std::nullopt},
      {"... and a draft sent after that report is", {{Dirty, 1}, {Clean, 3}, {Dirty, 4}, {Update, 2}, {Update, 5}}, "v5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder and a new App for each case, because a stored draft or dirty state left from
    // the previous case would change the result. The folder is declared first and so outlives the
    // objects that write into it.
    test::TempDir dir;
    const fs::path file = dir / "recovery.json";
    App app;
    // The path comes from a callable that can fail, which the next test uses. This one refers to
    // `file`, which therefore has to outlive `live`.
    commands::LiveDraft live(app, [&]() -> Result<std::string> { return file.string(); });
    std::uint64_t place = 0;
    for (Step step : c.steps) {
      // The place counts from 1, and steps with a number of their own move it on too: in {Dirty},
      // {Update}, {Clean} the clean report has number 3.
      const std::uint64_t sent = step.sent ? step.sent : place + 1;
      ++place;
      switch (step.kind) {
        case Dirty: live.set_dirty(true, sent); break;
        case Clean: live.set_dirty(false, sent); break;
        case Quit: live.quit(); break;
        case Update: {
          Draft draft;
          // The text carries the arrival number, so the file shows which of several drafts won.
          draft.text = "v" + std::to_string(sent);
          // A draft that is passed over because it is late or the document is clean still reports
          // success; only a real failure gives an error.
          ASSERT_TRUE(live.update(draft, sent).ok());
          break;
        }
        case Exit:
          // The exit writes what is stored, not a new snapshot: empty the file to see it written again.
          if (fs::exists(file)) fs::remove(file);
          live.write_on_exit();
          break;
      }
    }
    // No expected text means that the file must be absent, not merely empty.
    if (!c.file) {
      EXPECT_FALSE(fs::exists(file));
      continue;
    }
    // Reading the file back through the parser shows that it is a complete draft record and not
    // only that it contains the text.
    auto read = Draft::from_json_text(test::slurp(file));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->text, *c.file);
  }
}

// An update hands its failure back as text, whether the path could not be determined or the file
// could not be written.
TEST(LiveDraft, ReportsWhyTheDraftFileCannotBeFoundOrWritten) {
  test::TempDir dir;
  App app;
  commands::LiveDraft lost(app, []() -> Result<std::string> { return fail(std::string("no data folder")); });
  lost.set_dirty(true, 1);
  auto status = lost.update(Draft{}, 2);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "no data folder");
  // A folder where the file should be: the file error's display text.
  commands::LiveDraft blocked(app, [&]() -> Result<std::string> { return dir.path.string(); });
  // This second LiveDraft never had a dirty report of its own. It tries to write because the dirty
  // state lives in the App that both share; with a clean App the update would succeed without
  // touching the disk.
  status = blocked.update(Draft{}, 3);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "это не файл");
  // Neither failed update leaves its draft behind in the shared state.
  EXPECT_FALSE(app.draft.value.has_value());
}

// --- The menu ------------------------------------------------------------------------------------------------

TEST(Menu, HasTheSixSubmenusWithTheirEntries) {
  // One line per entry: "id|text|accelerator" for custom items, "=kind|text" for the system's, "-" for separators.
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"Vellumetra",
       {"=0|О программе Vellumetra", "-", "=1|Скрыть Vellumetra", "=2|Скрыть остальные", "=3|Показать все", "-",
        "quit|Выйти из Vellumetra|CmdOrCtrl+Q"}},
      {"Файл",
       {"new|Новый|CmdOrCtrl+N", "open|Открыть…|CmdOrCtrl+O", "-", "save|Сохранить|CmdOrCtrl+S",
        "save-as|Сохранить как…|CmdOrCtrl+Shift+S", "export|Экспорт в HTML…|CmdOrCtrl+Shift+E", "-",
        "print|Печать / PDF…|CmdOrCtrl+P", "-", "close|Закрыть окно|CmdOrCtrl+W"}},
      {"Правка",
       {"undo|Отменить|CmdOrCtrl+Z", "redo|Повторить|CmdOrCtrl+Shift+Z", "-", "=4|Вырезать", "=5|Копировать",
        "=6|Вставить", "select-all|Выбрать всё|CmdOrCtrl+A", "-", "find|Найти…|CmdOrCtrl+F",
        "replace|Найти и заменить…|CmdOrCtrl+Alt+F", "find-next|Найти далее|CmdOrCtrl+G",
        "find-prev|Найти ранее|CmdOrCtrl+Shift+G"}},
      {"Формат",
       {"bold|Жирный|CmdOrCtrl+B", "italic|Курсив|CmdOrCtrl+I", "strike|Зачёркнутый|CmdOrCtrl+Shift+X",
        "code|Код|CmdOrCtrl+E", "link|Ссылка…|CmdOrCtrl+K", "-", "h1|Заголовок 1|CmdOrCtrl+Alt+1",
        "h2|Заголовок 2|CmdOrCtrl+Alt+2", "h3|Заголовок 3|CmdOrCtrl+Alt+3", "paragraph|Обычный текст|CmdOrCtrl+Alt+0",
        "-", "ul|Маркированный список|CmdOrCtrl+Shift+8", "ol|Нумерованный список|CmdOrCtrl+Shift+7",
        "task|Список задач|CmdOrCtrl+Shift+9", "quote|Цитата|CmdOrCtrl+Shift+.", "codeblock|Блок кода|CmdOrCtrl+Alt+C",
        "-", "table|Таблица|CmdOrCtrl+Alt+T", "image|Картинка…|", "hr|Разделитель|"}},
      {"Вид",
       {"mode-edit|Редактор|CmdOrCtrl+1", "mode-split|Редактор и просмотр|CmdOrCtrl+2",
        "mode-preview|Просмотр|CmdOrCtrl+3", "-", "sidebar|Боковая панель|CmdOrCtrl+\\",
        "sync-scroll|Синхронная прокрутка|", "theme|Сменить тему|CmdOrCtrl+Shift+L", "-", "zoom-in|Крупнее|CmdOrCtrl+=",
        "zoom-out|Мельче|CmdOrCtrl+-", "zoom-reset|Обычный размер|CmdOrCtrl+0", "-", "=7|Во весь экран"}},
      {"Окно", {"=8|Свернуть", "=9|Масштаб"}},
  };
  const auto& table = menu_table();
  // This has to stop the test, since the loop uses the same index for both lists and would read
  // past the end of the shorter one.
  ASSERT_EQ(table.size(), expected.size());
  size_t custom = 0, predefined = 0, separators = 0;
  std::set<std::string> ids;
  for (size_t s = 0; s < table.size(); ++s) {
    EXPECT_EQ(table[s].title, expected[s].first);
    std::vector<std::string> rows;
    for (const auto& row : table[s].rows) {
      switch (row.kind) {
        case MenuRow::Kind::Custom:
          ++custom;
          ids.insert(std::string(row.id));
          // An entry without a shortcut ends in a bare "|", as "hr|Разделитель|" does.
          rows.push_back(std::string(row.id) + "|" + std::string(row.text) + "|" +
                         std::string(row.accelerator.value_or("")));
          break;
        case MenuRow::Kind::Predefined:
          ++predefined;
          // System entries are compared by the number of their enumerator, so reordering that
          // enumeration changes the rows here even if the menu looks the same.
          rows.push_back("=" + std::to_string(static_cast<int>(row.predefined)) + "|" + std::string(row.text));
          break;
        case MenuRow::Kind::Separator:
          ++separators;
          rows.push_back("-");
          break;
      }
    }
    EXPECT_EQ(rows, expected[s].second) << table[s].title;
  }
  EXPECT_EQ(custom, 41u);
  EXPECT_EQ(predefined, 10u);
  EXPECT_EQ(separators, 13u);
  // As many different ids as custom rows: no id occurs twice, so an id names exactly one entry.
  EXPECT_EQ(ids.size(), 41u);
}

// Builds real entries from the table with a default-constructed handle. The table's 41 custom
// rows, 10 system rows and 13 separators make 64, and the two left out bring the count to 62.
TEST(Menu, BuildsEveryEntryLeavingOutWhatThisDesktopLacks) {
  auto menu = build_menu(shell::Handle());
  ASSERT_TRUE(menu) << menu.error();
  ASSERT_EQ(menu->submenus.size(), 6u);
  size_t entries = 0;
  for (const auto& submenu : menu->submenus) {
    EXPECT_TRUE(submenu.enabled);
    for (const auto& item : submenu.items) {
      ++entries;
      if (item.kind == shell::MenuEntry::Kind::Custom) {
        EXPECT_TRUE(item.enabled);
        // A shortcut and its key code must come together. A text that was accepted but led to no
        // key would leave an entry that shows a shortcut and never reacts to it.
        EXPECT_EQ(item.accelerator.has_value(), item.accel_key != 0) << item.id;
      }
    }
  }
  EXPECT_EQ(entries, 62u);  // Hide Others and Show All have no counterpart here
  // An unknown modifier makes the creation of the entry fail instead of giving an entry without
  // its shortcut.
  EXPECT_FALSE(shell::custom_item(shell::Handle(), "x", "X", true, "CmdOrCtrl+Hyper+Q"));
}

TEST(Menu, ShowsEachAcceleratorAsWrittenWithCtrlForCmdOrCtrl) {
  // The page labels the same chords "Ctrl+Shift+S" and "Ctrl+\\"; the menu beside it must read alike, not in
  // the toolkit's own order and key names ("Shift+Ctrl+S", "Ctrl+Backslash").
  std::map<std::string, std::string> labels;
  auto menu = build_menu(shell::Handle());
  ASSERT_TRUE(menu) << menu.error();
  for (const auto& submenu : menu->submenus) {
    for (const auto& item : submenu.items) {
      if (item.kind == shell::MenuEntry::Kind::Custom) labels[item.id] = item.accel_label;
    }
  }
  // Hand-written samples of the awkward kinds: several modifiers, punctuation keys, a digit, and
  // entries without a shortcut, whose label is empty. The loop after them derives the label for
  // each row that has a shortcut.
  const std::map<std::string, std::string> some = {
      {"quit", "Ctrl+Q"},          {"save-as", "Ctrl+Shift+S"},   {"replace", "Ctrl+Alt+F"},
      {"quote", "Ctrl+Shift+."},   {"paragraph", "Ctrl+Alt+0"},   {"sidebar", "Ctrl+\\"},
      {"zoom-in", "Ctrl+="},       {"zoom-out", "Ctrl+-"},        {"image", ""},
      {"sync-scroll", ""},
  };
  for (const auto& [id, label] : some) EXPECT_EQ(labels.at(id), label) << id;
  for (const auto& submenu : menu_table()) {
    for (const auto& row : submenu.rows) {
      if (row.kind != MenuRow::Kind::Custom || !row.accelerator) continue;
      std::string expected = std::string(*row.accelerator);
      // Replaces the leading "CmdOrCtrl" only, so "CmdOrCtrl+Shift+S" becomes "Ctrl+Shift+S" and
      // the rest keeps its order and spelling. This relies on each shortcut in the table starting
      // with that word.
      expected.replace(0, std::string_view("CmdOrCtrl").size(), "Ctrl");
      EXPECT_EQ(labels.at(std::string(row.id)), expected) << row.id;
    }
  }
}

// --- The task runtime ----------------------------------------------------------------------------------------

TEST(Runtime, BlockingWorkReportsItsFailureAsText) {
  auto& runtime = shell::Runtime::global();
  EXPECT_EQ(runtime.blocking([] { return 7; }).value(), 7);
  // An exception in the work does not reach the caller as an exception; it comes back as an error
  // made of a fixed prefix and the exception's own text.
  auto failed = runtime.blocking([]() -> int { throw std::runtime_error("disk on fire"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "blocking task failed: disk on fire");
}

TEST(Runtime, TasksThatWaitNeverHoldUpOthers) {
  // Far more waiting tasks than threads at start (as with open dialogs): every one gets to run.
  auto& runtime = shell::Runtime::global();
  // If waiting tasks kept a fixed number of threads busy, fewer than 64 could start and the count
  // below would stop short.
  constexpr int waiting_tasks = 64;
  std::mutex mutex;
  std::condition_variable cv;
  int started = 0;
  bool release = false;
  for (int i = 0; i < waiting_tasks; ++i) {
    runtime.spawn([&] {
      // The lock guards `started` and `release`. Waiting on the condition gives it up, which is
      // what lets the other tasks and the test itself get in.
      std::unique_lock lock(mutex);
      // Each task counts twice, here when it begins and again once released, so the total goes to
      // 64 and then to 128.
      ++started;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
      ++started;
      cv.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  // The count cannot pass 64 yet, because `release` is still false, so testing for equality cannot
  // miss the moment. The time limit turns a stuck runtime into a failed test instead of a hang.
  bool all = cv.wait_for(lock, std::chrono::seconds(10), [&] { return started == waiting_tasks; });
  // Set even if the wait above ran out, so that the tasks already started can end and those still
  // queued can run straight through.
  release = true;
  cv.notify_all();
  // Every task must also finish before the test's locals go away: a task still waiting would touch them later.
  bool finished = cv.wait_for(lock, std::chrono::seconds(10), [&] { return started == 2 * waiting_tasks; });
  // Checked only after the second wait, so the tasks have been given their time to finish whatever
  // the first result was.
  EXPECT_TRUE(all);
  ASSERT_TRUE(finished);
}

}  // namespace
