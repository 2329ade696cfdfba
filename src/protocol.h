// Serving local image files to the preview through the mdfile scheme (the scheme's registration and request
// handler live with the window shell's code).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace protocol {

struct Response {
  std::uint16_t status = 0;
  // In this order: Content-Type, Content-Security-Policy, X-Content-Type-Options, Cache-Control.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  const std::string& content_type() const { return headers.front().second; }
};

// The answer for a file path (200, 403, 404 or 413); the type is decided by the file the links lead to.
Response serve_path(const std::filesystem::path& path);
// The answer for a request's URL path, still percent-encoded: 400 when it names no usable absolute path,
// otherwise `serve_path`.
Response serve_url_path(std::string_view url_path);

}  // namespace protocol
