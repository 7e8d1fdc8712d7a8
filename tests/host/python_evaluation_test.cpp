// The Python evaluation on its own: replies to expressions, statements and exceptions, in one
// namespace.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "host/output.h"
#include "host/python_worker.h"

namespace host {
namespace {

TEST(HostPythonEvaluation, RepliesInOneNamespace) {
    ModuleApi api;
    std::FILE* sink = std::tmpfile();
    Output output(sink, Format::text);
    PythonWorker worker(api, output);
    std::string error;
    ASSERT_TRUE(worker.initialize(error)) << error;
    PyGILState_STATE gil = PyGILState_Ensure();
    PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    struct Case {
        const char* request;
        const char* reply;  // a regular expression
    } cases[] = {
        {"6*7", "42"},
        {"x = 5", ""},
        {"x + 1", "6"},
        {"1/0", "ZeroDivisionError: division by zero"},
        {"", ""},
        {"None", "None"},
        {"'ab' * 2", "abab"},
        {"def twice(n):\n    return 2 * n", ""},
        {"twice(x)", "10"},
        {"raise ValueError", "ValueError"},
        {"raise KeyError('k')", "KeyError: 'k'"},
        {"undefined_name", "NameError: name 'undefined_name' is not defined"},
        {"6*", "SyntaxError: .+"},
        {"exit(3)", "SystemExit: 3"},
        {"'\\u00e9'", "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        std::string reply = evaluate_python(c.request, globals);
        EXPECT_TRUE(std::regex_match(reply, std::regex(c.reply))) << reply;
    }
    PyGILState_Release(gil);
    worker.finalize();
    std::fclose(sink);
}

}  // namespace
}  // namespace host
