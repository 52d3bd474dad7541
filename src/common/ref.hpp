// The reference type of the frames that may sit below Python code on a
// client thread, and the calls they make through it (exit_safe.hpp says why).
#pragma once

#include <Python.h>

#include <pybind11/pybind11.h>

namespace norvane {
namespace safe {
namespace py = pybind11;

// a <op> b as the interpreter evaluates it (Py_EQ, Py_NE, ...): the operator's
// own result taken as a truth value (no identity shortcut); -1 with the error
// pending.
int compare_raw(PyObject *a, PyObject *b, int op);

// a == b as the interpreter's containers compare (an identical object counts
// as equal, as in "in" and list.count); -1 with the error pending.
inline int same_or_equal(PyObject *a, PyObject *b) { return PyObject_RichCompareBool(a, b, Py_EQ); }

// o.<name> as a new reference, or None when o has no such attribute; NULL
// with the error pending for any other failure.
PyObject *attr_or_none(PyObject *o, PyObject *name);

// True once the interpreter has begun to finalize: from then on a daemon
// thread that wants the GIL is unwound. Callable without the GIL.
inline bool interpreter_exiting() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// Thrown when a Python error is pending; holds nothing.
struct PyError {};

// In the build that proves the exit-safety rule (NORVANE_ASSERT_GIL, see
// CMakeLists.txt): aborts the process with a message naming helper unless
// this thread holds the GIL. Every reference-count change of our own helpers
// below goes through it, as pybind11's check covers its handles. Nothing in
// any other build.
#ifdef NORVANE_ASSERT_GIL
void require_gil(const char *helper) noexcept;
#else
inline void require_gil(const char *) noexcept {}
#endif

// Py_INCREF / Py_DECREF / Py_XDECREF for the frames that hold their
// references by hand (raw.hpp), checked as above. A release here is never put
// off (see decref()): call them only where no exception unwinds this thread's
// C++ frames, never from a destructor.
inline void raw_incref(PyObject *p) {
    require_gil("safe::raw_incref");
    Py_INCREF(p);
}
inline void raw_decref(PyObject *p) {
    require_gil("safe::raw_decref");
    Py_DECREF(p);
}
inline void raw_xdecref(PyObject *p) {
    require_gil("safe::raw_xdecref");
    Py_XDECREF(p);
}

// Releases an owned reference p (not null) while the interpreter runs; while
// an exception unwinds this thread's C++ frames, a release that would free the
// object is put off (exit_safe.hpp says why, and what releases it later).
// Not noexcept, nor is anything that releases a reference (Ref, KeptError,
// the structures that hold them): the release of the last reference runs
// Python code, during which the forced unwind of the exit may begin.
void decref(PyObject *p);
// Releases what decref() has put off on this thread (GIL held); does nothing
// while an exception unwinds this thread's C++ frames.
void release_deferred();
// The same as decref(), for a pointer that may be null.
inline void xdecref(PyObject *p) {
    if (p) decref(p);
}

// An owned reference (or none).
class Ref {
  public:
    Ref() noexcept = default;
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    Ref(Ref &&other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    // Release the reference held before: not noexcept (see decref()).
    Ref &operator=(Ref &&other) noexcept(false) {
        if (this != &other) {
            PyObject *old = p_;
            p_ = other.p_;
            other.p_ = nullptr;
            if (old && !interpreter_exiting()) decref(old);
        }
        return *this;
    }
    ~Ref() noexcept(false) { drop(); }

    // A new reference; NULL (an error pending) throws PyError.
    static Ref steal(PyObject *p) {
        if (!p) throw PyError();
        Ref r;
        r.p_ = p;
        return r;
    }
    static Ref borrow(PyObject *p) noexcept {
        require_gil("safe::Ref::borrow");
        Py_XINCREF(p);
        Ref r;
        r.p_ = p;
        return r;
    }
    static Ref none() noexcept { return borrow(Py_None); }

    PyObject *get() const noexcept { return p_; }
    PyObject *release() noexcept {
        PyObject *p = p_;
        p_ = nullptr;
        return p;
    }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool is_none() const noexcept { return p_ == Py_None; }

  private:
    void drop() noexcept(false) {
        PyObject *p = p_;
        p_ = nullptr;
        if (p && !interpreter_exiting()) decref(p);
    }
    PyObject *p_ = nullptr;
};

// The object behind each kind of argument the helpers take (borrowed).
inline PyObject *ptr(PyObject *p) { return p; }
inline PyObject *ptr(const Ref &r) { return r.get(); }
inline PyObject *ptr(py::handle h) { return h.ptr(); }

// o.name; obj.name = value (names are the interned ones of pycache.hpp)
template <typename O>
Ref attr(const O &o, PyObject *name) {
    return Ref::steal(PyObject_GetAttr(ptr(o), name));
}
template <typename O, typename V>
void set_attr(const O &o, PyObject *name, const V &value) {
    if (PyObject_SetAttr(ptr(o), name, ptr(value)) < 0) throw PyError();
}

// o[key]
template <typename O, typename K>
Ref item(const O &o, const K &key) {
    return Ref::steal(PyObject_GetItem(ptr(o), ptr(key)));
}

// bool(o)
template <typename O>
bool is_true(const O &o) {
    int r = PyObject_IsTrue(ptr(o));
    if (r < 0) throw PyError();
    return r != 0;
}

// a == b as the interpreter evaluates it (no identity shortcut).
template <typename A, typename B>
bool equal(const A &a, const B &b) {
    int r = compare_raw(ptr(a), ptr(b), Py_EQ);
    if (r < 0) throw PyError();
    return r != 0;
}

// f(args...) and o.name(args...)
template <typename F, typename... A>
Ref call(const F &f, const A &...args) {
    return Ref::steal(PyObject_CallFunctionObjArgs(ptr(f), ptr(args)..., nullptr));
}
template <typename O, typename... A>
Ref call_method(const O &o, PyObject *name, const A &...args) {
    return Ref::steal(PyObject_CallMethodObjArgs(ptr(o), name, ptr(args)..., nullptr));
}

// f(*args, **kwargs); kwargs may be null.
Ref call_with(PyObject *f, PyObject *args, PyObject *kwargs);

// f(*args, **kwargs) with both held as Refs (or handles); kwargs may be empty.
template <typename F, typename T, typename K>
Ref call_with(const F &f, const T &args, const K &kwargs) {
    return call_with(ptr(f), ptr(args), ptr(kwargs));
}

// a + b as the interpreter evaluates it (str + str, a subclass's __add__, ...).
template <typename A, typename B>
Ref add(const A &a, const B &b) {
    return Ref::steal(PyNumber_Add(ptr(a), ptr(b)));
}

// a <op> b (Py_LT, Py_GE, ...): the operator's result as it comes (say, a
// Series), or taken as a truth value.
template <typename A, typename B>
Ref rich_compare(const A &a, const B &b, int op) {
    return Ref::steal(PyObject_RichCompare(ptr(a), ptr(b), op));
}
template <typename A, typename B>
bool compare(const A &a, const B &b, int op) {
    int r = compare_raw(ptr(a), ptr(b), op);
    if (r < 0) throw PyError();
    return r != 0;
}

// len(o)
template <typename O>
Py_ssize_t length(const O &o) {
    Py_ssize_t n = PyObject_Length(ptr(o));
    if (n < 0) throw PyError();
    return n;
}

// int(v) of a C++ integer; o[i]; o[start:stop] (a null bound is left out).
inline Ref integer(long v) { return Ref::steal(PyLong_FromLong(v)); }
template <typename O>
Ref item_at(const O &o, long i) {
    return item(o, integer(i));
}
template <typename O>
Ref slice(const O &o, PyObject *start, PyObject *stop) {
    Ref s = Ref::steal(PySlice_New(start, stop, nullptr));
    return Ref::steal(PyObject_GetItem(ptr(o), s.get()));
}

// o[key] = value
template <typename O, typename K, typename V>
void set_key(const O &o, const K &key, const V &value) {
    if (PyObject_SetItem(ptr(o), ptr(key), ptr(value)) < 0) throw PyError();
}

// Calls f(item) for each item of iter(o), the item held as a Ref.
template <typename O, typename F>
void for_each(const O &o, F &&f) {
    Ref it = Ref::steal(PyObject_GetIter(ptr(o)));
    while (PyObject *next = PyIter_Next(it.get())) {
        Ref element = Ref::steal(next);
        f(element);
    }
    if (PyErr_Occurred()) throw PyError();
}

// A new list, and list.append(value).
inline Ref list() { return Ref::steal(PyList_New(0)); }
template <typename L, typename V>
void append(const L &l, const V &value) {
    if (PyList_Append(ptr(l), ptr(value)) < 0) throw PyError();
}

// Texts: str(o), one from UTF-8, a + b (str concatenation).
template <typename O>
Ref str(const O &o) {
    return Ref::steal(PyObject_Str(ptr(o)));
}
// o's text as pybind11's py::str(o) gave it (and our messages have kept):
// a str, a subclass too, as it is; anything else through str().
template <typename O>
Ref as_text(const O &o) {
    PyObject *p = ptr(o);
    return PyUnicode_Check(p) ? Ref::borrow(p) : str(p);
}
inline Ref from_utf8(const char *s) { return Ref::steal(PyUnicode_FromString(s)); }
template <typename A, typename B>
Ref concat(const A &a, const B &b) {
    return Ref::steal(PyUnicode_Concat(ptr(a), ptr(b)));
}
template <typename A, typename B, typename... C>
Ref concat(const A &a, const B &b, const C &...rest) {
    return concat(concat(a, b), rest...);
}

// "x and len(x) > 0": False for a false x, TypeError for a true x without a length.
template <typename O>
bool present_and_nonempty(const O &o) {
    if (!is_true(o)) return false;
    Py_ssize_t n = PyObject_Length(ptr(o));
    if (n < 0) throw PyError();
    return n > 0;
}

// A dict / tuple built from its parts.
Ref dict();
template <typename D, typename V>
void set_item(const D &d, const char *key, const V &value) {
    if (PyDict_SetItemString(ptr(d), key, ptr(value)) < 0) throw PyError();
}
template <typename... A>
Ref tuple(const A &...items) {
    return Ref::steal(PyTuple_Pack(sizeof...(A), ptr(items)...));
}

// A dict of keyword arguments from ("name", value) pairs, for call_with:
// keywords("headers", h, "data", body).
inline void add_keywords(const Ref &) {}
template <typename V, typename... R>
void add_keywords(const Ref &d, const char *key, const V &value, const R &...rest) {
    set_item(d, key, value);
    add_keywords(d, rest...);
}
template <typename... A>
Ref keywords(const A &...pairs) {
    Ref d = dict();
    add_keywords(d, pairs...);
    return d;
}

// module.name, read now from a kept module (see pycache.hpp).
Ref module_attr(PyObject *module, const char *name);

// json.dumps(o) with default settings / json.loads(text), the functions read
// now from the json module.
Ref json_dumps(PyObject *o);
Ref json_loads(PyObject *text);

// A Ref as a pybind11 object, for code that runs while a module is imported
// (its inverse: Ref::borrow(o.ptr()) or Ref::steal(o.release().ptr())).
inline py::object as_object(Ref &&r) { return py::reinterpret_steal<py::object>(r.release()); }

}  // namespace safe
}  // namespace norvane
