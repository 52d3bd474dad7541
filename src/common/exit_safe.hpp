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
// references as Ref, which releases them as py::object does except once the
// interpreter is finalizing: then it leaves them alone (the process is ending;
// nothing is lost). Or it holds them by hand, as the quote stream's hot path
// and thread bodies do (raw.hpp), changing counts only through
// safe::raw_incref / raw_decref with the GIL held: a stack unwound at exit
// then simply leaks them, since no destructor of ours owns them. Every count
// change of these helpers (and Ref::borrow, decref) is checked for the GIL in
// the NORVANE_ASSERT_GIL build, as pybind11 checks its own handles. Such a
// frame also keeps these rules:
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
//     frame on the way ends the process with std::terminate.
//
// Releases put off while an exception unwinds (safe::decref). A release that
// frees an object runs Python code (__del__, finalizers, weak-reference
// callbacks), and at exit that code may meet the forced unwind. Begun inside
// a destructor that an ordinary C++ exception's unwinding runs, the forced
// unwind would leave that destructor while the first exception is still in
// flight, and the runtime ends the process (std::terminate). So while
// std::uncaught_exceptions() > 0, decref keeps a last reference on a
// per-thread list instead of releasing it; a count above one is dropped at
// once (no code runs). This rests on these facts:
//   - the forced unwind is no thrown exception: std::uncaught_exceptions()
//     does not count it, so releases made by it are not put off. It happens
//     only once the interpreter is finalizing, and Ref, KeptError and
//     release_deferred() then release nothing at all;
//   - what drains the list: the next decref on the same thread that frees an
//     object outside an unwinding, and release_deferred(), which the binder
//     (fast_method.hpp) calls after each catch at the border to Python. Every
//     C++ exception of an operation ends at such a catch, so the list is
//     empty again before the operation returns to Python. Called while an
//     exception unwinds, release_deferred() does nothing (each release would
//     only be put off again): the list waits for one of those two;
//   - what is left when a thread ends (the exit's forced unwind, or a thread
//     body's own catch with no freeing release after it) stays unreleased:
//     the list is a plain thread-local pointer with no destructor, since a
//     destructor at the thread's end would run without the GIL, perhaps after
//     the interpreter is gone. Those objects leak; nothing crashes.
#pragma once

// The pieces, by concern:
#include "common/errors.hpp"   // raising, keeping and reporting errors
#include "common/logs.hpp"     // loggers
#include "common/net.hpp"      // REST requests and the WebSocket app
#include "common/ref.hpp"      // Ref and the calls made through it
#include "common/threads.hpp"  // threads
