// A file system of a few pages for the tests of a full disk: a tmpfs mounted
// on a temporary folder of its own, filled to its last byte on demand, so a
// write there fails with the real ENOSPC. Mounting needs root; where it is
// refused, `mounted()` is false and the test skips. Unmounted when dropped
// (lazily, so a file a test left open cannot keep it).
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/support/files.h"

namespace thandrosil::testing {

class SmallDisk {
 public:
  SmallDisk() {
    mounted_ = ::mount("tmpfs", folder_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0755") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return folder_.path(); }
  std::filesystem::path operator/(std::string_view name) const { return folder_ / name; }

  // Writes a file "filler" until the disk refuses another byte; true when
  // it ended with "No space left on device".
  bool fill() const {
    const std::string filler = (folder_ / "filler").string();
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::string chunk(4096, 'f');
    int code = 0;
    for (;;) {
      const ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n > 0) continue;
      code = n < 0 ? errno : ENOSPC;
      if (code != EINTR) break;
    }
    ::close(fd);
    return code == ENOSPC;
  }

 private:
  TempFolder folder_;
  bool mounted_ = false;
};

}  // namespace thandrosil::testing
