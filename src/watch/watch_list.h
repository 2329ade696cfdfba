// Which folders to watch for one document, and whether an event of the watch service names that document.
// Paths are raw bytes throughout; nothing here requires them to be UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace watch {

// A folder and a file name in it: the parent folder and last component of a path.
struct Pair {
  std::string folder;
  std::string name;

  bool operator==(const Pair&) const = default;
};

// The pairs that events are compared against.
using WatchList = std::vector<Pair>;

// Two paths are the same when their bytes are equal or their components are: a doubled separator, a trailing
// separator and a "." after the first component make no difference; ".." is not resolved.
bool same_path(std::string_view a, std::string_view b);

// The path's parent folder: the text before its last component; none for the root and the empty path, the
// empty text for a bare relative name.
std::optional<std::string> parent_of(std::string_view path);

// The path's parent folder and last component; none for the root and for a path ending in "..".
std::optional<Pair> pair_of(std::string_view path);

// The path with every symbolic link, "." and ".." resolved by the system; none when that fails.
std::optional<std::string> canonical(const std::string& path);

// Appends the path's pair unless it gives none or an equal pair (same folder, same name) is already there.
void watch_entry(std::vector<Pair>& pairs, std::string_view path);

// The pairs of a document path: the path as given, then its canonical path when the system can resolve it.
// One pair for a document reached without links, two through a linked folder or a linked file; none for a
// path that gives no pair itself.
std::vector<Pair> watch_pairs(const std::string& path);

// Every pair with its folder canonicalised (as given when that fails), then every pair unchanged.
WatchList build_watch_list(const std::vector<Pair>& pairs);

// Whether the event path names a watched file: a pair with the same name whose folder is the event's folder,
// as reported or once resolved.
bool event_concerns_watched(const WatchList& list, std::string_view event_path);

}  // namespace watch
