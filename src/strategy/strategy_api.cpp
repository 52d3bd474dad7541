// StrategyApi: starts the trade and quote clients for one strategy, runs the
// strategy source and keeps the process alive with a heartbeat.
#include "common/console.hpp"
#include "common/pyclass.hpp"
#include "common/pyutil.hpp"
#include "strategy/strategy.hpp"
#include "strategy/texts.hpp"

namespace norvane {
namespace strategy {

namespace {
struct StrategyApiInit {};

void ctor(py::object self) {
    py::object none = py::none();
    py::setattr(self, "_strategy", none);
    py::setattr(self, "_trade_api", none);
    py::setattr(self, "_quote_api", none);
    py::setattr(self, "_ctx", none);
    py::setattr(self, "_log", get_logger(LOGGER_NAME));
    py::setattr(self, "_log_level", module_attr(modules().logging, "INFO"));
    py::setattr(self, "_ready", py::bool_(false));
}

py::object init(py::object self, py::object config, py::object strategy_context, py::object log_level) {
    py::object mod = the_module.get();
    py::object get = config.attr("get");

    py::object client_id = get("client_id");
    if (client_id.is_none()) client_id = py::str(mod.attr("datetime").attr("date").attr("today")());
    py::setattr(self, "_client_id", client_id);

    py::object ctx = strategy_context.is_none() ? mod.attr("RunContext")(config) : strategy_context;
    py::setattr(self, "_ctx", ctx);

    self.attr("_init_log")(log_level);

    py::setattr(self, "_trade_api", mod.attr("trade_api"));
    py::setattr(self, "_quote_api", mod.attr("quote_api"));

    py::object trade = self.attr("_trade_api");
    trade.attr("init")(config, py::arg("ctx") = self.attr("_ctx"), py::arg("log_level") = log_level);

    mod.attr("register_api")("buy", trade.attr("buy"));
    mod.attr("register_api")("sell", trade.attr("sell"));

    py::object strategy_file = get("strategy_file");
    py::object source = get("strategy_source", mod.attr("_STRATEGY_TEMPLATE"));
    if (!strategy_file.is_none()) {
        py::object f = mod.attr("codecs").attr("open")(strategy_file, "r", py::arg("encoding") = "utf-8");
        try {
            source = f.attr("read")();
        } catch (py::error_already_set &) {
            f.attr("close")();
            throw;
        }
        f.attr("close")();
    }

    py::dict ns;
    py::object code = module_attr(modules().builtins, "compile")(source, "strategy", "exec");
    mod.attr("six").attr("exec_")(code, ns);
    py::setattr(self, "_strategy", ns);

    py::object spi = mod.attr("StrategyQuoteSpi")(self.attr("_log"));
    py::object strategy_ns = self.attr("_strategy");
    for (py::handle name : spi.attr("listener_keys")) {
        py::object value = strategy_ns.attr("get")(name);
        if (!value.is_none()) spi.attr("register_listener")(name, value);
    }

    py::object quote = self.attr("_quote_api");
    quote.attr("register_spi")(spi);
    quote.attr("init")(config, py::arg("ctx") = self.attr("_ctx"), py::arg("log_level") = self.attr("_log_level"));
    quote.attr("run_background")();

    py::setattr(self, "_ready", py::bool_(true));
    return py::none();
}

py::object init_log(py::object self, py::object log_level) {
    py::object level = log_level.is_none() ? py::object(self.attr("_log_level")) : log_level;
    self.attr("_log").attr("setLevel")(level);
    return py::none();
}

py::object run_forever(py::object self) {
    py::object mod = the_module.get();
    py::object port = free_port();
    start_thread_inherit(self.attr("_create_web_ui"), "admin_web_ui", py::make_tuple(port),
                         mod.attr("threading").attr("Thread"));
    py::object log = self.attr("_log");
    log.attr("info")(py::str(CONSOLE_STARTED) + py::str(port));
    while (truthy(self.attr("_ready"))) {
        mod.attr("time").attr("sleep")(3);
        self.attr("_log").attr("info")(HEARTBEAT);
    }
    return py::none();
}

struct StrategyConsole {};
}  // namespace

py::object make_strategy_api_class() {
    using py::arg;
    py::object none = py::none();
    py::object cls = make_class("norvane.strategy", "StrategyApi");
    def_init<StrategyApiInit>(cls, [](py::object self) { ctor(self); }, "($self, /)");
    def_method(cls, "init", &init, "(self, /, config, strategy_context=None, log_level=None)", nullptr,
               arg("config"), arg("strategy_context") = none, arg("log_level") = none);
    def_method(cls, "_init_log", &init_log, "(self, /, log_level)", nullptr, arg("log_level"));
    def_method(cls, "run_forever", &run_forever, "(self, /)", nullptr);
    // The console's thread body (see serve_admin_console): it holds no
    // pybind11 object while it serves, so the thread may end with the process.
    def_create_web_ui<StrategyConsole>(cls, CONSOLE_TITLE, "_client_id");
    return cls;
}

}  // namespace strategy
}  // namespace norvane
