// The module as a host sees it: loaded with dlopen, reached through its exported names only.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

class Module {
  public:
    explicit Module(const char* path = QUENBAR_MODULE)
        : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~Module() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    bool loaded() const { return handle_ != nullptr; }

    // An exported function or variable; fails the test when the name is missing.
    template <class T>
    T* get(const char* name) const {
        void* address = dlsym(handle_, name);
        EXPECT_NE(address, nullptr) << name;
        return reinterpret_cast<T*>(address);
    }

  private:
    void* handle_;
};
