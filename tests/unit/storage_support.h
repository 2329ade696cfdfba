// Shared helpers of the storage tests: a scratch folder, whole-file access, and running a piece of code
// with an ordinary user's rights (the tests may run as root, which no permission bit stops).
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace test {

inline bool is_root() { return ::geteuid() == 0; }

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vlmt-test-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
    fs::permissions(path, fs::perms::all);  // reachable by the unprivileged user below
  }
  ~TempDir() {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path, ec); it != fs::recursive_directory_iterator(); ++it) {
      if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path, ec);
  }
  fs::path operator/(const std::string& name) const { return path / name; }
};

inline std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void spit(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The names in a folder, sorted.
inline std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> list;
  for (const auto& entry : fs::directory_iterator(folder)) list.push_back(entry.path().filename().string());
  std::sort(list.begin(), list.end());
  return list;
}

inline mode_t mode_of(const fs::path& file) {
  struct stat st;
  return ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Runs `body` as the user nobody in a child process when the tests run as root, so that permission bits
// apply; otherwise runs it directly. Answers what `body` answered.
inline std::string as_unprivileged(const std::function<std::string()>& body) {
  if (!is_root()) return body();
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string answer = (::setgid(65534) == 0 && ::setuid(65534) == 0) ? body() : "setuid failed";
    (void)!::write(pipe_fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return answer;
}

// A small tmpfs mounted for one test (root only); `ok` is false where mounting is not possible.
struct TmpfsMount {
  TempDir dir;
  bool ok = false;
  explicit TmpfsMount(const char* options) {
    ok = is_root() && ::mount("tmpfs", dir.path.c_str(), "tmpfs", 0, options) == 0;
  }
  bool remount_read_only() {
    return ::mount("tmpfs", dir.path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  ~TmpfsMount() {
    if (ok) ::umount2(dir.path.c_str(), MNT_DETACH);
  }
};

}  // namespace test
