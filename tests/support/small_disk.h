// A folder whose disk fills on demand, for tests of what a full disk does to the files we replace.
//
// As root (where mounting is allowed) the folder is a tmpfs of a few pages mounted in a folder the test
// owns, and Fill() takes every free block, so the next write fails with ENOSPC ("No space left on
// device") as on a real full disk. Elsewhere the process gets a file size limit of one byte instead
// (RLIMIT_FSIZE, SIGXFSZ ignored), so writing a new file fails with EFBIG; cause() says which text
// to expect. The limit is the process's own and lasts until Free() or the object goes. Header-only.
#pragma once

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace kv::test {

class SmallDisk {
  public:
    explicit SmallDisk(std::size_t bytes = 256 * 1024) : dir_("kvdisk") {
        root_ = dir_.path() / "disk";
        std::filesystem::create_directory(root_);
        const std::string size = "size=" + std::to_string(bytes) + ",mode=0755";
        mounted_ = ::mount("kvdisk", root_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) == 0;
    }
    ~SmallDisk() {
        Free();
        if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    const std::filesystem::path& path() const { return root_; }
    std::string file(const std::string& name) const { return (root_ / name).string(); }
    bool mounted() const { return mounted_; }
    // The reason a write gives once the disk is full.
    std::string cause() const { return mounted_ ? "No space left on device" : "File too large"; }

    // Takes every free block (or, without a mount, sets the file size limit).
    void Fill() {
        if (!mounted_) {
            ::signal(SIGXFSZ, SIG_IGN);
            ::getrlimit(RLIMIT_FSIZE, &saved_);
            const struct rlimit one { 1, saved_.rlim_max };
            ::setrlimit(RLIMIT_FSIZE, &one);
            limited_ = true;
            return;
        }
        std::ofstream filler(root_ / ".filler", std::ios::binary);
        const std::string block(4096, 'f');
        for (int i = 0; i < 100000 && filler.write(block.data(), block.size()); ++i) filler.flush();
    }
    // Gives the room back.
    void Free() {
        if (limited_) ::setrlimit(RLIMIT_FSIZE, &saved_);
        limited_ = false;
        std::error_code ec;
        std::filesystem::remove(root_ / ".filler", ec);
    }

  private:
    TempDir dir_;
    std::filesystem::path root_;
    bool mounted_ = false;
    bool limited_ = false;
    struct rlimit saved_ {};
};

}  // namespace kv::test
