#include "watch/watch_list.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <memory>

namespace watch {
namespace {

// One component of a path and where it ends in the path's text.
struct Component {
  std::string_view text;  // "/" for the root
  std::size_t end;
};

// Unix path components: the root when the path begins with "/", then the segments between separators. Empty
// segments and "." are left out, except a "." that begins a relative path.
std::vector<Component> components(std::string_view path) {
  std::vector<Component> out;
  std::size_t at = 0;
  if (!path.empty() && path.front() == '/') {
    out.push_back({path.substr(0, 1), 1});
    at = 1;
  }
  while (at < path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(at, end - at);
    bool leading_dot = at == 0 && segment == ".";
    if (!segment.empty() && (segment != "." || leading_dot)) out.push_back({segment, end});
    at = end + 1;
  }
  return out;
}

bool is_normal(std::string_view component) { return component != "/" && component != "." && component != ".."; }

}  // namespace

bool same_path(std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto left = components(a), right = components(b);
  return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                    [](const Component& x, const Component& y) { return x.text == y.text; });
}

std::optional<std::string> parent_of(std::string_view path) {
  auto parts = components(path);
  if (parts.empty() || parts.back().text == "/") return std::nullopt;
  if (parts.size() == 1) return std::string();  // a bare relative name
  // The text up to the end of the component before the last one.
  return std::string(path.substr(0, parts[parts.size() - 2].end));
}

std::optional<Pair> pair_of(std::string_view path) {
  auto parts = components(path);
  if (parts.empty() || !is_normal(parts.back().text)) return std::nullopt;
  return Pair{*parent_of(path), std::string(parts.back().text)};
}

std::optional<std::string> canonical(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

void watch_entry(std::vector<Pair>& pairs, std::string_view path) {
  auto pair = pair_of(path);
  if (!pair) return;
  bool known = std::any_of(pairs.begin(), pairs.end(), [&](const Pair& other) {
    return other.name == pair->name && same_path(other.folder, pair->folder);
  });
  if (!known) pairs.push_back(std::move(*pair));
}

std::vector<Pair> watch_pairs(const std::string& path) {
  std::vector<Pair> pairs;
  watch_entry(pairs, path);
  // A path that names no file (the root, a path ending in "..") is not a document; its resolved form would
  // name the folder itself, which is not what was asked for.
  if (pairs.empty()) return pairs;
  if (auto resolved = canonical(path)) watch_entry(pairs, *resolved);
  return pairs;
}

WatchList build_watch_list(const std::vector<Pair>& pairs) {
  WatchList list;
  list.reserve(2 * pairs.size());
  for (const Pair& pair : pairs) list.push_back({canonical(pair.folder).value_or(pair.folder), pair.name});
  list.insert(list.end(), pairs.begin(), pairs.end());
  return list;
}

bool event_concerns_watched(const WatchList& list, std::string_view event_path) {
  auto event = pair_of(event_path);
  if (!event) return false;
  for (const Pair& entry : list) {
    if (entry.name != event->name) continue;
    if (same_path(entry.folder, event->folder)) return true;
    auto resolved = canonical(event->folder);
    if (resolved && same_path(entry.folder, *resolved)) return true;
  }
  // An event that names a watched folder itself: when the folder was moved or deleted, the file has left its
  // path although no event names it. (A folder that merely changed its own attributes still holds it.)
  for (const Pair& entry : list) {
    if (!same_path(entry.folder, event_path)) continue;
    std::string file = entry.folder;
    if (file.empty() || file.back() != '/') file += '/';
    file += entry.name;
    struct stat st;
    if (::lstat(file.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return true;
  }
  return false;
}

}  // namespace watch
