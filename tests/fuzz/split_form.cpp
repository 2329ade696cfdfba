// The split form over arbitrary text: whenever a text splits, joining the form gives exactly the value that
// reading the whole text gives, and a form joins only where the whole text reads.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "judge.h"
#include "shell/json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto form = shell::split_long_string(text, 0, 64);
  if (!form) return 0;
  auto whole = shell::parse_json_text(text, 64);
  auto joined = shell::join_long_string(*form, 64);
  fuzz::check(joined.has_value() == whole.has_value(), "the split form joins where the whole text does not read, or back",
              text);
  if (joined) fuzz::check(*joined == *whole, "the split form joins to another value", text);
  return 0;
}
