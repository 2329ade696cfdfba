// The folder list of the sidebar: the Markdown files of one folder, sorted by their lower-case names.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/page_records.h"
#include "result.h"

namespace commands {

// At most this many entries per answer, cut after sorting.
inline constexpr std::size_t folder_list_limit = 1000;

// Whether a file of this name (as text) is listed: a Markdown extension in any ASCII case, and not hidden.
bool is_listed_name(std::string_view name);

// The entry for one file name of the folder, or none when it is not listed. `folder` is the folder exactly as
// the page gave it; the entry's path joins the two.
std::optional<FolderEntry> is_listed_document(std::string_view folder, std::string_view file_name);

// The listed entries of an open folder, in the order the system lists them. Entries that cannot be read or
// whose type cannot be told are skipped; only regular files and symbolic links (to anything) are taken.
std::vector<FolderEntry> scan_folder(DIR* listing, std::string_view folder);

// The sort key of a name: its full Unicode lower-case form, compared as UTF-8 bytes.
std::string folder_sort_key(std::string_view name);

// Sorts by the sort key; entries with equal keys keep their order.
void sort_folder_entries(std::vector<FolderEntry>& entries);

// The whole listing of a folder (not made absolute), or the system's text when it cannot be opened.
Result<std::vector<FolderEntry>, std::string> list_folder_blocking(const std::string& folder);

}  // namespace commands
