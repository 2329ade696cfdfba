/*
 * Turns one request record from JSON and several answer records into JSON text. Reading goes
 * through a form struct that read_record is instantiated with; writing appends to a string through
 * a Writer. The write_ helpers emit either a whole object or, in write_place, only keys for an
 * object the caller has already opened, so the order of calls is the order of keys in the output.
 */
#include "commands/page_records.h"

#include "storage/records.h"

using namespace records;

namespace {

// One field number runs through keys, required and the cases of read, so a new field needs the
// same position in all three. The element count also stands in full_array and has to follow.
struct RenderRequestForm {
  using Record = RenderRequest;
  static constexpr std::array<std::string_view, 3> keys = {"text", "dir", "remoteImages"};
  static constexpr std::array<bool, 3> required = {true, false, true};
  static constexpr bool short_array_ok = false;
  static constexpr std::string_view name = "struct RenderRequest";
  static constexpr std::string_view full_array = "struct RenderRequest with 3 elements";
  static Record initial() { return {}; }
  // The default branch takes field 2, the last one. A fourth key without its own case would be
  // read into remoteImages.
  static Status read(Record& r, std::size_t field, const Json& v) {
    switch (field) {
      case 0: return read_string(v, r.text);
      case 1: return read_optional_string(v, r.dir);
      default: return read_bool(v, r.remoteImages);
    }
  }
};

void write_offered(Writer& w, const OfferedDraft& o) {
  w.begin_object();
  w.key("id");
  w.string(o.id);
  w.key("draft");
  write_draft(w, o.draft);
  w.key("diskChanged");
  w.boolean(o.diskChanged);
  w.end_object();
}

// Where a document is: the fields that opening and saving both answer with.
void write_place(Writer& w, const std::string& path, const std::string& name, const std::string& dir) {
  w.key("path");
  w.string(path);
  w.key("name");
  w.string(name);
  w.key("dir");
  w.string(dir);
}

// Shared by the single entry and the list, so both give an entry the same form.
void write_folder_entry(Writer& w, const FolderEntry& e) {
  w.begin_object();
  w.key("name");
  w.string(e.name);
  w.key("path");
  w.string(e.path);
  w.end_object();
}

}  // namespace

Result<RenderRequest, std::string> RenderRequest::from_json(const Json& value) {
  return read_record<RenderRequestForm>(value);
}

std::string OpenResult::to_json() const { return write(true); }
std::string OpenResult::to_json_without_text() const { return write(false); }

// Both public forms come through here, so they differ only in the value of "text" and cannot drift
// apart in their other keys.
std::string OpenResult::write(bool with_text) const {
  // The text is counted only when it is written: with 1 MB of text, the form without it doesn't
  // ask for that megabyte.
  std::string out = buffer_for((with_text ? text.size() : 0) + path.size() + dir.size());
  Writer w(out);
  w.begin_object();
  write_place(w, path, name, dir);
  w.key("text");
  if (with_text) {
    w.string(text);
  } else {
    w.optional_string(std::nullopt);
  }
  w.key("eol");
  w.string(eol_to_json(eol));
  w.key("mixed");
  w.boolean(mixed);
  w.key("bom");
  w.boolean(bom);
  w.key("hash");
  w.string(hash);
  w.end_object();
  return out;
}

std::string SaveResult::to_json() const {
  std::string out = buffer_for(path.size() + dir.size());
  Writer w(out);
  w.begin_object();
  write_place(w, path, name, dir);
  w.key("hash");
  w.string(hash);
  w.end_object();
  return out;
}

std::string FolderEntry::to_json() const {
  std::string out = buffer_for(path.size());
  Writer w(out);
  write_folder_entry(w, *this);
  return out;
}

std::string FolderEntry::list_to_json(const std::vector<FolderEntry>& entries) {
  std::string out;
  // A starting capacity, not a limit: the string grows with the entries.
  out.reserve(128);
  Writer w(out);
  w.begin_array();
  for (const FolderEntry& e : entries) write_folder_entry(w, e);
  w.end_array();
  return out;
}

std::string OfferedDraft::to_json() const {
  std::string out = buffer_for(draft.text.size());
  Writer w(out);
  write_offered(w, *this);
  return out;
}

std::string StartupResult::to_json() const {
  // The draft texts are summed first so the buffer is sized once: drafts of 300 and 500 bytes ask
  // for 800, instead of growing the string and copying it while writing.
  std::size_t texts = 0;
  for (const OfferedDraft& o : recovery) texts += o.draft.text.size();
  std::string out = buffer_for(texts);
  Writer w(out);
  w.begin_object();
  w.key("settings");
  write_settings(w, settings);
  w.key("recovery");
  w.begin_array();
  for (const OfferedDraft& o : recovery) write_offered(w, o);
  w.end_array();
  w.key("platform");
  w.string(platform);
  w.end_object();
  return out;
}
