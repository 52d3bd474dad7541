#include "common/ref.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <vector>

#include "common/pycache.hpp"

namespace norvane {
namespace safe {

namespace {
// The references put off by decref() on this thread (null: none). A plain
// pointer, with no destructor to run at the thread's end (exit_safe.hpp says
// what becomes of what is left in it).
thread_local std::vector<PyObject *> *t_deferred = nullptr;
}  // namespace

#ifdef NORVANE_ASSERT_GIL
void require_gil(const char *helper) noexcept {
    // PyGILState_Check answers 1 where it cannot tell: before the interpreter
    // has made its key of thread states, and once finalization has deleted it
    // (3.8 to 3.13; also while sub-interpreters exist). A daemon thread that
    // the exit unwinds after that point has no thread state of its own any
    // more (PyGILState_GetThisThreadState gives null), which fails the check.
    if (PyGILState_Check() && PyGILState_GetThisThreadState()) return;
    std::fprintf(stderr, "norvane: %s changed a reference count without the GIL\n", helper);
    std::fflush(stderr);
    std::abort();
}
#endif

void decref(PyObject *p) {
    require_gil("safe::decref");
    // A count above one drops to a count above zero: no code runs.
    if (Py_REFCNT(p) > 1) {
        Py_DECREF(p);
        return;
    }
    if (std::uncaught_exceptions() > 0) {
        if (!t_deferred) t_deferred = new std::vector<PyObject *>();
        t_deferred->push_back(p);
        return;
    }
    Py_DECREF(p);
    if (t_deferred) release_deferred();
}

void release_deferred() {
    // While an exception unwinds, each release below would only be put off
    // again, onto a new list that this loop would take up for ever.
    if (std::uncaught_exceptions() > 0) return;
    // Taken out first: a release may run code that puts off releases of its
    // own (an exception raised and caught inside a finalizer).
    while (std::vector<PyObject *> *pending = t_deferred) {
        t_deferred = nullptr;
        std::unique_ptr<std::vector<PyObject *>> owned(pending);
        while (!owned->empty()) {
            PyObject *p = owned->back();
            owned->pop_back();
            if (!interpreter_exiting()) decref(p);
        }
    }
}

int compare_raw(PyObject *a, PyObject *b, int op) {
    PyObject *r = PyObject_RichCompare(a, b, op);
    if (!r) return -1;
    int truth = PyObject_IsTrue(r);
    raw_decref(r);
    return truth;
}

PyObject *attr_or_none(PyObject *o, PyObject *name) {
    PyObject *value = PyObject_GetAttr(o, name);
    if (value) return value;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
    PyErr_Clear();
    Py_RETURN_NONE;
}

Ref call_with(PyObject *f, PyObject *args, PyObject *kwargs) {
    return Ref::steal(PyObject_Call(f, args, kwargs));
}

Ref dict() { return Ref::steal(PyDict_New()); }

Ref module_attr(PyObject *module, const char *name) { return Ref::steal(PyObject_GetAttrString(module, name)); }

Ref json_dumps(PyObject *o) { return call(module_attr(modules().json, "dumps"), o); }

Ref json_loads(PyObject *text) { return call(module_attr(modules().json, "loads"), text); }

}  // namespace safe
}  // namespace norvane
