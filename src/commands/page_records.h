// The records that only travel between the page and the program: the argument of render and the answers of
// open_file, read_file, save_file, list_folder and startup. Their JSON forms follow the rules of the stored
// records (storage/json_write.h, storage/json_read.h): keys in field order, every key always written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json.h"
#include "storage/doc.h"
#include "storage/recovery.h"
#include "result.h"
#include "storage/settings.h"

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
  // The same with null in the text's place: the head of the answer's split form.
  std::string to_json_without_text() const;

 private:
  std::string write(bool with_text) const;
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
