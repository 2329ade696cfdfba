// The attribute callback and the class allow-list.
#include <array>

#include "render/files.h"
#include "render/images.h"
#include "render/render.h"
#include "render/sanitize.h"
#include "render/text.h"

namespace render {
namespace {

// Passed to read_image as its limit; an image refused as too large keeps its written reference.
constexpr std::uintmax_t max_inline_image = 10'485'760;  // 10 MiB

// Vertical tab is absent on purpose of the HTML rule: it does not separate class names there.
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Returns a value on every path: without a local path or a successful read, the reference stays as
// written. The type comes from the resolved path, so a link takes its target's type. A PNG holding
// the three bytes "Man" becomes "data:image/png;base64,TWFu".
std::optional<std::string> export_source(const ImageMode::Export& mode, std::string_view value) {
  std::string kept(value);
  auto path = local_image_path(value, mode.base_dir);
  if (!path) return kept;
  ImageFile file = read_image(*path, max_inline_image);
  if (file.outcome != ImageLookup::ok) return kept;
  std::string url = "data:";
  url += file.mime;
  url += ";base64,";
  text::base64(url, file.bytes);
  return url;
}

std::optional<std::string> preview_source(const ImageMode::Preview& mode, std::string_view value) {
  bool local = value.starts_with("file://") || (!value.starts_with("//") && !has_scheme(value));
  if (local) {
    auto path = local_image_path(value, mode.base_dir);
    if (!path) return std::nullopt;
    return file_url(*path);
  }
  if (mode.remote_images || text::starts_with_ci(value, "data:")) return std::string(value);
  return std::nullopt;
}

}  // namespace

const std::optional<std::string>& ImageMode::base_dir() const {
  // The explicit reference return type matters: a deduced one would copy the member and leave the
  // caller with a dangling reference.
  return std::visit([](const auto& mode) -> const std::optional<std::string>& { return mode.base_dir; }, value);
}

bool is_allowed_class(std::string_view token) {
  static constexpr std::string_view fixed[] = {
      "anchor",           "footnotes",           "footnote-ref",           "footnote-backref",
      "task-list-item",   "task-list-item-checkbox", "contains-task-list", "markdown-alert",
      "markdown-alert-title", "markdown-alert-note", "markdown-alert-tip", "markdown-alert-important",
      "markdown-alert-warning", "markdown-alert-caution",
  };
  // Prefix match, so new highlighter classes need no entry here; the fixed names must match
  // exactly, case included.
  if (token.starts_with("hl-")) return true;
  for (std::string_view name : fixed)
    if (token == name) return true;
  return false;
}

// The returned views point into `value`, which must outlive them. Order and duplicates are kept.
std::vector<std::string_view> filter_classes(std::string_view value) {
  std::vector<std::string_view> kept;
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && ascii_space(value[i])) ++i;
    size_t start = i;
    while (i < value.size() && !ascii_space(value[i])) ++i;
    if (i > start && is_allowed_class(value.substr(start, i - start))) kept.push_back(value.substr(start, i - start));
  }
  return kept;
}

// Returns the value to write, possibly changed, or nothing when the attribute must be dropped.
std::optional<std::string> filter_attribute(const ImageMode& mode, std::string_view element, std::string_view attribute,
                                            std::string_view value) {
  if (attribute == "class") {
    auto tokens = filter_classes(value);
    if (tokens.empty()) return std::nullopt;
    std::string joined;
    // Joining with single spaces never exceeds the input's length: "hl-a  foo hl-b" becomes "hl-a
    // hl-b".
    joined.reserve(value.size());
    for (std::string_view token : tokens) {
      if (!joined.empty()) joined += ' ';
      joined += token;
    }
    return joined;
  }
  if (attribute == "id") return std::string(ID_PREFIX) + std::string(value);
  if (attribute == "href") {
    // Fragments get the same prefix as ids, so links inside the document still meet their targets.
    // A lone "#" has no target name and stays as it is.
    if (value.size() >= 2 && value.front() == '#') return "#" + std::string(ID_PREFIX) + std::string(value.substr(1));
    // A browser ignores leading spaces and control characters and every tab or line break, so " data:" and
    // "da\tta:" are data URLs as well.
    if (text::starts_with_ci(url_as_browsed(value), "data:")) return std::nullopt;
    return std::string(value);
  }
  if (element == "img" && attribute == "src") {
    if (auto* exported = std::get_if<ImageMode::Export>(&mode.value)) return export_source(*exported, value);
    return preview_source(std::get<ImageMode::Preview>(mode.value), value);
  }
  return std::string(value);
}

}  // namespace render
