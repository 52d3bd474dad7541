// The JSON text of a pushed WebSocket frame, decoded on the hot path of the
// quote and report streams.
#pragma once

#include <Python.h>

namespace norvane {

// Looks up json.loads and its default decoder's scanner once, when a module
// that decodes frames is imported (its load_objects); both are kept for the
// process. Raises (py::error_already_set) when one is missing.
void load_json_frame();

// json.loads(text) as a new reference, NULL with the error pending. A str
// that the scanner reads whole is decoded by it directly; anything else
// (blanks around, a BOM, bytes, an error) goes to json.loads, so the result
// and the error are json.loads' own. Plain CPython: usable in the frames that
// hold their references by hand (exit_safe.hpp).
PyObject *json_frame(PyObject *text);

}  // namespace norvane
