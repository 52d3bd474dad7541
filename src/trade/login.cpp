// TradeApi construction, init with its log set-up and the gateway login,
// and the binding of a TradeSpi's callbacks.
#include "common/login.hpp"
#include "common/net.hpp"
#include "common/pyutil.hpp"
#include "common/terminal.hpp"
#include "trade/texts.hpp"
#include "trade/trade.hpp"

namespace norvane {
namespace trade {
using namespace text;

void ctor(obj self) {
    obj none = py::none();
    py::setattr(self, "_token", none);
    py::setattr(self, "_ctx", none);
    py::setattr(self, "_log", none);
    py::setattr(self, "_gateway_url", none);
    py::setattr(self, "_ws_server", none);
    py::setattr(self, "_config", py::dict());
    py::setattr(self, "_ready", py::bool_(false));
    py::setattr(self, "_stock_account_no", none);
    py::setattr(self, "_order_manager", the_module.get().attr("OrderManager")());
    py::setattr(self, "_headers", none);
    for (const char *slot : {"_on_place", "_on_fill", "_on_cancel", "_on_fail", "_on_error", "_on_connected",
                             "_on_disconnected"})
        py::setattr(self, slot, none);
}

obj init(obj self, obj config, obj ctx, obj log_level) {
    py::setattr(self, "_config", config);
    obj get = config.attr("get");

    py::setattr(self, "_stock_account_no", get("stock_account_no"));
    py_assert(!self.attr("_stock_account_no").is_none(), NO_ACCOUNT);

    py::setattr(self, "_ctx", ctx.is_none() ? the_module.get().attr("RunContext")(config) : ctx);
    self.attr("_init_log")(log_level);

    py::setattr(self, "_gateway_url", get("gateway_url"));
    py_assert(!self.attr("_gateway_url").is_none(), NO_GATEWAY);

    // A configured header dictionary is used as it is (the steps below write
    // into it); the default set is built only when the key is absent.
    as_object([&] { return install_headers(self, get); });

    obj token = get("token");
    if (token.is_none()) {
        obj reply = self.attr("_login")(self.attr("_gateway_url"), get("username"), get("password"),
                                        py::arg("headers") = self.attr("_headers"));
        token = reply.attr("get")("token");
    }
    py::setattr(self, "_token", token);
    py_assert(!token.is_none(), NO_TOKEN);
    self.attr("_headers")[py::str("token")] = self.attr("_token");

    self.attr("_order_manager").attr("init")(self.attr("_ctx"),
                                             py::arg("get_security_info") = self.attr("get_security_info"));
    self.attr("_connect_ws")();
    return py::none();
}

obj init_log(obj self, obj log_level) {
    if (log_level.is_none()) log_level = module_attr(modules().logging, "WARN");
    basic_config();
    py::setattr(self, "_log", get_logger("trade"));
    self.attr("_log").attr("setLevel")(log_level);
    return py::none();
}

obj login(obj gateway_url, obj username, obj password, obj headers) {
    obj resp = as_object([&] { return post_login(gateway_url, username, password, headers, true); });
    if (!status_ok(resp)) raise(PyExc_RuntimeError, LOGIN_REFUSED);
    return json_loads(resp.attr("text"));
}

obj register_spi(obj self, obj spi) {
    if (spi.is_none()) return py::none();
    // Bound one by one: a missing callback leaves the ones before it bound.
    static const char *const order[][2] = {
        {"_on_fail", "on_fail"},           {"_on_place", "on_place"},   {"_on_fill", "on_fill"},
        {"_on_cancel", "on_cancel"},       {"_on_error", "on_error"},   {"_on_connected", "on_connected"},
        {"_on_disconnected", "on_disconnected"}};
    for (const auto &slot : order) py::setattr(self, slot[0], spi.attr(slot[1]));
    return py::none();
}

}  // namespace trade
}  // namespace norvane
