// The JSON forms of every record that crosses between the page and the native side or lives in a file.
// Writers append straight into one growing buffer: keys in field order, every key always written, none as
// null, strings raw UTF-8 with only the quote, the backslash and characters below U+0020 escaped. Readers take
// either a parsed value (command arguments) or a file's text, and fail with one reason text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "storage/doc.h"
#include "storage/recovery.h"
#include "storage/result.h"
#include "storage/settings.h"
#include "json.h"

struct RenderRequest {
  std::string text;
  std::optional<std::string> dir;  // the document's folder; none (or the empty text) for none
  bool remoteImages = false;

  static Result<RenderRequest, std::string> from_json(const Json& value);

  bool operator==(const RenderRequest&) const = default;
};

// The answer of open_file and read_file.
struct OpenResult {
  std::string path, name, dir, text;
  Eol eol = Eol::lf;
  bool mixed = false;
  bool bom = false;
  std::string hash;

  std::string to_json() const;
};

// The answer of save_file.
struct SaveResult {
  std::string path, name, dir, hash;

  std::string to_json() const;
};

// One element of the answer of list_folder.
struct FolderEntry {
  std::string name, path;

  std::string to_json() const;
  // The whole answer: a JSON array of entries.
  static std::string list_to_json(const std::vector<FolderEntry>& entries);
};

struct OfferedDraft {
  std::string id;  // the offered draft file's name without ".json"
  Draft draft;
  bool diskChanged = false;

  std::string to_json() const;
};

// The answer of startup.
struct StartupResult {
  Settings settings;
  std::vector<OfferedDraft> recovery;  // newest first
  std::string platform;

  std::string to_json() const;
};

namespace records {

// Appends JSON tokens to a buffer, compact or indented by two spaces per level.
class Writer {
 public:
  explicit Writer(std::string& out, bool indented = false) : out_(out), indented_(indented) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);  // inside an object, before each value
  void string(std::string_view text);
  void optional_string(const std::optional<std::string>& text);
  void boolean(bool value);
  void unsigned_integer(std::uint64_t value);
  void number(double value);  // shortest form that reads back; null when not finite
  void null();
  void raw(std::string_view json);  // an already written value

 private:
  void before_value();
  void newline();
  void open(char bracket);   // an object or array begins
  void close(char bracket);  // the innermost one ends

  std::string& out_;
  bool indented_;
  int depth_ = 0;
  bool first_ = true;       // nothing written yet in the innermost object or array
  bool after_key_ = false;  // the next value completes an entry
};

// A JSON string with the escapes above, appended to `out`.
void append_string(std::string& out, std::string_view text);
// The same without vector instructions, as it runs on CPUs without AVX2.
void append_string_portable(std::string& out, std::string_view text);
// The shortest decimal that reads back to the same double, in plain notation (no exponent), with ".0" on a
// whole number; "null" when not finite.
std::string format_double(double value);

std::string_view eol_to_json(Eol eol);  // the bare name, "lf" or "crlf", as the string's content
Result<Eol, std::string> eol_from_json(const Json& value);
Result<Eol, std::string> eol_from_json_text(std::string_view text);

// How a failing value is described in the reasons: null, boolean `true`, integer `5`, floating point `1.5`,
// string "x", sequence, map.
std::string describe(const Json& value);
std::string wrong_type(const Json& value, std::string_view expected);
std::string wrong_value(const Json& value, std::string_view expected);

}  // namespace records
