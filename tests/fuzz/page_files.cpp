// The lookup of the embedded page files by a request's key: exactly the table's keys are found (the perfect
// hash never lands outside the table nor on another key's slot), each with the bytes it was stored with.
//
// Input: the key, as the app scheme hands it over.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "commands/page_files.h"
#include "judge.h"

namespace {

const std::map<std::string_view, std::string>& stored() {
  static const std::map<std::string_view, std::string> files = [] {
    std::map<std::string_view, std::string> all;
    app::PageFiles pages;
    for (auto [key, compressed] : pages.iter()) {
      auto bytes = app::brotli_decompress(compressed);
      fuzz::check(bytes.has_value(), "a stored page file does not decompress", key);
      all.emplace(key, std::move(*bytes));
    }
    fuzz::check(!all.empty(), "no page files stored");
    return all;
  }();
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& files = stored();
  std::string_view key(reinterpret_cast<const char*>(data), size);
  app::PageFiles pages;
  auto bytes = pages.get(key);
  auto it = files.find(key);
  fuzz::check(bytes.has_value() == (it != files.end()), "a key found that the table does not hold, or the reverse",
              std::string(key));
  if (bytes) fuzz::check(*bytes == it->second, "a page file found with another file's bytes", std::string(key));

  return 0;
}
