// A compiled application run as a host runs it, on the simulated platform: started and stopped
// with startPLC and stopPLC, scanned one tick at a time on the virtual clock, its variables named
// by their IEC paths from the variable list the compiler wrote (a unique end of a path will do,
// as with plc-run), forced and released through the debugger's registration, and read through
// the variable table.
//
// The examples' and the language's tests drive programs only through this, in the terms of
// plc-run's options (force, release, scans, values as IEC text), so that they carry over to a
// virtual-time run of the real module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app_test {

struct Variable {
    uint32_t number;
    std::string path;
    int32_t type_code;
};

// The variable list the compiler wrote (number, path, type code, type).
std::vector<Variable> read_variable_list(const std::string& path);

class Runtime {
  public:
    explicit Runtime(const std::string& variable_list);
    ~Runtime();

    void start();  // the virtual clock from 0; the first scan comes one tick later
    void stop();   // with its final scan
    void scan(int count = 1);
    uint32_t tick() const;
    int64_t elapsed_ms() const;  // virtual time since start()

    // The variable's visible value as an IEC literal: TRUE, 42, 2.5, T#1s500ms, 'text'.
    std::string value(const std::string& name) const;
    double number(const std::string& name) const;
    // Forces a variable (BOOL, integers, REAL/LREAL as decimal text) until release().
    void force(const std::string& name, const std::string& value);
    void release();

    const Variable& find(const std::string& name) const;
    const std::vector<Variable>& variables() const { return variables_; }

  private:
    std::vector<Variable> variables_;
    bool running_ = false;
    int64_t started_ns_ = 0;
};

// A value's bytes as an IEC literal, by type code.
std::string format_value(int32_t type_code, const void* value);

}  // namespace app_test
