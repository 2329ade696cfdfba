// The one atomic writer through which every file the program writes goes: a flushed temporary file in the
// same folder, then one rename over the target.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "storage/doc.h"

namespace {

using doc::detail::has_nul;

std::atomic<std::uint64_t> write_counter{0};

// Where a write to `path` really lands: the canonical path, or for a path whose end does not exist yet,
// the text of the one symbolic link it may be (relative to the link's folder), or the path itself.
DocResult<std::filesystem::path> resolve_target(const std::filesystem::path& path) {
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    std::filesystem::path target(real);
    std::free(real);
    return target;
  }
  int err = errno;
  if (err != ENOENT) return fail(DocError::from_io(err));
  std::string link(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0) return path;
    if (static_cast<std::size_t>(n) < link.size()) {
      link.resize(static_cast<std::size_t>(n));
      break;
    }
    link.resize(link.size() * 2);  // the text may have been cut off
  }
  std::filesystem::path text(link);
  if (text.is_absolute()) return text;
  return path.parent_path() / text;
}

DocError failed_write(int fd, const std::filesystem::path& temp, DocError error) {
  if (fd >= 0) ::close(fd);
  ::unlink(temp.c_str());
  return error;
}

// Removes the temporary files that writes of the same target left in `folder` when their process died
// before it could clean up (a crash, a kill, a power loss): names `prefix` PID "-" COUNTER ".tmp" whose PID
// is not this process and runs no more. A file of a process that still runs, even one that merely reuses
// the number, is left alone; every failure is ignored.
void remove_orphans(const std::filesystem::path& folder, std::string_view prefix) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const pid_t self = ::getpid();
  while (const struct dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
    const char* p = name.data() + prefix.size();
    const char* end = name.data() + name.size();
    long long pid = 0;
    std::uint64_t count = 0;
    auto [after_pid, pid_error] = std::from_chars(p, end, pid);
    if (pid_error != std::errc{} || after_pid == p || pid <= 0 || pid > INT_MAX) continue;
    if (after_pid == end || *after_pid != '-') continue;
    auto [after_count, count_error] = std::from_chars(after_pid + 1, end, count);
    if (count_error != std::errc{} || after_count == after_pid + 1) continue;
    if (std::string_view(after_count, static_cast<std::size_t>(end - after_count)) != ".tmp") continue;
    if (static_cast<pid_t>(pid) == self) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace

namespace doc {

DocResult<void> write_atomic(const std::filesystem::path& path, std::string_view bytes) {
  if (has_nul(path)) return fail(DocError::from_io(IoFault::NulInPath));
  auto resolved = resolve_target(path);
  if (!resolved) return fail(std::move(resolved).error());
  const std::filesystem::path& target = *resolved;

  std::optional<mode_t> mode;
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return fail(DocError{DocError::NotAFile});
    if ((st.st_mode & 0222) == 0) return fail(DocError{DocError::ReadOnly});
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return fail(DocError::from_io(errno));
  }

  std::filesystem::path name = target.filename();
  if (name.empty() || name == "." || name == "..") return fail(DocError{DocError::NotAFile});
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  std::uint64_t count = write_counter.fetch_add(1, std::memory_order_seq_cst);
  std::string temp_name = ".";
  temp_name.append(lossy_utf8(name.native())).append(".vlmt-");
  // A write killed halfway leaves its temporary file behind; the next write of the same file clears it away.
  remove_orphans(folder, temp_name);
  temp_name.append(std::to_string(::getpid()))
      .append("-")
      .append(std::to_string(count))
      .append(".tmp");
  std::filesystem::path temp = folder / temp_name;

  int fd;
  do {
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(failed_write(-1, temp, DocError::from_io(errno)));

  for (std::size_t done = 0; done < bytes.size();) {
    std::size_t chunk = std::min<std::size_t>(bytes.size() - done, INT_MAX);
    ssize_t n = ::write(fd, bytes.data() + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(failed_write(fd, temp, DocError::from_io(errno)));
    }
    if (n == 0) return fail(failed_write(fd, temp, DocError::from_io(IoFault::WriteZero)));
    done += static_cast<std::size_t>(n);
  }
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(failed_write(fd, temp, DocError::from_io(errno)));
  if (mode && ::fchmod(fd, *mode) != 0) return fail(failed_write(fd, temp, DocError::from_io(errno)));
  // A failing close can mean the data never reached the file; it counts like a failed write.
  rc = ::close(fd);
  if (rc != 0 && errno != EINTR) return fail(failed_write(-1, temp, DocError::from_io(errno)));
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(failed_write(-1, temp, DocError::from_io(errno)));
  return {};
}

}  // namespace doc
