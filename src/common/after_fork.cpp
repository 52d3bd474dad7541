#include "common/after_fork.hpp"

#include <atomic>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/exit_safe.hpp"
#include "common/pyclass.hpp"

namespace norvane {
namespace after_fork {

namespace {
using safe::PyError;
using safe::Ref;

// Only touched with the GIL held. Kept for the process: a daemon thread may
// still look at the generation while the interpreter ends.
std::atomic<unsigned long> g_generation{0};
bool g_installed = false;
std::vector<void (*)()> *g_module_resets = nullptr;
// weak reference to an object -> its reset. The weak reference's callback
// takes the entry out when the object dies.
std::unordered_map<PyObject *, void (*)(PyObject *)> *g_object_resets = nullptr;

// os.register_at_fork(after_in_child=...): in the child, on its only thread.
PyObject *reset_in_child(PyObject *, PyObject *) {
    g_generation.store(g_generation.load() + 1);
    for (void (*reset)() : *g_module_resets) {
        try {
            reset();
        } catch (PyError &) {
            PyErr_WriteUnraisable(Py_None);
        }
    }
    // The live objects first, with a reference each: a reset may run Python
    // code that lets other objects die (and their entries go).
    std::vector<std::pair<PyObject *, void (*)(PyObject *)>> live;
    live.reserve(g_object_resets->size());
    for (const auto &entry : *g_object_resets) {
        // Calling the weak reference gives a new reference to its object (or
        // None), in every supported Python.
        PyObject *owner = PyObject_CallObject(entry.first, nullptr);
        if (owner && owner != Py_None)
            live.emplace_back(owner, entry.second);
        else
            safe::raw_xdecref(owner);
    }
    PyErr_Clear();
    for (const auto &entry : live) {
        try {
            entry.second(entry.first);
        } catch (PyError &) {
            PyErr_WriteUnraisable(entry.first);
        }
    }
    for (const auto &entry : live) safe::raw_decref(entry.first);
    Py_RETURN_NONE;
}

// Weak-reference callback: the object is gone.
PyObject *owner_gone(PyObject *, PyObject *weak) {
    if (g_object_resets->erase(weak)) safe::raw_decref(weak);
    Py_RETURN_NONE;
}

void install() {
    if (g_installed) return;
    Ref hook = Ref::steal(
        PyCFunction_New(method_def("_reset_in_child", reset_in_child, METH_NOARGS, nullptr, nullptr), nullptr));
    Ref os = Ref::steal(PyImport_ImportModule("os"));
    // A platform without fork has no register_at_fork: nothing to reset there.
    if (PyObject_HasAttrString(os.get(), "register_at_fork"))
        safe::call_with(safe::module_attr(os.get(), "register_at_fork"), safe::tuple(),
                        safe::keywords("after_in_child", hook));
    g_module_resets = new std::vector<void (*)()>();
    g_object_resets = new std::unordered_map<PyObject *, void (*)(PyObject *)>();
    g_installed = true;
}
}  // namespace

unsigned long generation() {
    if (!g_installed) install();
    return g_generation.load(std::memory_order_relaxed);
}

void on_fork(void (*reset)()) {
    install();
    g_module_resets->push_back(reset);
}

void on_fork(PyObject *owner, void (*reset)(PyObject *)) {
    install();
    static PyObject *callback =
        PyCFunction_New(method_def("_owner_gone", owner_gone, METH_O, nullptr, nullptr), nullptr);
    if (!callback) throw PyError();
    PyObject *weak = PyWeakref_NewRef(owner, callback);
    if (!weak) throw PyError();
    g_object_resets->emplace(weak, reset);
}

}  // namespace after_fork
}  // namespace norvane
