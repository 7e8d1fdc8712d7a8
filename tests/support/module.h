// The module as a host sees it: loaded with dlopen (LoadLibraryA on Windows), reached through its
// exported names only.
#pragma once

#include <gtest/gtest.h>

#include <string>

#if defined(_WIN32)
#include <windows.h>

#include <cstdio>

// The loader's last error, where the tests print dlerror() on Linux.
inline const char* dlerror() {
    static thread_local char text[48];
    std::snprintf(text, sizeof text, "LoadLibraryA error %lu", GetLastError());
    return text;
}
#else
#include <dlfcn.h>
#endif

class Module {
  public:
#if defined(_WIN32)
    explicit Module(const char* path = QUENBAR_MODULE)
        : handle_(reinterpret_cast<void*>(LoadLibraryA(path))) {}
    ~Module() {
        if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
    }
#else
    explicit Module(const char* path = QUENBAR_MODULE)
        : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~Module() {
        if (handle_ != nullptr) dlclose(handle_);
    }
#endif
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    bool loaded() const {
        return handle_ != nullptr;
    }

    // An exported function or variable; fails the test when the name is missing.
    template <class T>
    T* get(const char* name) const {
#if defined(_WIN32)
        void* address =
            reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
        void* address = dlsym(handle_, name);
#endif
        EXPECT_NE(address, nullptr) << name;
        return reinterpret_cast<T*>(address);
    }

  private:
    void* handle_;
};
