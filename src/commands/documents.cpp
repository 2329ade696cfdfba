// open_file, read_file and save_file: the document's bytes move on the blocking pool; the watch and the recent
// list change in the command's task, and only after the file work succeeded.
#include "commands/documents.h"

#include <utility>

#include "commands/app_state.h"
#include "commands/args.h"
#include "commands/paths.h"
#include "commands/recent.h"
#include "commands/watch_document.h"
#include "shell/json_text.h"
#include "shell/runtime.h"
#include "storage/doc.h"
#include "watch/watch_list.h"

namespace commands {

std::string name_of(std::string_view absolute) {
  auto pair = watch::pair_of(absolute);
  return pair ? path_text(pair->name) : std::string();
}

std::string dir_of(std::string_view absolute) { return path_text(watch::parent_of(absolute).value_or("")); }

namespace {

// The document as read, its fingerprint still to take.
Result<OpenResult, std::string> read_unhashed(std::string_view path) {
  std::string absolute = absolute_path(path);
  auto decoded = doc::read(absolute);
  if (!decoded) return fail(decoded.error().message());
  OpenResult result;
  result.path = path_text(absolute);
  result.name = name_of(absolute);
  result.dir = dir_of(absolute);
  result.text = std::move(decoded->text);
  result.eol = decoded->eol;
  result.mixed = decoded->mixed;
  result.bom = decoded->bom;
  return result;
}

Result<OpenResult, std::string> read_unhashed_async(std::string_view path) {
  auto done = shell::Runtime::global().blocking([&] { return read_unhashed(path); });
  if (!done) return fail(done.error());
  return std::move(done).value();
}

// A text at least this long is answered in the split form, which the shell hands on as it stands: it would
// lift the text out of a JSON answer this large anyway, after this side had escaped every character of it.
constexpr std::size_t split_text = 64 * 1024;

// The answer of a document just read: the fingerprint is taken on the pool while the answer is written
// here, then put in its place, the last value of the (head of the) answer.
Answer answer_read(OpenResult& result) {
  constexpr std::string_view slot = "0000000000000000\"}";
  auto hashing = shell::Runtime::global().start_blocking([&] { return doc::text_hash(result.text); });
  bool split = result.text.size() >= split_text;
  std::string answer;
  std::size_t head_end = 0;
  try {
    result.hash = std::string(slot.substr(0, 16));
    if (split) {
      answer = shell::split_form_start(R"(["text"])", {result.to_json_without_text()});
      head_end = answer.size() - 1;
      answer.reserve(answer.size() + result.text.size());
      answer += result.text;
    } else {
      answer = result.to_json();
      head_end = answer.size();
    }
  } catch (...) {
    (void)shell::Runtime::wait(hashing);
    throw;
  }
  auto hash = shell::Runtime::wait(hashing);
  if (!hash) return fail(hash.error());
  result.hash = std::move(hash).value();
  if (head_end < slot.size() || answer.compare(head_end - slot.size(), slot.size(), slot) != 0) {
    return result.to_json();  // not where it was expected: written again, whole
  }
  answer.replace(head_end - slot.size(), 16, result.hash);
  if (!split) return answer;
  AnswerText form(std::move(answer));
  form.split = true;
  return form;
}

}  // namespace

Result<OpenResult, std::string> read_file_blocking(std::string_view path) {
  auto result = read_unhashed(path);
  if (result) result->hash = doc::text_hash(result->text);
  return result;
}

Result<OpenResult, std::string> load_doc_async(std::string_view path) {
  auto done = shell::Runtime::global().blocking([&] { return read_file_blocking(path); });
  if (!done) return fail(done.error());
  return std::move(done).value();
}

DocResult<void> save_file_blocking(const std::string& absolute, std::string_view text, Eol eol, bool bom) {
  return doc::write_atomic(absolute, doc::encode(text, eol, bom));
}

Answer open_file(const Request& request) {
  auto path = read_string_arg(request.cmd, request.args, "path");
  if (!path) return fail(path.error());
  auto opened = read_unhashed_async(*path);
  if (!opened) return fail(opened.error());
  watch_document(request.handle.state<App>(), request.handle, opened->path);
  remember_recent(request.handle, opened->path);
  return answer_read(*opened);
}

Answer read_file(const Request& request) {
  auto path = read_string_arg(request.cmd, request.args, "path");
  if (!path) return fail(path.error());
  auto read = read_unhashed_async(*path);
  if (!read) return fail(read.error());
  return answer_read(*read);
}

Answer save_file(const Request& request) {
  auto path = read_string_arg(request.cmd, request.args, "path");
  if (!path) return fail(path.error());
  auto text_arg = read_string_arg_in_place(request.cmd, request.args, "text");
  if (!text_arg) return fail(text_arg.error());
  const std::string& text = *text_arg.value();
  auto eol = read_eol_arg(request.cmd, request.args, "eol");
  if (!eol) return fail(eol.error());
  auto bom = read_bool_arg(request.cmd, request.args, "bom");
  if (!bom) return fail(bom.error());

  std::string absolute = absolute_path(*path);
  // The file is written on the pool while this task takes the fingerprint, which is of the text as the page
  // holds it, so it does not depend on the line endings or the mark. The task waits for the job before it
  // returns, so the job may read the arguments in place: a 20 MiB text is not copied.
  auto writing = shell::Runtime::global().start_blocking([&] { return save_file_blocking(absolute, text, *eol, *bom); });
  std::string hash;
  try {
    hash = doc::text_hash(text);
  } catch (...) {
    (void)shell::Runtime::wait(writing);
    throw;
  }
  auto done = shell::Runtime::wait(writing);
  if (!done) return fail(done.error());
  if (!*done) return fail(done->error().message());

  watch_document(request.handle.state<App>(), request.handle, absolute);
  SaveResult result{path_text(absolute), name_of(absolute), dir_of(absolute), std::move(hash)};
  remember_recent(request.handle, result.path);
  return result.to_json();
}

}  // namespace commands
