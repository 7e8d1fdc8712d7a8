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

namespace {

// The worker whose events sys.stdout writes; one interpreter per process, so one worker.
PythonWorker* output_worker = nullptr;

// sys.stdout.write(text): the worker turns the text into events; the result is what Python's
// write() returns, the number of characters written.
PyObject* write_output(PyObject*, PyObject* text) {
    if (!PyUnicode_Check(text)) {
        PyErr_Format(PyExc_TypeError, "write() argument must be str, not %.100s",
                     Py_TYPE(text)->tp_name);
        return nullptr;
    }
    if (output_worker != nullptr) output_worker->write_output(utf8(text));
    return PyLong_FromSsize_t(PyUnicode_GetLength(text));
}

PyMethodDef write_output_method = {"write", write_output, METH_O, nullptr};

// Run once after the start, in a namespace of its own: sys.stdout writes events and sys.stdin is
// empty, since standard input belongs to the console.
constexpr const char* kSetUp = R"(
import io, sys
class PlcRunOutput(io.TextIOBase):
    encoding = 'utf-8'
    def writable(self):
        return True
    def write(self, text):
        return _write(text)
sys.stdout = PlcRunOutput()
sys.stdin = io.StringIO()
)";

// The threads that Python code started and that the interpreter's end would wait for: those of the
// threading module (when a request imported it), not daemon threads, not the main one.
constexpr const char* kThreadsLeft =
    "0 if threading is None else sum(1 for t in threading.enumerate() if t.is_alive() and "
    "not t.daemon and t is not threading.main_thread())";

// A namespace of its own for plc-run's Python code: the builtins only.
PyObject* scratch_namespace() {
    PyObject* names = PyDict_New();
    if (names != nullptr) PyDict_SetItemString(names, "__builtins__", PyEval_GetBuiltins());
    return names;
}

constexpr size_t kLongestLine = 64 * 1024;  // a longer line is emitted in pieces

}  // namespace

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
    PyObject* names = scratch_namespace();
    PyObject* write = PyCFunction_New(&write_output_method, nullptr);
    PyObject* done = nullptr;
    if (names != nullptr && write != nullptr && PyDict_SetItemString(names, "_write", write) == 0)
        done = PyRun_String(kSetUp, Py_file_input, names, names);
    Py_XDECREF(write);
    Py_XDECREF(names);
    if (done == nullptr) {
        error = "cannot set up the Python interpreter: " + exception_text();
        Py_FinalizeEx();
        return false;
    }
    Py_DECREF(done);
    output_worker = this;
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

void PythonWorker::write_output(const std::string& text) {
    if (!output_open_.load(std::memory_order_relaxed)) return;
    pending_output_ += text;
    size_t newline;
    while ((newline = pending_output_.find('\n')) != std::string::npos) {
        output_.emit(event::PythonOutput{pending_output_.substr(0, newline)});
        pending_output_.erase(0, newline + 1);
    }
    if (pending_output_.size() >= kLongestLine) flush_output();
}

void PythonWorker::flush_output() {
    if (pending_output_.empty()) return;
    if (output_open_.load(std::memory_order_relaxed))
        output_.emit(event::PythonOutput{pending_output_});
    pending_output_.clear();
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
        // A stop asked for before this thread marked itself evaluating (the interrupt would miss
        // it): the request is not evaluated.
        if (stop_requested_.load(std::memory_order_acquire)) {
            state = PyEval_SaveThread();
            break;
        }
        evaluating_ = true;
        reply = evaluate_python(request, globals_);
        evaluating_ = false;
        flush_output();
        state = PyEval_SaveThread();
        replying = true;
        requests_.fetch_add(1, std::memory_order_relaxed);
        output_.emit(event::Python{request, reply});
    }
    PyEval_RestoreThread(state);
    // What the interpreter's end would wait for, counted while this thread holds the lock.
    int left = 0;
    if (PyObject* names = scratch_namespace()) {
        PyObject* threading = PyDict_GetItemString(PyImport_GetModuleDict(), "threading");
        PyDict_SetItemString(names, "threading", threading != nullptr ? threading : Py_None);
        PyObject* count = PyRun_String(kThreadsLeft, Py_eval_input, names, names);
        if (count != nullptr) left = static_cast<int>(PyLong_AsLong(count));
        PyErr_Clear();
        Py_XDECREF(count);
        Py_DECREF(names);
    }
    threads_left_ = left;
    PyGILState_Release(gil);
    std::lock_guard<std::mutex> guard(done_lock_);
    done_ = true;
    done_changed_.notify_all();
}

bool PythonWorker::stop(std::chrono::milliseconds bound) {
    if (!thread_.joinable()) return true;
    auto deadline = std::chrono::steady_clock::now() + bound;
    // Asked before the interrupt looks whether the worker evaluates: the worker, once it holds the
    // interpreter's lock, either sees the request or has marked itself evaluating.
    stop_requested_.store(true, std::memory_order_release);
    // The interpreter's lock may be held for long by Python code (a long call into C): the
    // interrupt is sent from a thread of its own, so that only the bound waits here.
    std::thread interrupter([this] {
        PyGILState_STATE gil = PyGILState_Ensure();
        if (evaluating_) PyThreadState_SetAsyncExc(worker_thread_id_, PyExc_KeyboardInterrupt);
        PyGILState_Release(gil);
        std::lock_guard<std::mutex> guard(done_lock_);
        interrupted_ = true;
        done_changed_.notify_all();
    });
    std::unique_lock<std::mutex> guard(done_lock_);
    bool returned =
        done_changed_.wait_until(guard, deadline, [this] { return done_ && interrupted_; });
    guard.unlock();
    if (!returned) {
        output_open_.store(false, std::memory_order_relaxed);
        interrupter.detach();
        thread_.detach();
        return false;
    }
    interrupter.join();
    thread_.join();
    return true;
}

int PythonWorker::finalize() {
    if (threads_left_ > 0) {
        output_open_.store(false, std::memory_order_relaxed);
        return threads_left_;
    }
    PyEval_RestoreThread(static_cast<PyThreadState*>(main_thread_state_));
    Py_XDECREF(static_cast<PyObject*>(globals_));
    globals_ = nullptr;
    flush_output();
    Py_FinalizeEx();
    flush_output();  // what the end of the interpreter printed
    output_open_.store(false, std::memory_order_relaxed);
    output_worker = nullptr;
    return 0;
}

}  // namespace host
