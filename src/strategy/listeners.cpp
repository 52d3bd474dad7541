// StrategySpi and StrategyQuoteSpi: the strategy's quote listeners.
#include <exception>
#include <vector>

#include "strategy/operations.hpp"
#include "strategy/strategy.hpp"

namespace norvane {
namespace strategy {

namespace {
// The listeners run on the quote client's threads, below these frames:
// references are held as safe::Ref and the methods bound with def_op
// (exit_safe.hpp).
using safe::attr;
using safe::call_method;
using safe::Ref;

// A strategy run (strategy.hpp), found by the address of its listener
// object. The state lives here, not among the object's attributes, which are
// _log, _listener and listener_keys alone, and a stop leaves the listeners
// registered. A weak reference to the spi drops the run as the spi goes,
// before another object can take its address; one to the runner forgets the
// runner as it goes. Read and written only with the GIL held: the test of
// stopped, the count of a call and the call's start are one step, so
// stop_runs counts every call that has passed the test.
struct Run {
    PyObject *spi;         // identity only
    PyObject *spi_ref;     // weak reference to spi, owned
    PyObject *runner;      // identity only; null once the runner is gone
    PyObject *runner_ref;  // weak reference to the runner, owned; null once it is gone
    bool stopped = false;
    long in_flight = 0;  // listener calls begun and not yet returned
};

// Kept for the process, as the runs are (the references they hold are
// released by the weak-reference callback, with the GIL).
std::vector<Run *> &runs() {
    static auto *r = new std::vector<Run *>();
    return *r;
}

Run *run_of(PyObject *spi) {
    for (Run *r : runs())
        if (r->spi == spi) return r;
    return nullptr;
}

// Weak-reference callback: a run's spi or runner is gone.
PyObject *run_object_gone(PyObject *, PyObject *weak) {
    auto &r = runs();
    for (auto it = r.begin(); it != r.end(); ++it) {
        Run *run = *it;
        if (run->spi_ref == weak) {
            r.erase(it);
            PyObject *runner_ref = run->runner_ref;
            delete run;
            safe::xdecref(runner_ref);
            safe::decref(weak);
            break;
        }
        if (run->runner_ref == weak) {
            run->runner = run->runner_ref = nullptr;
            safe::decref(weak);
            break;
        }
    }
    Py_RETURN_NONE;
}

Ref weak_ref(PyObject *o) {
    static PyObject *callback =
        PyCFunction_New(method_def("_run_object_gone", run_object_gone, METH_O, nullptr, nullptr), nullptr);
    if (!callback) throw safe::PyError();
    return Ref::steal(PyWeakref_NewRef(o, callback));
}

// listener(*positional), counted in the calls in flight of run (null for a
// listener object that no runner made). The count is taken back when the
// listener raises; an unwind that ends the thread at the interpreter's exit
// passes through and leaves it (nothing waits for it any more).
void call_listener(Run *run, const Ref &listener, const Ref &positional) {
    if (!run) {
        safe::call_with(listener, positional, Ref());
        return;
    }
    ++run->in_flight;
    try {
        safe::call_with(listener, positional, Ref());
    } catch (safe::PyError &) {
        --run->in_flight;
        throw;
    } catch (std::exception &) {
        --run->in_flight;
        throw;
    }
    --run->in_flight;
}

// _get_listener_and_trigger(name, args): calls every listener registered
// under name with args, in registration order. Once the run is stopped it
// calls none, also none of the rest of a list it is half-way through.
Ref get_listener_and_trigger(Arg self, Arg name, Arg args) {
    Run *run = run_of(self.ptr());
    if (run && run->stopped) return Ref::none();
    Ref listeners = call_method(attr(self, N._listener), N.get, name);
    if (listeners.is_none()) return Ref::none();
    Ref positional;  // args as a tuple, made once at the first listener
    Ref it = Ref::steal(PyObject_GetIter(listeners.get()));
    while (PyObject *next = PyIter_Next(it.get())) {
        Ref listener = Ref::steal(next);
        if (run && run->stopped) return Ref::none();
        if (!positional) positional = Ref::steal(PySequence_Tuple(args.ptr()));
        call_listener(run, listener, positional);
    }
    if (PyErr_Occurred()) throw safe::PyError();
    return Ref::none();
}

// The four event callbacks differ only in the event name they trigger; event
// is the tick or the bar.
template <PyObject *Names::*Name>
Ref trigger(Arg self, Arg ctx, Arg event) {
    PyObject *name = N.*Name;
    Ref args = Ref::steal(PyList_New(2));
    safe::raw_incref(ctx.ptr());
    PyList_SET_ITEM(args.get(), 0, ctx.ptr());
    safe::raw_incref(event.ptr());
    PyList_SET_ITEM(args.get(), 1, event.ptr());
    call_method(self, N._get_listener_and_trigger, name, args);
    return Ref::none();
}

// on_connected / on_disconnected: one line on the strategy's logger.
template <const char *Line>
Ref log_line(Arg self, Arg /*ctx*/) {
    Ref text = safe::from_utf8(Line);
    call_method(attr(self, N._log), N.info, text);
    return Ref::none();
}

// StrategyQuoteSpi(log): the logger, the listeners by event name (the
// module's defaultdict, read now) and the event names a strategy may define.
Ref quote_spi_init(Arg self, Arg log) {
    safe::set_attr(self, N._log, log);
    Ref defaultdict = safe::module_attr(the_module.handle().ptr(), "defaultdict");
    safe::set_attr(self, N._listener, safe::call(defaultdict, safe::module_attr(modules().builtins, "list")));
    Ref keys = safe::list();
    for (PyObject *k : {N.on_tick, N.on_tick_stock, N.on_tick_future, N.on_minute_bar}) safe::append(keys, k);
    safe::set_attr(self, N.listener_keys, keys);
    return Ref::none();
}

// register_listener(name, listener): self._listener[name].append(listener)
Ref register_listener(Arg self, Arg name, Arg listener) {
    Ref listeners = safe::item(attr(self, N._listener), name);
    call_method(listeners, N.append, listener);
    return Ref::none();
}

}  // namespace

void add_run(PyObject *runner, PyObject *spi) {
    // An object whose type takes no weak reference is none of this module's
    // listener objects (their classes take them): it calls no listener here.
    if (!PyType_SUPPORTS_WEAKREFS(Py_TYPE(spi))) return;
    Ref spi_ref = weak_ref(spi);
    Ref runner_ref = weak_ref(runner);
    auto *run = new Run{spi, spi_ref.release(), runner, runner_ref.release()};
    runs().push_back(run);
}

long stop_runs(PyObject *runner) {
    long in_flight = 0;
    for (Run *r : runs()) {
        if (r->runner != runner) continue;
        r->stopped = true;
        in_flight += r->in_flight;
    }
    return in_flight;
}

py::object make_strategy_spi_class() {
    py::object cls = make_class("norvane.strategy", "StrategySpi");
    def_no_ops<quote::ops::SPI_ON_TICK, ops::SPI_ON_MARKET_OPEN, ops::SPI_ON_MARKET_CLOSE>(cls);
    return cls;
}

py::object make_strategy_quote_spi_class(py::object quote_spi) {
    py::object cls = make_class("norvane.strategy", "StrategyQuoteSpi", py::make_tuple(quote_spi));
    def_op<&quote_spi_init, ops::QUOTE_SPI_INIT>(cls);
    def_no_ops<ops::QUOTE_SPI_START>(cls);
    def_op<&log_line<QUOTE_CONNECTED>, quote::ops::SPI_ON_CONNECTED>(cls);
    def_op<&log_line<QUOTE_DISCONNECTED>, quote::ops::SPI_ON_DISCONNECTED>(cls);
    def_op<&trigger<&Names::on_tick>, quote::ops::SPI_ON_TICK>(cls);
    def_op<&trigger<&Names::on_tick_stock>, quote::ops::SPI_ON_TICK_STOCK>(cls);
    def_op<&trigger<&Names::on_tick_future>, quote::ops::SPI_ON_TICK_FUTURE>(cls);
    def_op<&trigger<&Names::on_minute_bar>, quote::ops::SPI_ON_MINUTE_BAR>(cls);
    def_op<&get_listener_and_trigger, ops::GET_LISTENER_AND_TRIGGER>(cls);
    def_op<&register_listener, ops::REGISTER_LISTENER>(cls);
    return cls;
}

}  // namespace strategy
}  // namespace norvane
