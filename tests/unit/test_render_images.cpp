// Image references, mdfile URLs, the mdfile file server and the export page.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "protocol.h"
#include "render/images.h"
#include "render/render.h"

namespace fs = std::filesystem;

// A scheme starts with a letter and goes on with letters, digits, plus, minus or dot, so the
// underscore and the leading digit fail. A single letter before the colon is taken for a drive,
// hence false for "c:/img.png".
TEST(Images, HasScheme) {
  struct Case {
    const char* reference;
    bool scheme;
  } cases[] = {{"mailto:a", true}, {"ftp://x", true},   {"c:/img.png", false}, {"my_scheme:x", false},
               {"2x:y", false},    {"img.png", false},  {"a+b-c.d:x", true},   {":x", false}};
  for (auto [reference, scheme] : cases) EXPECT_EQ(render::has_scheme(reference), scheme) << reference;
}

// The query and fragment are cut off, the rest is percent-decoded and then joined to the base:
// "pics/a%20b.png?raw#top" with "/doc" gives "/doc/pics/a b.png". Absolute paths and file URLs
// without a foreign host need no base. Dot segments stay as written, and bytes that are not UTF-8
// after decoding, such as %FF, give nullopt.
TEST(Images, LocalImagePath) {
  std::optional<std::string> doc = "/doc";
  struct Case {
    const char* reference;
    std::optional<std::string> base;
    std::optional<std::string> path;
  } cases[] = {
      {"pics/a%20b.png?raw#top", doc, "/doc/pics/a b.png"},
      {"/abs/a.png", doc, "/abs/a.png"},
      {"/abs/a.png", std::nullopt, "/abs/a.png"},
      {"file:///abs/a.png", doc, "/abs/a.png"},
      {"file://localhost/abs/a.png", doc, "/abs/a.png"},
      {"file://server/a.png", doc, std::nullopt},
      {"//cdn/a.png", doc, std::nullopt},
      {"https://x/a.png", doc, std::nullopt},
      {"#top", doc, std::nullopt},
      {"a.png", std::nullopt, std::nullopt},
      {"../up.png", doc, "/doc/../up.png"},
      {"bad%FF.png", doc, std::nullopt},
  };
  for (const auto& c : cases) {
    auto path = render::local_image_path(c.reference, c.base);
    EXPECT_EQ(path ? std::optional(path->string()) : std::nullopt, c.path) << c.reference;
  }
}

// The path must begin with a slash and decode to UTF-8 without a NUL; %E0%A4 fails as a character
// cut short. A percent sign without two hex digits is kept literally, so "/50%" is unchanged, and
// %2F turns into a real separator.
TEST(Images, PathFromUrlPath) {
  struct Case {
    const char* url;
    std::optional<std::string> path;
  } cases[] = {{"/a%2Fb", "/a/b"},       {"/a%00b", std::nullopt}, {"a/b", std::nullopt}, {"/%E0%A4", std::nullopt},
               {"", std::nullopt},       {"/50%", "/50%"},         {"/%zz", "/%zz"},       {"/%c3%a4", "/\xC3\xA4"}};
  for (const auto& c : cases) {
    auto path = render::path_from_url_path(c.url);
    EXPECT_EQ(path ? std::optional(path->string()) : std::nullopt, c.path) << c.url;
  }
}

// Encoding works byte by byte on UTF-8, so a two-byte letter becomes %D1%84. Separators survive,
// backslashes turn into slashes, and a drive path gains a leading slash. A byte that is not UTF-8
// is replaced by U+FFFD, which encodes as %EF%BF%BD.
TEST(Images, FileUrl) {
  struct Case {
    const char* path;
    const char* url;
  } cases[] = {
      {"/Users/u/My Pics/a#1.png", "mdfile://localhost/Users/u/My%20Pics/a%231.png"},
      {"/d/\xD1\x84.png", "mdfile://localhost/d/%D1%84.png"},
      {"C:\\img\\a.png", "mdfile://localhost/C:/img/a.png"},
      {"", "mdfile://localhost"},
      {"/a/", "mdfile://localhost/a/"},
      {"/a//b", "mdfile://localhost/a//b"},
      {"/q?\"<>[]^`{|}%\x7f\x01", "mdfile://localhost/q%3F%22%3C%3E%5B%5D%5E%60%7B%7C%7D%25%7F%01"},
      {"/@!$&'()*+,-.:;=_~", "mdfile://localhost/@!$&'()*+,-.:;=_~"},
      {"/bad\xFF", "mdfile://localhost/bad%EF%BF%BD"},
  };
  for (auto [path, url] : cases) EXPECT_EQ(render::file_url(path), url) << path;
}

