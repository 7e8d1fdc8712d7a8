#define PY_SSIZE_T_CLEAN
#include <Python.h>
// Python.h first, as its documentation asks.
#include "host/python_worker.h"

#include "host/events.h"

namespace host {

namespace {

std::string utf8(PyObject* text) {
    Py_ssize_t size = 0;
    const char* bytes = PyUnicode_AsUTF8AndSize(text, &size);
    if (bytes != nullptr) return std::string(bytes, static_cast<size_t>(size));
    // Lone surrogates have no UTF-8 form.
    PyErr_Clear();
    PyObject* encoded = PyUnicode_AsEncodedString(text, "utf-8", "backslashreplace");
    if (encoded == nullptr) {
        PyErr_Clear();
        return "?";
    }
    std::string out(PyBytes_AsString(encoded), static_cast<size_t>(PyBytes_Size(encoded)));
    Py_DECREF(encoded);
    return out;
}

// "TypeName: message" of the pending exception, which it clears.
std::string exception_text() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    std::string name = "Exception";
    if (PyObject* attribute =
            type != nullptr ? PyObject_GetAttrString(type, "__name__") : nullptr) {
        if (PyUnicode_Check(attribute)) name = utf8(attribute);
        Py_DECREF(attribute);
    }
    std::string message;
    if (PyObject* text = value != nullptr ? PyObject_Str(value) : nullptr) {
        message = utf8(text);
        Py_DECREF(text);
    }
    PyErr_Clear();  // str() of the exception may itself have failed
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return message.empty() ? name : name + ": " + message;
}

}  // namespace

std::string evaluate_python(const std::string& request, void* globals_object) {
    auto* globals = static_cast<PyObject*>(globals_object);
    // An expression if it compiles as one; statements otherwise.
    bool expression = true;
    PyObject* code = Py_CompileString(request.c_str(), "<plc>", Py_eval_input);
    if (code == nullptr && PyErr_ExceptionMatches(PyExc_SyntaxError)) {
        PyErr_Clear();
        expression = false;
        code = Py_CompileString(request.c_str(), "<plc>", Py_file_input);
    }
    if (code == nullptr) return exception_text();
    PyObject* result = PyEval_EvalCode(code, globals, globals);
    Py_DECREF(code);
    if (result == nullptr) return exception_text();
    std::string reply;
    if (expression) {
        PyObject* text = PyObject_Str(result);
        if (text == nullptr) {
            Py_DECREF(result);
            return exception_text();
        }
        reply = utf8(text);
        Py_DECREF(text);
    }
    Py_DECREF(result);
    return reply;
}

PythonWorker::PythonWorker(const ModuleApi& api, Output& output) : api_(api), output_(output) {}

PythonWorker::~PythonWorker() = default;

bool PythonWorker::initialize(std::string& error) {
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.install_signal_handlers = 0;
    config.parse_argv = 0;
    config.buffered_stdio = 0;
    PyStatus status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) {
        error = std::string("cannot start the Python interpreter: ") +
                (status.err_msg != nullptr ? status.err_msg : "unknown reason");
        return false;
    }
    version_ = Py_GetVersion();
    version_ = version_.substr(0, version_.find(' '));
    PyObject* main_module = PyImport_AddModule("__main__");  // borrowed
    PyObject* globals = PyModule_GetDict(main_module);       // borrowed
    Py_INCREF(globals);
    globals_ = globals;
    main_thread_state_ = PyEval_SaveThread();
    return true;
}

void PythonWorker::start() {
    thread_ = std::jthread([this] { run(); });
}

void PythonWorker::run() {
    PyGILState_STATE gil = PyGILState_Ensure();
    worker_thread_id_ = PyThread_get_thread_ident();
    PyThreadState* state = PyEval_SaveThread();
    std::string reply;
    bool replying = false;
    for (;;) {
        void* id = nullptr;
        // Waits without the interpreter's lock: the PLC side never waits for Python.
        const char* text = api_.PythonIterator(replying ? reply.c_str() : nullptr, &id);
        if (text == nullptr) break;
        std::string request = text;
        PyEval_RestoreThread(state);
        evaluating_ = true;
        reply = evaluate_python(request, globals_);
        evaluating_ = false;
        state = PyEval_SaveThread();
        replying = true;
        requests_.fetch_add(1, std::memory_order_relaxed);
        output_.emit(event::Python{request, reply});
    }
    PyEval_RestoreThread(state);
    PyGILState_Release(gil);
}

void PythonWorker::stop() {
    if (!thread_.joinable()) return;
    PyEval_RestoreThread(static_cast<PyThreadState*>(main_thread_state_));
    if (evaluating_) PyThreadState_SetAsyncExc(worker_thread_id_, PyExc_KeyboardInterrupt);
    main_thread_state_ = PyEval_SaveThread();
    thread_.join();
}

void PythonWorker::finalize() {
    PyEval_RestoreThread(static_cast<PyThreadState*>(main_thread_state_));
    Py_XDECREF(static_cast<PyObject*>(globals_));
    globals_ = nullptr;
    Py_FinalizeEx();
}

}  // namespace host
