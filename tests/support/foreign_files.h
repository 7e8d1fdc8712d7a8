// What a test puts in place of a file that the module must open only as a regular file of its own:
// a symbolic link (to a file outside, or dangling), a hard link to a file outside, a FIFO, a
// directory, a device, a socket. Each kind is made in the current directory under a given name,
// with what it points to beside it, and checked afterwards: the thing is still there as it was and
// nothing it points to was touched. Linux only.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace foreign_files {

enum class Kind {
    kSymlinkToFile,
    kDanglingSymlink,
    kHardLink,
    kFifo,
    kDirectory,
    kDevice,
    kSocket
};

struct Case {
    Kind kind;
    const char* label;  // a test name
};

inline constexpr Case kCases[] = {
    {Kind::kSymlinkToFile, "SymlinkToAFile"},
    {Kind::kDanglingSymlink, "DanglingSymlink"},
    {Kind::kHardLink, "HardLink"},
    {Kind::kFifo, "Fifo"},
    {Kind::kDirectory, "Directory"},
    {Kind::kDevice, "Device"},
    {Kind::kSocket, "Socket"},
};

// What the links point to: a file (or, dangling, a name) beside the one under test.
inline const std::string kOutside = "outside";
inline const std::string kOutsideContent = "not the module's";

inline std::string read_all(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes `kind` at `name`. False (with the reason in *why) when this system does not let the test
// make it: a device needs the right to make device nodes.
inline bool place(Kind kind, const std::string& name, std::string* why) {
    if (kind == Kind::kSymlinkToFile || kind == Kind::kHardLink) {
        std::ofstream(kOutside, std::ios::binary) << kOutsideContent;
    }
    int result = 0;
    switch (kind) {
        case Kind::kSymlinkToFile:
        case Kind::kDanglingSymlink:
            result = symlink(kOutside.c_str(), name.c_str());
            break;
        case Kind::kHardLink:
            result = link(kOutside.c_str(), name.c_str());
            break;
        case Kind::kFifo:
            result = mkfifo(name.c_str(), 0644);
            break;
        case Kind::kDirectory:
            result = mkdir(name.c_str(), 0755);
            break;
        case Kind::kDevice:  // the null device's numbers
            result = mknod(name.c_str(), S_IFCHR | 0644, makedev(1, 3));
            break;
        case Kind::kSocket: {
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", name.c_str());
            result = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            close(fd);  // the socket's name stays
            break;
        }
    }
    if (result != 0) *why = std::string("cannot make it here: ") + std::strerror(errno);
    return result == 0;
}

// The thing at `name` and what it points to are as place() made them.
inline void expect_untouched(Kind kind, const std::string& name) {
    struct stat found;
    ASSERT_EQ(lstat(name.c_str(), &found), 0) << name << " is gone";
    switch (kind) {
        case Kind::kSymlinkToFile:
            EXPECT_TRUE(S_ISLNK(found.st_mode));
            EXPECT_EQ(read_all(kOutside), kOutsideContent);
            break;
        case Kind::kDanglingSymlink:
            EXPECT_TRUE(S_ISLNK(found.st_mode));
            EXPECT_FALSE(std::filesystem::exists(kOutside)) << "created through the link";
            break;
        case Kind::kHardLink:
            EXPECT_TRUE(S_ISREG(found.st_mode));
            EXPECT_EQ(found.st_nlink, 2u);
            EXPECT_EQ(read_all(kOutside), kOutsideContent);
            break;
        case Kind::kFifo:
            EXPECT_TRUE(S_ISFIFO(found.st_mode));
            break;
        case Kind::kDirectory:
            EXPECT_TRUE(S_ISDIR(found.st_mode));
            EXPECT_TRUE(std::filesystem::is_empty(name));
            break;
        case Kind::kDevice:
            EXPECT_TRUE(S_ISCHR(found.st_mode));
            break;
        case Kind::kSocket:
            EXPECT_TRUE(S_ISSOCK(found.st_mode));
            break;
    }
}

}  // namespace foreign_files
