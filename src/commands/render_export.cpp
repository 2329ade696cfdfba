// render, export_html and list_folder: all of their work runs on the blocking pool, so neither the event loop
// nor a runtime worker renders a large document or scans a folder.
#include "commands/render_export.h"

#include <utility>

#include "commands/page_files.h"
#include "commands/args.h"
#include "commands/commands.h"
#include "commands/folder.h"
#include "commands/paths.h"
#include "render/render.h"
#include "shell/runtime.h"
#include "storage/doc.h"
#include "storage/records.h"

namespace commands {
namespace {

// A missing folder and an empty one both become nullopt, so the renderer sees a single form of "no
// folder".
std::optional<std::string> folder_or_none(const std::optional<std::string>& dir) {
  if (dir && !dir->empty()) return dir;
  return std::nullopt;
}

}  // namespace

// The view points into the page table's own data; nothing is copied.
std::string_view document_style_sheet() { return app::page_table.markdown_css; }

// Only the folder is normalised; remoteImages goes to the preview mode as the request gave it.
std::string render_blocking(const RenderRequest& request) {
  return render::render(request.text, render::ImageMode::Preview{folder_or_none(request.dir), request.remoteImages});
}

Result<void, std::string> export_html_blocking(std::string_view text, std::string_view title,
                                               const std::optional<std::string>& dir, std::string_view path) {
  // The page is built before the target is looked at, so a bad target is reported after the rendering.
  std::string page = render::export_page(text, title, folder_or_none(dir), document_style_sheet());
  // A relative target is resolved at this moment: "out.html" with the current folder "/home/u" is
  // written to "/home/u/out.html".
  auto written = doc::write_atomic(absolute_path(path), page);
  if (!written) return fail(written.error().message());
  return {};
}

Answer render(const Request& request) {
  auto req = read_request_arg(request.args, request.cmd);
  if (!req) return fail(req.error());
  // The lambda borrows req by reference, which relies on blocking not returning before the work
  // has ended. The outer result must be checked before value() is used.
  auto html = shell::Runtime::global().blocking([&] { return render_blocking(*req); });
  if (!html) return fail(html.error());
  std::string answer;
  // Room for the two quotes and an eighth more for escapes: 8000 bytes of HTML reserve 9002. More
  // escapes than that only cost a reallocation.
  answer.reserve(html.value().size() + html.value().size() / 8 + 2);
  records::append_string(answer, html.value());
  return answer;
}

// The arguments are read in the order path, text, title, dir, and the first bad one is the one
// reported. All are checked before any work is queued, so a bad argument leaves the target
// untouched.
Answer export_html(const Request& request) {
  auto path = read_string_arg(request.cmd, request.args, "path");
  if (!path) return fail(path.error());
  auto text = read_string_arg(request.cmd, request.args, "text");
  if (!text) return fail(text.error());
  auto title = read_string_arg(request.cmd, request.args, "title");
  if (!title) return fail(title.error());
  auto dir = read_optional_string_arg(request.cmd, request.args, "dir");
  if (!dir) return fail(dir.error());
  auto done = shell::Runtime::global().blocking([&] { return export_html_blocking(*text, *title, *dir, *path); });
  // Two results are nested here: the outer one tells whether the pool ran the work, the inner one
  // whether the export succeeded. The inner one can be looked at only once the outer one has
  // passed.
  if (!done) return fail(done.error());
  if (!done.value()) return fail(done.value().error());
  return json_null();
}

Answer list_folder(const Request& request) {
  auto dir = read_string_arg(request.cmd, request.args, "dir");
  if (!dir) return fail(dir.error());
  auto listed = shell::Runtime::global().blocking([&] { return list_folder_blocking(*dir); });
  if (!listed) return fail(listed.error());
  // As in export_html, the pool's failure is checked first and the folder scan's own failure
  // second.
  if (!listed.value()) return fail(listed.value().error());
  return FolderEntry::list_to_json(listed.value().value());
}

}  // namespace commands
