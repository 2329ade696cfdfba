// open_dialog, save_dialog and pick_image. Each task blocks its own worker until the user answers; the panel
// itself lives on the main thread, which stays free meanwhile.
#include <utility>
#include <vector>

#include "commands/args.h"
#include "commands/commands.h"
#include "commands/paths.h"
#include "shell/services.h"
#include "texts.h"

namespace commands {
namespace {

// The shared base of the three panels. A missing folder and an empty one are treated alike:
// `start_folder` keeps its default, so an empty text from the page is not passed on as a folder.
shell::FileDialog panel(shell::FileDialog::Kind kind, std::string title, std::vector<shell::FileFilter> filters,
                        const std::optional<std::string>& dir) {
  shell::FileDialog dialog;
  dialog.kind = kind;
  dialog.title = std::move(title);
  dialog.filters = std::move(filters);
  if (dir && !dir->empty()) dialog.start_folder = *dir;
  dialog.parent_window = "main";
  return dialog;
}

// "txt" is offered here although `is_listed_name` leaves it out, so a text file can be picked in
// this panel without showing up in the folder list.
shell::FileDialog open_document_panel(const std::optional<std::string>& dir) {
  return panel(shell::FileDialog::Kind::Open, std::string(texts::panel.open_document),
               {{"Markdown", {"md", "markdown", "mdown", "mkd", "mkdn", "mdx", "txt"}}, {std::string(texts::panel.all_files_filter), {"*"}}}, dir);
}

// The flag switches title and filter together, so an export is offered "html" and a document "md"
// or "markdown".
shell::FileDialog save_document_panel(const std::string& name, const std::optional<std::string>& dir, bool export_html) {
  shell::FileDialog dialog = export_html
                                 ? panel(shell::FileDialog::Kind::Save, std::string(texts::panel.export_html), {{"HTML", {"html"}}}, dir)
                                 : panel(shell::FileDialog::Kind::Save, std::string(texts::panel.save_document), {{"Markdown", {"md", "markdown"}}}, dir);
  dialog.suggested_name = name;  // always, even when empty
  return dialog;
}

shell::FileDialog pick_image_panel(const std::optional<std::string>& dir) {
  return panel(shell::FileDialog::Kind::Open, std::string(texts::panel.pick_image),
               {{std::string(texts::panel.images_filter), {"png", "jpg", "jpeg", "gif", "webp", "svg", "bmp", "ico", "avif"}}}, dir);
}

// The chosen path as text, or null when the panel was cancelled.
Answer ask(const Request& request, const shell::FileDialog& dialog) {
  auto chosen = shell::pick_file(request.handle, dialog);
  // Cancelling is an answer, not an error. The page gets JSON null, while a path arrives as a JSON
  // string, so the two stay distinct even for a file called "null".
  if (!chosen) return json_null();
  return json_text(Json(path_text(*chosen)));
}

}  // namespace

Answer open_dialog(const Request& request) {
  auto dir = read_optional_string_arg(request.cmd, request.args, "dir");
  if (!dir) return fail(dir.error());
  // `dir` has two layers: the check above dealt with a failed argument read, and `*dir` is the
  // optional inside, which may still hold nothing.
  return ask(request, open_document_panel(*dir));
}

// The arguments are read in turn and the first bad one ends the call before a panel appears. The
// answer is just the chosen path; nothing is written here.
Answer save_dialog(const Request& request) {
  auto name = read_string_arg(request.cmd, request.args, "name");
  if (!name) return fail(name.error());
  auto dir = read_optional_string_arg(request.cmd, request.args, "dir");
  if (!dir) return fail(dir.error());
  auto export_html = read_bool_arg(request.cmd, request.args, "export");
  if (!export_html) return fail(export_html.error());
  return ask(request, save_document_panel(*name, *dir, *export_html));
}

Answer pick_image(const Request& request) {
  auto dir = read_optional_string_arg(request.cmd, request.args, "dir");
  if (!dir) return fail(dir.error());
  return ask(request, pick_image_panel(*dir));
}

}  // namespace commands
