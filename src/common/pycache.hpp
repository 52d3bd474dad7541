// The Python objects our C++ code needs again and again, looked up once:
// the modules it uses, interned attribute names, constant texts, and each
// extension module's own object.
//
// Everything here is leaked on purpose: a plain PyObject * that is never
// released lives as long as the process, so it may be used in the frames that
// hold their references by hand (exit_safe.hpp) and needs no C++ destructor
// after the interpreter has ended.
//
// Only module objects, names and immutable constants are kept. What tests and
// users replace (time.sleep, requests.*, socket.*, uuid.*, threading.Thread,
// the module-level names of our own modules) is read from the kept module
// each time it is used: safe::module_attr(modules().time, "sleep").
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>

namespace norvane {
namespace py = pybind11;

// An interned str of name / a str of the UTF-8 text / o's reference: each
// kept for the process. A failure raises (these run at module init).
PyObject *intern(const char *name);
PyObject *text_constant(const char *utf8);
PyObject *keep(py::object o);

// The modules that every extension module uses, imported once.
struct Modules {
    PyObject *builtins, *cachetools, *collections, *datetime, *http, *http_server, *json, *logging, *requests,
        *socket, *socketserver, *sys, *threading, *time, *traceback, *urllib3_util, *uuid;
};
// Imports them and makes the common names below; idempotent. Every module
// body calls it first, before its own imports.
void load_modules();
// The imported modules (loaded by the first call when no module body has).
const Modules &modules();

// A module body's "from module import a, b": m.a = module.a, m.b = module.b.
void import_names(py::module_ m, const char *module, std::initializer_list<const char *> names);

// An extension module's own object, kept for the process: its module-level
// names are looked up on it when used, as Python code would.
class ModuleRef {
  public:
    // A second import after a failed one makes a new module object: the
    // newest is the one kept.
    void set(py::module_ m);
    py::module_ get() const { return py::reinterpret_borrow<py::module_>(m_); }
    // Without a reference of its own, for the frames of exit_safe.hpp.
    py::handle handle() const { return m_; }

  private:
    PyObject *m_ = nullptr;
};

// A module's table of interned names and constant texts, one field per entry:
//   #define QUOTE_NAMES(X) X(_log) X(append)            field _log holds "_log"
//   #define QUOTE_TEXTS(X) X(space, " ")                field space holds " "
//   NV_NAMES(Names, QUOTE_NAMES, QUOTE_TEXTS);
//   Names N;          N.load() in the module body, then N._log, N.space
// The table holds the common names too (N.error), the objects of
// common_names(): each name is interned once, and a module's list that
// names one of them again does not compile (a member declared twice).
// NV_NO_TEXTS stands for an empty list of texts.
#define NV_NAME_FIELD_(x) PyObject *x = nullptr;
#define NV_NAME_LOAD_(x) x = ::norvane::intern(#x);
#define NV_COMMON_NAME_COPY_(x) x = ::norvane::common_names().x;
#define NV_TEXT_FIELD_(field, value) PyObject *field = nullptr;
#define NV_TEXT_LOAD_(field, value) field = ::norvane::text_constant(value);
#define NV_NO_TEXTS(X)
#define NV_NAMES(Struct, NAMES, TEXTS)                                    \
    struct Struct {                                                       \
        COMMON_NAMES(NV_NAME_FIELD_)                                      \
        NAMES(NV_NAME_FIELD_)                                             \
        TEXTS(NV_TEXT_FIELD_)                                             \
        void load() {                                                     \
            COMMON_NAMES(NV_COMMON_NAME_COPY_)                            \
            NAMES(NV_NAME_LOAD_)                                          \
            TEXTS(NV_TEXT_LOAD_)                                          \
        }                                                                 \
    }

// The first steps of a module body: its own object kept, the modules above
// imported, its table of names and texts made.
template <typename Table>
void load_cache(py::module_ m, ModuleRef &self, Table &names) {
    self.set(m);
    load_modules();
    names.load();
}

// The names that the code in src/common uses, interned once with the modules
// (load_modules); every module's table holds them too.
#define COMMON_NAMES(X) \
    X(_get_hard_disk) X(_get_hard_disk_local_ip) X(_get_hard_disk_mac) X(_headers) X(error) X(format_exception) X(get) X(request) X(setLevel) X(start) X(status_code) \
    X(_gateway_url) X(_token) X(_on_ws_open) X(_on_ws_error) X(_on_ws_close) X(_on_ws_data)
struct CommonNames {
    COMMON_NAMES(NV_NAME_FIELD_)
    void load() { COMMON_NAMES(NV_NAME_LOAD_) }
};
// Loaded with the modules.
const CommonNames &common_names();

}  // namespace norvane
