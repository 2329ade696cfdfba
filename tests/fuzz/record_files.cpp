// The settings file and draft file readers: the same bytes read as each, from the text and from a file. A record
// that reads must read the same from its parsed value, write back to JSON that reads as the same record, and the
// file loaders must give exactly what the text reader gives (normalised, for the settings).
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "storage/records.h"
#include "storage/recovery.h"
#include "storage/settings.h"
#include "judge.h"
#include "json.h"

namespace {

// The file the loaders read: an anonymous memory file, so nothing is left behind however the run ends.
const std::filesystem::path& scratch_file(int& fd) {
  static int file = ::memfd_create("vlmt-fuzz-record", MFD_CLOEXEC);
  static const std::filesystem::path path = "/proc/self/fd/" + std::to_string(file);
  if (file < 0) fuzz::fault("no memory file");
  fd = file;
  return path;
}

void write_file(int fd, std::string_view bytes) {
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size()))
    fuzz::fault("cannot write the memory file");
}

bool one_of(const std::string& value, std::initializer_list<const char*> allowed) {
  for (const char* a : allowed)
    if (value == a) return true;
  return false;
}

void check_normalized(const Settings& s) {
  fuzz::check(one_of(s.theme, {"light", "auto", "dark"}) && one_of(s.mode, {"edit", "split", "preview"}) &&
                  one_of(s.sidebarTab, {"outline", "files"}),
              "normalized settings keep a value outside their lists");
  fuzz::check(std::isfinite(s.split) && s.split >= 0.2 && s.split <= 0.8, "normalized split out of range");
  fuzz::check(s.fontSize >= 11 && s.fontSize <= 26, "normalized font size out of range");
  fuzz::check(s.recent.size() <= Settings::max_recent, "normalized recent list too long");
  for (std::size_t i = 0; i < s.recent.size(); ++i) {
    fuzz::check(!s.recent[i].empty(), "normalized recent list holds an empty path");
    for (std::size_t j = 0; j < i; ++j) fuzz::check(s.recent[i] != s.recent[j], "normalized recent list repeats");
  }
  fuzz::check(s.normalized() == s, "normalized is not idempotent");
}

// The value a text reader saw, as the command arguments would carry it; none when it is not JSON.
std::optional<Json> parsed(std::string_view text) {
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  int fd;
  const std::filesystem::path& file = scratch_file(fd);
  write_file(fd, text);
  std::optional<Json> value;
  bool value_parsed = false;
  auto value_of = [&]() -> const std::optional<Json>& {
    if (!value_parsed) value = parsed(text), value_parsed = true;
    return value;
  };

  auto settings = Settings::from_json_text(text);
  if (settings) {
    const Settings& s = *settings;
    fuzz::check(value_of().has_value(), "the settings reader accepts what is not JSON");
    auto from_value = Settings::from_json(*value_of());
    fuzz::check(from_value && *from_value == s, "settings read from the text and from its value differ");
    for (const std::string& written : {s.to_json(), s.to_json_indented()}) {
      auto again = Settings::from_json_text(written);
      fuzz::check(again && *again == s, "written settings read back changed", written);
    }
    check_normalized(s.normalized());
  }
  Settings loaded = settings::load(file);
  fuzz::check(loaded == (settings ? settings->normalized() : Settings::defaults()),
              "settings::load differs from the text reader");
  check_normalized(loaded);

  auto draft = Draft::from_json_text(text);
  if (draft) {
    const Draft& d = *draft;
    fuzz::check(value_of().has_value(), "the draft reader accepts what is not JSON");
    auto from_value = Draft::from_json(*value_of());
    fuzz::check(from_value && *from_value == d, "a draft read from the text and from its value differs");
    std::string written = d.to_json();
    auto again = Draft::from_json_text(written);
    fuzz::check(again && *again == d, "a written draft reads back changed", written);
  }
  std::optional<Draft> kept = recovery::load(file);
  fuzz::check(kept.has_value() == draft.ok() && (!kept || *kept == *draft), "recovery::load differs from the text reader");

  auto eol = records::eol_from_json_text(text);
  if (eol) {
    fuzz::check(value_of().has_value(), "the line-ending reader accepts what is not JSON");
    auto from_value = records::eol_from_json(*value_of());
    fuzz::check(from_value && *from_value == *eol, "a line ending read from the text and from its value differs");
  }
  return 0;
}
