/*
 * Makes paths absolute, turns path bytes into valid UTF-8 and names the program's own files below
 * the shell's config and data folders. The offered-drafts folder is derived from the recovery
 * file's path, so the two stay side by side. A failed folder lookup is passed on unchanged through
 * each of these functions.
 */
#include "commands/paths.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace commands {

std::string absolute_path(std::string_view path) {
  if (!path.empty() && path[0] == '/') return std::string(path);
  std::vector<char> buffer(4096);
  // ERANGE means the buffer is too small, so it doubles from 4096 to 8192 and so on. Another
  // error, such as a current folder that was deleted, would not go away with more room and ends
  // the loop.
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::string(path);
    buffer.resize(buffer.size() * 2);
  }
  std::string out(buffer.data());
  // In the root folder the text already ends in a slash: "a.md" becomes "/a.md", not "//a.md".
  if (out.empty() || out.back() != '/') out += '/';
  out.append(path);
  return out;
}

std::string path_text(std::string_view bytes) {
  // The replacement follows the standard lossy decoding: a maximal prefix of a valid sequence counts as one
  // error, a byte that cannot start or continue one as one error each.
  static const std::string kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0, n = bytes.size();
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t need = 0;
    // These bounds apply to the second byte only. They are narrowed below to refuse overlong forms
    // (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    // k counts the bytes accepted so far, the lead included. For E2 82 41 it stops at 2: one
    // replacement is written, i moves by 2, and 41 is then read as the letter A.
    std::size_t k = 1;
    for (; k <= need; ++k) {
      if (i + k >= n) break;
      unsigned char t = byte(i + k);
      if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) break;
    }
    if (k > need) {
      out.append(bytes.substr(i, need + 1));
      i += need + 1;
    } else {
      out += kReplacement;
      i += k;
    }
  }
  return out;
}

namespace {
Result<std::string> join(Result<std::string> folder, const char* name) {
  if (!folder) return folder;
  return folder.value() + "/" + name;
}
}  // namespace

Result<std::string> settings_file_path(shell::Handle handle) {
  return join(shell::config_dir(handle), "settings.json");
}

Result<std::string> recovery_file_path(shell::Handle handle) {
  return join(shell::data_dir(handle), "recovery.json");
}

Result<std::string> offered_drafts_dir(shell::Handle handle) {
  auto file = recovery_file_path(handle);
  if (!file) return file;
  std::string path = file.value();
  // Keeping the slash at rfind + 1 turns "/d/recovery.json" into "/d/offered-drafts".
  return path.substr(0, path.rfind('/') + 1) + "offered-drafts";
}

}  // namespace commands
