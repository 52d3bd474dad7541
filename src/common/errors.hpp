// Python errors in the frames of exit_safe.hpp: raising one, keeping one
// pending across a clean-up step, and the text of one for a report.
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

#include "common/ref.hpp"

namespace norvane {
namespace safe {

// False when the interpreter runs with assertions disabled (sys.flags.optimize).
bool assertions_enabled();

// Raises type(msg) as the pending error.
[[noreturn]] void fail(PyObject *type, const char *msg);

// Python's "assert cond, msg", skipped under "python -O".
void check(bool cond, const char *msg);

// Keeps the pending error (if any) aside while it lives, for a clean-up step
// that must run whatever happened:
//   - the scope ends normally: the kept error is pending again, in place of
//     an error that a raw clean-up call left (an error of the clean-up alone,
//     with none kept, stays pending);
//   - the scope is left by a PyError (a clean-up step through the safe calls
//     failed): that error goes on and the kept one is dropped, as a failing
//     "finally" block replaces the error in Python;
//   - forget(): the kept error is dropped (it was handled).
// Left alone once the interpreter is finalizing, as Ref is.
class KeptError {
  public:
    KeptError() noexcept : unwinding_(std::uncaught_exceptions()) { PyErr_Fetch(&type_, &value_, &tb_); }
    KeptError(const KeptError &) = delete;
    KeptError &operator=(const KeptError &) = delete;
    // Releases references: not noexcept (see decref() in ref.hpp).
    ~KeptError() noexcept(false) {
        if (!type_ || interpreter_exiting()) return;
        if (std::uncaught_exceptions() > unwinding_) {
            forget();
            return;
        }
        // The clean-up's own error, if any, is replaced by the kept one.
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        PyErr_Restore(type_, value_, tb_);
        type_ = value_ = tb_ = nullptr;
        xdecref(type);
        xdecref(value);
        xdecref(tb);
    }
    // True when an error was pending as the guard began.
    bool held() const noexcept { return type_ != nullptr; }
    void forget() {
        PyObject *type = type_, *value = value_, *tb = tb_;
        type_ = value_ = tb_ = nullptr;
        xdecref(type);
        xdecref(value);
        xdecref(tb);
    }

  private:
    int unwinding_;
    PyObject *type_ = nullptr, *value_ = nullptr, *tb_ = nullptr;
};

// Python's try/finally: returns body(), and runs cleanup() after it whatever
// happened. When body raises (a PyError), cleanup runs with that error kept
// aside (KeptError) and the error goes on, unless cleanup raises one of its
// own, which replaces it.
template <typename Body, typename Cleanup>
auto with_cleanup(Body &&body, Cleanup &&cleanup) -> decltype(body()) {
    using Result = decltype(body());
    auto on_error = [&] {
        {
            KeptError kept;
            cleanup();
        }
        throw PyError();
    };
    if constexpr (std::is_void_v<Result>) {
        try {
            body();
        } catch (PyError &) {
            on_error();
        }
        cleanup();
    } else {
        Result result{};
        try {
            result = body();
        } catch (PyError &) {
            on_error();
        }
        cleanup();
        return result;
    }
}

// Python's try/except: returns body(), or, when body raises, what report()
// returns, called with the error pending (a PyError; pybind11's error types
// are made the pending error first) and no exception object alive. Another
// C++ error (std::exception) goes to report_other(const std::exception &),
// inside its handler; the two-argument form lets it go on.
// catch_exception catches only the Exception family, as "except Exception"
// does: KeyboardInterrupt, SystemExit and the other BaseException errors go
// on, pending.
template <typename Body, typename Report, typename ReportOther>
auto catch_error(Body &&body, Report &&report, ReportOther &&report_other) -> decltype(body()) {
    try {
        return body();
    } catch (PyError &) {
        // the error is pending
    } catch (py::error_already_set &e) {
        e.restore();
    } catch (const py::builtin_exception &e) {
        e.set_error();
    } catch (const std::exception &e) {
        return report_other(e);
    }
    return report();
}
template <typename Body, typename Report>
auto catch_error(Body &&body, Report &&report) -> decltype(body()) {
    using Result = decltype(body());
    return catch_error(std::forward<Body>(body), std::forward<Report>(report),
                       [](const std::exception &) -> Result { throw; });
}
template <typename Body, typename Report>
auto catch_exception(Body &&body, Report &&report) -> decltype(body()) {
    using Result = decltype(body());
    return catch_error(std::forward<Body>(body), [&]() -> Result {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw PyError();
        return report();
    });
}

// Tracebacks of caught errors. An error raised in our C++ code has no
// traceback, and a report of it would show the error line alone. Such an error
// gets one traceback entry, named where (the handler or operation that caught
// it, e.g. "QuoteApi._on_ws_data"), as compiled extensions do; an error that
// has a traceback keeps it unchanged.
// Takes the pending error (PyErr_Fetch), normalised, into *type, *value and
// *tb, with the entry added when it has no traceback. No error is left pending.
void fetch_error(PyObject **type, PyObject **value, PyObject **tb, const char *where);

// The pending error's traceback text, as traceback.format_exception writes
// it (where names the handler or operation that caught it, see fetch_error);
// the error is cleared.
Ref pending_traceback_text(const char *where);

// The pending error's value, normalised (str() of it is the error's text);
// the error is cleared.
Ref pending_value();
// str() of the pending error's value, the error's text; the error is cleared.
inline Ref pending_text() { return str(pending_value()); }

// Logs the pending error's traceback text at ERROR on obj.<logger_name> and
// clears it; a failure to log is then the pending error (PyError thrown).
void log_pending(PyObject *obj, PyObject *logger_name, const char *where);

// Prints the pending error's traceback to sys.stderr and clears it; a failure
// of the print itself is dropped (there is nowhere left to report it).
void print_pending(const char *where);

// log_pending for a frame that has no one else to tell (a thread body): when
// the report cannot be logged, writes the text and the logging failure to
// sys.stderr instead. Never raises.
void report_pending(PyObject *obj, PyObject *logger_name, const char *where);

}  // namespace safe
}  // namespace norvane
