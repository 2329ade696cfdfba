/*
 * Answers a request for a local image with a status, a fixed set of headers and, on success, the
 * file's bytes. A URL path is decoded to a file path first; read_image then does the lookup and
 * the limited read, and its outcome alone picks the status. Failures carry an empty body.
 */
#include "protocol.h"

#include "render/files.h"
#include "render/images.h"

namespace protocol {
namespace {

constexpr std::uintmax_t max_file_size = 52'428'800;  // 50 MiB: a request never holds more in memory

Response answer(std::uint16_t status, std::string content_type, std::string body = {}) {
  Response r;
  r.status = status;
  // Content-Type has to stay first, since Response::content_type() returns the front entry.
  r.headers = {
      {"Content-Type", std::move(content_type)},
      {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-cache"},
  };
  r.body = std::move(body);
  return r;
}

}  // namespace

Response serve_path(const std::filesystem::path& path) {
  render::ImageFile file = render::read_image(path, max_file_size);
  switch (file.outcome) {
    // The bytes are moved, as a copy could double up to 50 MiB.
    case render::ImageLookup::ok: return answer(200, std::string(file.mime), std::move(file.bytes));
    case render::ImageLookup::missing:
    case render::ImageLookup::no_metadata:
    case render::ImageLookup::unreadable: return answer(404, "text/plain");
    case render::ImageLookup::too_large: return answer(413, "text/plain");
    // These outcomes leave the switch for the 403 below, as would an outcome without a case.
    case render::ImageLookup::unresolvable:
    case render::ImageLookup::not_image:
    case render::ImageLookup::not_regular: break;
  }
  return answer(403, "text/plain");
}

Response serve_url_path(std::string_view url_path) {
  auto path = render::path_from_url_path(url_path);
  if (!path) return answer(400, "text/plain");
  return serve_path(*path);
}

}  // namespace protocol
