// StrategyApi: starts the trade and quote clients for one strategy, runs the
// strategy source and keeps the process alive with a heartbeat.
#include "strategy/operations.hpp"
#include "strategy/strategy.hpp"

namespace norvane {
namespace strategy {

namespace {
// StrategyApi.init may be called from a callback on a client thread, and
// run_forever may run on a daemon thread: references are held as safe::Ref
// and the methods bound with def_op (exit_safe.hpp).
using safe::attr;
using safe::call;
using safe::call_method;
using safe::from_utf8;
using safe::keywords;
using safe::PyError;
using safe::Ref;
using safe::set_attr;

// norvane.strategy.<name>, read now, so that a script (or a test) may replace it.
Ref module_name(const char *name) { return safe::module_attr(the_module.handle().ptr(), name); }

Ref api_init(Arg self) {
    set_attr(self, N._strategy, Py_None);
    set_attr(self, N._trade_api, Py_None);
    set_attr(self, N._quote_api, Py_None);
    set_attr(self, N._ctx, Py_None);
    set_attr(self, N._log, safe::get_logger(LOGGER_NAME));
    set_attr(self, N._log_level, safe::module_attr(modules().logging, "INFO"));
    set_attr(self, N._ready, Py_False);
    return Ref::none();
}

// codecs.open(path, "r", encoding="utf-8").read(), the file closed also when
// the read fails (the read's error is the one raised, unless close fails too).
Ref read_strategy_file(py::handle path) {
    Ref codecs = module_name("codecs");
    Ref open = attr(codecs, N.open);
    Ref f = safe::call_with(open, safe::tuple(path, from_utf8("r")), keywords("encoding", from_utf8("utf-8")));
    return safe::with_cleanup([&] { return call_method(f, N.read); }, [&] { call_method(f, N.close); });
}

Ref api_start(Arg self, Arg config, Arg strategy_context, Arg log_level) {
    Ref get = attr(config, N.get);

    Ref client_id = call(get, from_utf8("client_id"));
    if (client_id.is_none()) {
        Ref date = attr(module_name("datetime"), N.date);
        client_id = safe::as_text(call_method(date, N.today));
    }
    set_attr(self, N._client_id, client_id);

    Ref ctx = strategy_context.is_none() ? call(module_name("RunContext"), config)
                                         : Ref::borrow(strategy_context.ptr());
    set_attr(self, N._ctx, ctx);

    call_method(self, N._init_log, log_level);

    set_attr(self, N._trade_api, module_name("trade_api"));
    set_attr(self, N._quote_api, module_name("quote_api"));

    Ref trade = attr(self, N._trade_api);
    Ref trade_init = attr(trade, N.init);
    safe::call_with(trade_init, safe::tuple(config), keywords("ctx", attr(self, N._ctx), "log_level", log_level));

    for (PyObject *side : {N.buy, N.sell}) {
        Ref register_api = module_name("register_api");
        call(register_api, side, attr(trade, side));
    }

    Ref strategy_file = call(get, from_utf8("strategy_file"));
    Ref source = call(get, from_utf8("strategy_source"), module_name("_STRATEGY_TEMPLATE"));
    if (!strategy_file.is_none()) source = read_strategy_file(strategy_file.get());

    Ref ns = safe::dict();
    Ref compile = safe::module_attr(modules().builtins, "compile");
    Ref code = call(compile, source, from_utf8("strategy"), from_utf8("exec"));
    call(attr(module_name("six"), N.exec_), code, ns);
    set_attr(self, N._strategy, ns);

    Ref spi_class = module_name("StrategyQuoteSpi");
    Ref spi = call(spi_class, attr(self, N._log));
    add_run(self.ptr(), spi.get());
    Ref strategy_ns = attr(self, N._strategy);
    safe::for_each(attr(spi, N.listener_keys), [&](const Ref &name) {
        Ref value = call_method(strategy_ns, N.get, name);
        if (!value.is_none()) call_method(spi, N.register_listener, name, value);
    });

    Ref quote = attr(self, N._quote_api);
    call_method(quote, N.register_spi, spi);
    Ref quote_init = attr(quote, N.init);
    safe::call_with(quote_init, safe::tuple(config),
                    keywords("ctx", attr(self, N._ctx), "log_level", attr(self, N._log_level)));
    call_method(quote, N.run_background);

    set_attr(self, N._ready, Py_True);
    return Ref::none();
}

Ref init_log(Arg self, Arg log_level) {
    Ref level = log_level.is_none() ? attr(self, N._log_level) : Ref::borrow(log_level.ptr());
    call_method(attr(self, N._log), N.setLevel, level);
    return Ref::none();
}

// Stops self's strategy runs, run_forever having been left by an exception:
// their listener objects call no listener from now on, and the listener
// calls already under way are waited for, so that once the line is written
// no handler of the strategy runs and none of them places an order. The
// wait sleeps in steps through the module's time.sleep, with the GIL
// released, so that the dispatchers finish their calls and a second Ctrl-C
// still ends it. The line is written when the console was started: it is
// what keeps the process alive. The caller's pending error is kept aside
// meanwhile and pending again after.
void stop_strategy(Arg self, bool console_started) {
    safe::KeptError kept;
    if (stop_runs(self.ptr()) > 0) {
        Ref sleep = attr(module_name("time"), N.sleep);
        Ref pause = Ref::steal(PyFloat_FromDouble(0.01));
        while (stop_runs(self.ptr()) > 0) call(sleep, pause);
    }
    if (console_started) call_method(attr(self, N._log), N.warning, from_utf8(STRATEGY_STOPPED));
}

// Starts the console on a thread of the module's threading.Thread (a daemon
// when the calling thread is one), then beats until _ready turns false. Left
// by an exception (Ctrl-C, sys.exit in a signal handler, any other), it stops
// the strategy first and the exception goes on: a trader who presses Ctrl-C
// has asked the strategy to stop trading. The console thread is not a
// daemon when started from the main thread and keeps the process alive.
Ref run_forever(Arg self) {
    bool console_started = false;
    try {
        Ref port = safe::free_port();
        Ref thread_class = attr(module_name("threading"), N.Thread);
        safe::start_thread(attr(self, N._create_web_ui).get(), "admin_web_ui", safe::tuple(port).get(),
                           safe::Daemon::inherit, thread_class.get());
        console_started = true;
        Ref log = attr(self, N._log);
        call_method(log, N.info, safe::add(from_utf8(CONSOLE_STARTED), safe::str(port)));
        while (safe::is_true(attr(self, N._ready))) {
            Ref three = safe::integer(3);
            call(attr(module_name("time"), N.sleep), three);
            call_method(attr(self, N._log), N.info, from_utf8(HEARTBEAT));
        }
    } catch (PyError &) {
        stop_strategy(self, console_started);
        throw;
    }
    return Ref::none();
}

struct StrategyConsole {};
}  // namespace

py::object make_strategy_api_class() {
    py::object cls = make_class("norvane.strategy", "StrategyApi");
    def_op<&api_init, ops::API_INIT>(cls);
    def_op<&api_start, ops::API_START>(cls);
    def_op<&init_log, ops::INIT_LOG>(cls);
    def_op<&run_forever, ops::RUN_FOREVER>(cls);
    // The console's thread body (see serve_admin_console): it holds no
    // pybind11 object while it serves, so the thread may end with the process.
    def_create_web_ui<StrategyConsole>(cls, CONSOLE_TITLE, "_client_id");
    return cls;
}

}  // namespace strategy
}  // namespace norvane