// The extension comes from the last path component, in either case. A name that is just ".png" has
// none, a trailing slash is ignored, and an extension on a parent folder does not count.
TEST(Images, ImageMime) {
  struct Case {
    const char* path;
    std::optional<std::string_view> mime;
  } cases[] = {{"A.PNG", "image/png"},    {"photo.JpEg", "image/jpeg"}, {".png", std::nullopt},
               {"archive.png.gz", std::nullopt}, {"icon.ico", "image/x-icon"}, {"/d/x.svg/", "image/svg+xml"},
               {"/d.png/x", std::nullopt}, {"noext", std::nullopt}, {"a.avif", "image/avif"}, {"w.webp", "image/webp"}};
  for (auto [path, mime] : cases) EXPECT_EQ(render::image_mime(path), mime) << path;
}

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the X's in place, so it needs a writable array and not a string literal.
    char name[] = "/tmp/vlmt-render-XXXXXX";
    path = ::mkdtemp(name);
  }
  // Runs even when a failed ASSERT leaves the test early, so the large files made below do not
  // pile up.
  ~TempDir() { fs::remove_all(path); }
  fs::path write(const std::string& name, const std::string& bytes) const {
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // caller can read the file.
    std::ofstream(path / name, std::ios::binary) << bytes;
    return path / name;
  }
  // A file of `size` bytes without writing them.
  fs::path sized(const std::string& name, off_t size) const {
    int fd = ::open((path / name).c_str(), O_CREAT | O_WRONLY, 0644);
    // Growing an empty file this way leaves a hole that reads as zero bytes, so 60 MiB costs next
    // to no time or disk space.
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return path / name;
  }
};

}  // namespace

TEST(ServePath, StatusesTypesAndHeaders) {
  TempDir dir;
  dir.write("a.png", "PNG!");
  dir.write("b.jpg", "JPG!");
  dir.write("notes.txt", "text");
  fs::create_directory(dir.path / "x.png");
  // Links are judged by their target, not their own name: "a-link.png" leads to text and is
  // refused, while "picture" has no extension yet is served as a JPEG.
  fs::create_symlink(dir.path / "notes.txt", dir.path / "a-link.png");
  fs::create_symlink(dir.path / "b.jpg", dir.path / "picture");
  fs::create_symlink(dir.path / "gone.png", dir.path / "dangling.png");
  dir.sized("big.png", 60 << 20);
  // The size limit is inclusive: 52,428,800 bytes are served, while the 62,914,560 of the file
  // above get 413.
  dir.sized("limit.png", 52'428'800);
  // A path that leads through a regular file is refused with 403, unlike a missing name, which
  // gives 404. The last row keeps a NUL after "a.png" by passing the length 2 explicitly; a C
  // string call would stop there and find the real image.
  struct Case {
    fs::path path;
    int status;
    std::string type;
  } cases[] = {
      {dir.path / "a.png", 200, "image/png"},
      {dir.path / "picture", 200, "image/jpeg"},
      {dir.path / "limit.png", 200, "image/png"},
      {dir.path / "notes.txt", 403, "text/plain"},
      {dir.path / "a-link.png", 403, "text/plain"},
      {dir.path / "x.png", 403, "text/plain"},
      {dir.path / "missing.png", 404, "text/plain"},
      {dir.path / "dangling.png", 404, "text/plain"},
      {dir.path / "notes.txt" / "a.png", 403, "text/plain"},
      {dir.path / "big.png", 413, "text/plain"},
      {std::string(dir.path / "a.png") + std::string("\0x", 2), 403, "text/plain"},
  };
  for (const auto& c : cases) {
    protocol::Response r = protocol::serve_path(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.content_type(), c.type) << c.path;
    if (c.status != 200) EXPECT_TRUE(r.body.empty());
    // Refusals carry the same four headers in the same order as served images. The count is an
    // ASSERT because the lines below index into the list.
    ASSERT_EQ(r.headers.size(), 4u);
    EXPECT_EQ(r.headers[0].first, "Content-Type");
    EXPECT_EQ(r.headers[1], (std::pair<std::string, std::string>{"Content-Security-Policy",
                                                                  "default-src 'none'; style-src 'unsafe-inline'"}));
    EXPECT_EQ(r.headers[2], (std::pair<std::string, std::string>{"X-Content-Type-Options", "nosniff"}));
    EXPECT_EQ(r.headers[3], (std::pair<std::string, std::string>{"Cache-Control", "no-cache"}));
  }
  EXPECT_EQ(protocol::serve_path(dir.path / "a.png").body, "PNG!");
  EXPECT_EQ(protocol::serve_path(dir.path / "limit.png").body.size(), 52'428'800u);
}

