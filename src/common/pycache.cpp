/*
 * Fills two process-wide tables, one of imported modules and one of interned names, and hands out
 * references to them. load_modules builds both as locals and copies them over together, so an
 * import that raises leaves g_loaded false and the next call starts again. The accessors run it
 * themselves while that flag is false.
 */
#include "common/pycache.hpp"

namespace norvane {

namespace {
Modules g_modules;
CommonNames g_names;
// Set once everything is filled: a module body that gives the GIL up inside
// an import lets another thread in, which then fills the same values again.
bool g_loaded = false;

// Null becomes a C++ exception carrying the pending Python error; otherwise the caller's new
// reference passes through.
PyObject *checked(PyObject *o) {
    if (!o) throw py::error_already_set();
    return o;
}
}  // namespace

PyObject *intern(const char *name) { return checked(PyUnicode_InternFromString(name)); }

PyObject *text_constant(const char *utf8) { return checked(PyUnicode_FromString(utf8)); }

PyObject *keep(py::object o) { return o.release().ptr(); }

void load_modules() {
    if (g_loaded) return;
    auto load = [](const char *name) { return checked(PyImport_ImportModule(name)); };
    Modules m;
    m.builtins = load("builtins");
    m.cachetools = load("cachetools");
    m.collections = load("collections");
    m.datetime = load("datetime");
    m.http = load("http");
    m.http_server = load("http.server");
    m.json = load("json");
    m.logging = load("logging");
    m.requests = load("requests");
    m.socket = load("socket");
    m.socketserver = load("socketserver");
    m.sys = load("sys");
    m.threading = load("threading");
    m.time = load("time");
    m.traceback = load("traceback");
    m.urllib3_util = load("urllib3.util");
    m.uuid = load("uuid");
    CommonNames names;
    names.load();
    g_modules = m;
    g_names = names;
    // Set last, because the accessors return the tables unchecked once it is true.
    g_loaded = true;
}

const Modules &modules() {
    if (!g_loaded) load_modules();
    return g_modules;
}

const CommonNames &common_names() {
    if (!g_loaded) load_modules();
    return g_names;
}

void import_names(py::module_ m, const char *module, std::initializer_list<const char *> names) {
    py::module_ source = py::module_::import(module);
    for (const char *name : names) m.attr(name) = source.attr(name);
}

// inc_ref makes the reference m_ keeps, as m drops its own on return; an earlier module is not
// released.
void ModuleRef::set(py::module_ m) { m_ = m.inc_ref().ptr(); }

}  // namespace norvane
