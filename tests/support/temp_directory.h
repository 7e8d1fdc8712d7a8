// Temporary directories for tests that write real files: each test gets a fresh one, removed with
// everything in it when the object goes. The module names its retain files relative to the current
// directory, so a ScratchDirectory is also made the current directory for its lifetime.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <stdlib.h>
#endif

class TempDirectory {
  public:
    explicit TempDirectory(const std::string& name) {
        std::filesystem::path base =
            std::filesystem::temp_directory_path() / ("quenbar-" + name + "-");
#if defined(_WIN32)
        // No mkdtemp here: the process id and a counter make the name unique.
        static int made = 0;
        path_ =
            base.string() + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++made);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        if (!std::filesystem::create_directories(path_)) ADD_FAILURE() << "cannot create " << path_;
#else
        std::string pattern = base.string() + "XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed: " << pattern;
        path_ = pattern;
#endif
    }
    ~TempDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::filesystem::path& path() const {
        return path_;
    }

  private:
    std::filesystem::path path_;
};

class ScratchDirectory : public TempDirectory {
  public:
    explicit ScratchDirectory(const std::string& name = "scratch")
        : TempDirectory(name), previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(path());
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }

  private:
    std::filesystem::path previous_;
};
