// Reading a local image file after following its links: shared by the export's inlining and the mdfile scheme,
// so both accept exactly the same files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace render {

enum class ImageLookup {
  ok,
  missing,       // nothing exists at the path or at a link's target
  unresolvable,  // any other failure to resolve (NUL byte, permission, a file used as a folder, a loop)
  not_image,     // the resolved path has no image extension
  no_metadata,
  not_regular,
  too_large,
  unreadable,
};

struct ImageFile {
  ImageLookup outcome = ImageLookup::missing;
  std::string_view mime;  // the type of the resolved path, set from not_image on
  std::string bytes;      // the whole file when ok
};

ImageFile read_image(const std::filesystem::path& path, std::uintmax_t limit);

}  // namespace render
