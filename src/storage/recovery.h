// Crash-recovery drafts: the live draft file of the running process and the folder of drafts left over by
// earlier runs, offered to the user until restored or discarded. All functions take their paths from the
// caller and keep no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "storage/doc.h"
#include "result.h"
#include "json.h"

struct Draft {
  std::optional<std::string> path;  // none for a document never saved
  std::string text;                 // LF line endings
  Eol eol = Eol::lf;
  bool bom = false;
  std::optional<std::string> diskHash;  // fingerprint of the file as last loaded or saved
  std::uint64_t savedAt = 0;            // seconds since the Unix epoch, stamped by the native side

  // JSON forms (defined with the other records).
  std::string to_json() const;
  static Result<Draft, std::string> from_json(const Json& value);
  static Result<Draft, std::string> from_json_text(std::string_view text);

  bool operator==(const Draft&) const = default;
};

namespace recovery {

// One draft offered for recovery: its id (the file name without ".json") and its content.
struct Offered {
  std::string id;
  Draft draft;
};

DocResult<void> save(const std::filesystem::path& file, const Draft& draft);

// The draft in the file, or none when it cannot be read or parsed.
std::optional<Draft> load(const std::filesystem::path& file);

// Removes the file; every failure is ignored.
void clear(const std::filesystem::path& file);

// Moves a leftover live draft into the offered-drafts folder under "<savedAt>-<n>.json"; a damaged one
// is removed instead, one that cannot be read is left in place (and reported). No leftover is success.
DocResult<void> adopt(const std::filesystem::path& live_file, const std::filesystem::path& folder);

// Every readable offered draft, newest first (savedAt, then id, both descending); damaged ones are removed,
// ones that cannot be read are skipped and kept.
std::vector<Offered> offered(const std::filesystem::path& folder);

// The file of an offered draft, or none when the id is empty or holds anything but ASCII digits and "-".
std::optional<std::filesystem::path> offered_path(const std::filesystem::path& folder, std::string_view id);

}  // namespace recovery
