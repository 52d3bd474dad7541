// Python references for the C++ frames that run on the client's own threads.
//
// At interpreter exit CPython (3.8 to 3.13) ends each daemon thread that
// wants the interpreter back by unwinding its stack without the GIL
// (pthread_exit, a forced unwind). A callback that sleeps, reads or waits for
// a lock when the main thread ends is on such a stack, and so is any Python
// code we call on a client thread (the user's callbacks, logging, requests).
// Every C++ destructor on that stack runs during the unwind: a py::object
// there would change a reference count, or free an object, without the GIL,
// which crashes the exit or ends it with "Fatal Python error".
//
// So a frame that can sit below Python code on a client thread owns its
// references only through Ref, which releases them as py::object does except
// once the interpreter is finalizing: then it leaves them alone (the process
// is ending; nothing is lost). Such a frame also keeps these rules:
//   - calls into Python go through the helpers below, never through pybind11
//     accessors or calls, whose temporaries own references;
//   - an error travels as the interpreter's pending error with a PyError
//     thrown to unwind the C++ frames (py::error_already_set owns references
//     and takes the GIL in its destructor);
//   - the method is bound with def_op (fast_method.hpp) or def_raw_method
//     (pyclass.hpp): the arguments are borrowed from the caller, and the
//     binder's frame owns nothing but a **kwargs dict, held as a Ref;
//   - catch only named exception types (PyError, std::exception and its kin):
//     the forced unwind must pass through (it is no std::exception);
//   - nothing that may reach Python code is noexcept: no destructor, release,
//     move assignment, guard, lambda or callback handed to a std:: facility
//     (a std:: container's destructor is noexcept: one that holds references
//     releases them itself first). A release of the last reference runs the
//     object's finalizers, during which the forced unwind may begin, and it
//     must pass through every frame of ours to the thread's start; a noexcept
//     frame on the way ends the process with std::terminate;
//   - a release that would free an object while an exception unwinds the
//     thread's C++ frames is put off until the unwinding is over (see
//     safe::decref): a forced unwind that began inside it would meet the
//     unwinding already under way, and the process would end.
#pragma once

// The pieces, by concern:
#include "common/errors.hpp"   // raising, keeping and reporting errors
#include "common/logs.hpp"     // loggers
#include "common/net.hpp"      // REST requests and the WebSocket app
#include "common/ref.hpp"      // Ref and the calls made through it
#include "common/threads.hpp"  // threads
