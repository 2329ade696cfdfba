// What an image reference points to and how a local file is named in an mdfile URL. Text and paths only:
// nothing here touches the file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace render {

// Whether the reference begins with a URL scheme (a single letter before ":", a drive letter, is none).
bool has_scheme(std::string_view reference);
// The local file an image reference names, or none when it names no local file.
std::optional<std::filesystem::path> local_image_path(std::string_view reference,
                                                      const std::optional<std::string>& base_dir);
// The absolute file path a percent-encoded URL path names, or none.
std::optional<std::filesystem::path> path_from_url_path(std::string_view url_path);
// "mdfile://localhost" and the path, each segment percent-encoded.
std::string file_url(const std::filesystem::path& path);
// The MIME type of an image file by its extension, or none.
std::optional<std::string_view> image_mime(const std::filesystem::path& path);

}  // namespace render