TEST(ServePath, UrlPaths) {
  TempDir dir;
  fs::create_directory(dir.path / "My Pics");
  dir.write("My Pics/a#1.png", "x");
  // Makes the full round trip: file_url writes the space and "#" as %20 and %23, the origin is cut
  // off, and the server must decode the rest back to the same file.
  EXPECT_EQ(protocol::serve_url_path(render::file_url(dir.path / "My Pics" / "a#1.png")
                                         .substr(std::string_view("mdfile://localhost").size()))
                .status,
            200);
  // A path that cannot be decoded is a malformed request, 400, and is kept apart from the 403 and
  // 404 of paths that decode well.
  for (const char* bad : {"/a%00b.png", "a.png", "/%E0%A4.png", ""}) {
    protocol::Response r = protocol::serve_url_path(bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.headers.size(), 4u);
  }
  // Decodes without trouble but names a folder, so it is refused like one.
  EXPECT_EQ(protocol::serve_url_path("/").status, 403);
}

TEST(ExportPage, Skeleton) {
  // The title is escaped, quotes included, and the style text goes in as it is with a newline
  // added, hence the blank line before the closing style tag.
  std::string page = render::export_page("", "Q&A <draft> \"x\"", std::nullopt, "body{}\n");
  EXPECT_EQ(page,
            "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<title>Q&amp;A &lt;draft&gt; &quot;x&quot;</title>\n<style>\nbody{}\n\n</style>\n</head>\n"
            "<body class=\"export\">\n<article class=\"markdown-body\">\n</article>\n</body>\n</html>\n");
  std::string with_body = render::export_page("# T", "", std::nullopt, "");
  EXPECT_NE(with_body.find("<title></title>\n<style>\n\n</style>"), std::string::npos);
  EXPECT_NE(with_body.find("<article class=\"markdown-body\">\n<h1"), std::string::npos);
  EXPECT_TRUE(with_body.ends_with("</h1>\n</article>\n</body>\n</html>\n"));
}

TEST(ExportPage, InlinesLocalImagesUpToTenMiB) {
  TempDir dir;
  dir.write("a.png", "abcd");
  dir.write("note.txt", "x");
  dir.sized("exact.gif", 10'485'760);
  // One byte past 10 MiB, which is 10,485,760. An image that is not inlined keeps the reference it
  // was written with.
  dir.sized("over.gif", 10'485'761);
  fs::create_symlink(dir.path / "a.png", dir.path / "link-to-png");
  std::optional<std::string> base = dir.path.string();
  // Returns what stands between the first src=" and the next quote; the 5 skips those opening
  // characters. "(none)" tells a missing attribute from an empty one.
  auto src_of = [&](const std::string& reference, const std::optional<std::string>& folder) {
    std::string page = render::export_page("![i](" + reference + ")", "t", folder, "");
    size_t at = page.find("src=\"");
    if (at == std::string::npos) return std::string("(none)");
    return page.substr(at + 5, page.find('"', at + 5) - at - 5);
  };
  // Four bytes encode as one full group of three plus a single byte, hence the two padding signs.
  EXPECT_EQ(src_of("a.png", base), "data:image/png;base64,YWJjZA==");
  EXPECT_EQ(src_of("link-to-png", base), "data:image/png;base64,YWJjZA==");  // the type of the target
  // The file is all zero bytes, and base64 writes zero bits as "A".
  EXPECT_TRUE(src_of("exact.gif", base).starts_with("data:image/gif;base64,AAAA"));
  EXPECT_EQ(src_of("over.gif", base), "over.gif");
  EXPECT_EQ(src_of("note.txt", base), "note.txt");
  EXPECT_EQ(src_of("missing.png", base), "missing.png");
  EXPECT_EQ(src_of("https://x.org/a.png", base), "https://x.org/a.png");
  // Without a folder a relative reference cannot be resolved and stays as written; the absolute
  // forms below need none.
  EXPECT_EQ(src_of("a.png", std::nullopt), "a.png");
  EXPECT_EQ(src_of(dir.path.string() + "/a.png", std::nullopt), "data:image/png;base64,YWJjZA==");
  EXPECT_EQ(src_of("file://" + dir.path.string() + "/a.png", std::nullopt), "data:image/png;base64,YWJjZA==");
}
