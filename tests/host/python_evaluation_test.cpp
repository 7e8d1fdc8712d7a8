// The Python worker on its own: replies to expressions, statements and exceptions, in one
// namespace; and its stop, against a bridge played by the test.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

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

// The bridge as the test plays it: the first call hands out a request that never ends, but only
// once the stop has been asked for, when the worker has not yet marked itself evaluating; every
// later call finds the bridge closed.
std::atomic<const PythonWorker*> stopped_worker{nullptr};
std::atomic<int> iterator_calls{0};

const char* late_request(const char*, void**) {
    if (iterator_calls.fetch_add(1) > 0) return nullptr;
    while (stopped_worker.load() == nullptr || !stopped_worker.load()->stop_requested())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return "while True: pass";
}

TEST(HostPythonWorker, AStopBeforeTheEvaluationBeginsIsNotMissed) {
    ModuleApi api;
    api.PythonIterator = late_request;
    std::FILE* sink = std::tmpfile();
    Output output(sink, Format::text);
    PythonWorker worker(api, output);
    std::string error;
    ASSERT_TRUE(worker.initialize(error)) << error;
    worker.start();
    while (iterator_calls.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stopped_worker.store(&worker);
    // The request is handed out after this call began; a missed stop would evaluate it for ever.
    ASSERT_TRUE(worker.stop(std::chrono::seconds(30)));
    EXPECT_EQ(worker.requests(), 0u);
    EXPECT_EQ(worker.finalize(), 0);
    std::fclose(sink);
}

}  // namespace
}  // namespace host
