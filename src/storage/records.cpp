/*
 * Maps drafts, settings and the line ending inside a draft to JSON and back. For reading, each
 * form struct supplies a key table and a field switch, and the generic record reader looks up a
 * key's index in the table and hands it to the switch. For writing, a function per record issues
 * the same keys by hand in the same order. A new field therefore has to be added to the key table,
 * the required flags, the switch and the write function together.
 */
#include "storage/records.h"

#include <limits>

namespace records {
namespace {

std::string unknown_variant(std::string_view name) {
  return "unknown variant `" + std::string(name) + "`, expected `lf` or `crlf`";
}

// How one record maps to JSON: its keys in field order, which are required, and the reader of each field.
struct DraftForm {
  using Record = Draft;
  static constexpr std::array<std::string_view, 6> keys = {"path", "text", "eol", "bom", "diskHash", "savedAt"};
  // Matched to the keys by position: a draft without path or diskHash is accepted and keeps them
  // empty, while a missing text, eol, bom or savedAt fails the read.
  static constexpr std::array<bool, 6> required = {false, true, true, true, false, true};
  // An array of five elements is refused here even though diskHash may be absent from an object,
  // because array elements are identified by position alone.
  static constexpr bool short_array_ok = false;
  static constexpr std::string_view name = "struct Draft";
  static constexpr std::string_view full_array = "struct Draft with 6 elements";
  static Record initial() { return {}; }
  static Status read(Record& r, std::size_t field, const Json& v) {
    switch (field) {
      case 0: return read_optional_string(v, r.path);
      case 1: return read_string(v, r.text);
      case 2: return read_eol(v, r.eol);
      case 3: return read_bool(v, r.bom);
      case 4: return read_optional_string(v, r.diskHash);
      default: return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64", r.savedAt);
    }
  }
};

struct SettingsForm {
  using Record = Settings;
  static constexpr std::array<std::string_view, 9> keys = {"theme", "mode",         "sidebar",    "sidebarTab", "split",
                                                           "fontSize", "remoteImages", "syncScroll", "recent"};
  // Empty braces make every flag false, so an empty object reads as the defaults.
  static constexpr std::array<bool, 9> required = {};
  // With this set, an array of two strings fills theme and mode and leaves the other seven fields
  // at their defaults.
  static constexpr bool short_array_ok = true;
  static constexpr std::string_view name = "struct Settings";
  static constexpr std::string_view full_array = "";
  // Starting from the defaults is what gives keys absent from the input their values.
  static Record initial() { return Settings::defaults(); }
  static Status read(Record& r, std::size_t field, const Json& v) {
    switch (field) {
      case 0: return read_string(v, r.theme);
      case 1: return read_string(v, r.mode);
      case 2: return read_bool(v, r.sidebar);
      case 3: return read_string(v, r.sidebarTab);
      case 4: return read_double(v, r.split);
      // Read through a 64-bit local because the reader stores that type; the 32-bit maximum passed
      // as the limit keeps the cast from dropping bits, and a failed read leaves fontSize as it
      // was.
      case 5: {
        std::uint64_t size = 0;
        Status read = read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32", size);
        if (read) r.fontSize = static_cast<std::uint32_t>(size);
        return read;
      }
      case 6: return read_bool(v, r.remoteImages);
      case 7: return read_bool(v, r.syncScroll);
      default: return read_strings(v, r.recent);
    }
  }
};

}  // namespace

// Adapts the value-returning reader to the field-reader shape the form needs; `out` is assigned
// only on success.
Status read_eol(const Json& v, Eol& out) {
  auto eol = eol_from_json(v);
  if (!eol) return fail(std::move(eol).error());
  out = *eol;
  return {};
}

void write_draft(Writer& w, const Draft& d) {
  w.begin_object();
  w.key("path");
  w.optional_string(d.path);
  w.key("text");
  w.string(d.text);
  w.key("eol");
  w.string(eol_to_json(d.eol));
  w.key("bom");
  w.boolean(d.bom);
  w.key("diskHash");
  w.optional_string(d.diskHash);
  w.key("savedAt");
  w.unsigned_integer(d.savedAt);
  w.end_object();
}

void write_settings(Writer& w, const Settings& s) {
  w.begin_object();
  w.key("theme");
  w.string(s.theme);
  w.key("mode");
  w.string(s.mode);
  w.key("sidebar");
  w.boolean(s.sidebar);
  w.key("sidebarTab");
  w.string(s.sidebarTab);
  w.key("split");
  w.number(s.split);
  w.key("fontSize");
  w.unsigned_integer(s.fontSize);
  w.key("remoteImages");
  w.boolean(s.remoteImages);
  w.key("syncScroll");
  w.boolean(s.syncScroll);
  w.key("recent");
  w.begin_array();
  for (const std::string& path : s.recent) w.string(path);
  w.end_array();
  w.end_object();
}

std::string_view eol_to_json(Eol eol) { return eol == Eol::crlf ? "crlf" : "lf"; }

// Accepts the bare name or an object with that name as its single key and null as its value:
// "crlf" and {"crlf": null} both give Eol::crlf.
Result<Eol, std::string> eol_from_json(const Json& v) {
  auto named = [](std::string_view name) -> Result<Eol, std::string> {
    if (name == "lf") return Eol::lf;
    if (name == "crlf") return Eol::crlf;
    return fail(unknown_variant(name));
  };
  if (v.is_string()) return named(v.get_ref<const std::string&>());
  if (v.is_object()) {
    if (v.size() != 1) return fail(wrong_value(v, "map with a single key"));
    auto entry = v.items().begin();
    auto eol = named(entry.key());
    // The name is checked before the value, so an unknown name is the reason reported when both
    // are wrong.
    if (!eol) return eol;
    if (!entry.value().is_null()) return fail(wrong_type(entry.value(), "unit"));
    return eol;
  }
  return fail(wrong_type(v, "string or map"));
}

Result<Eol, std::string> eol_from_json_text(std::string_view text) {
  // With no key filter, any repeated key in the object makes the text unreadable.
  std::optional<Json> value = parse_record_text(text, nullptr);
  if (!value) return fail(std::string("unreadable JSON text"));
  return eol_from_json(*value);
}

}  // namespace records

using namespace records;

std::string Draft::to_json() const {
  // Reserves for the document text plus a sixteenth for escapes: 1600 bytes of text reserve 128 +
  // 1600 + 100 = 1828. The string still grows if that is exceeded.
  std::string out = buffer_for(text.size());
  Writer w(out);
  write_draft(w, *this);
  return out;
}

Result<Draft, std::string> Draft::from_json(const Json& value) { return read_record<DraftForm>(value); }
Result<Draft, std::string> Draft::from_json_text(std::string_view text) { return read_record_text<DraftForm>(text); }

std::string Settings::to_json() const {
  std::string out;
  out.reserve(128);
  Writer w(out);
  write_settings(w, *this);
  return out;
}

std::string Settings::to_json_indented() const {
  std::string out;
  out.reserve(128);
  Writer w(out, true);
  write_settings(w, *this);
  return out;
}

Result<Settings, std::string> Settings::from_json(const Json& value) { return read_record<SettingsForm>(value); }
Result<Settings, std::string> Settings::from_json_text(std::string_view text) {
  return read_record_text<SettingsForm>(text);
}
