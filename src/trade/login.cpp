// TradeApi construction, init with its log set-up and the gateway login,
// and the binding of a TradeSpi's callbacks.
#include <utility>

#include "trade/trade.hpp"

namespace norvane {
namespace trade {
using namespace text;

using safe::attr;
using safe::call;
using safe::call_method;
using safe::check;
using safe::from_utf8;
using safe::Ref;
using safe::set_attr;

// Gives the client its empty state. OrderManager is looked up in the module at call time, so it
// must be bound there before the first instance is made, as the module body does for trade_api.
Ref ctor(Arg self) {
    set_attr(self, N._token, Py_None);
    set_attr(self, N._ctx, Py_None);
    set_attr(self, N._log, Py_None);
    set_attr(self, N._gateway_url, Py_None);
    set_attr(self, N._ws_server, Py_None);
    set_attr(self, N._config, safe::dict());
    set_attr(self, N._ready, Py_False);
    set_attr(self, N._stock_account_no, Py_None);
    set_attr(self, N._order_manager, call(attr(the_module.handle(), N.OrderManager)));
    set_attr(self, N._headers, Py_None);
    for (PyObject *slot : {N._on_place, N._on_fill, N._on_cancel, N._on_fail, N._on_error, N._on_connected,
                           N._on_disconnected})
        set_attr(self, slot, Py_None);
    // Comes last, so the fork hook is not attached to an instance whose attributes are still
    // missing.
    after_fork::on_fork(self.ptr(), &start_over_in_child);
    return Ref::none();
}

// Order matters: account, context, log, gateway URL and headers are set before the login that uses
// them, and the socket is connected last. A failed check raises midway and leaves the attributes
// set so far in place.
Ref init(Arg self, Arg config, Arg ctx, Arg log_level) {
    safe::set_attr(self, N._config, config);
    Ref get = attr(config, N.get);

    safe::set_attr(self, N._stock_account_no, call(get, from_utf8("stock_account_no")));
    check(!attr(self, N._stock_account_no).is_none(), NO_ACCOUNT);

    safe::set_attr(self, N._ctx,
                   ctx.is_none() ? call(safe::module_attr(the_module.handle().ptr(), "RunContext"), config)
                                 : Ref::borrow(ctx.ptr()));
    call_method(self, N._init_log, log_level);

    safe::set_attr(self, N._gateway_url, call(get, from_utf8("gateway_url")));
    check(!attr(self, N._gateway_url).is_none(), NO_GATEWAY);

    // A configured header dictionary is used as it is (the steps below write
    // into it); the default set is built only when the key is absent.
    install_headers(self, get.get());

    Ref token = call(get, from_utf8("token"));
    // A token in the config skips the login, and username and password are then not read.
    // Otherwise _login is fetched through self, so an override on the instance or a subclass is
    // the one called.
    if (token.is_none()) {
        Ref login = attr(self, N._login);
        Ref args = safe::tuple(attr(self, N._gateway_url), call(get, from_utf8("username")),
                               call(get, from_utf8("password")));
        Ref reply = safe::call_with(login, args, safe::keywords("headers", attr(self, N._headers)));
        token = call_method(reply, N.get, from_utf8("token"));
    }
    safe::set_attr(self, N._token, token);
    check(!token.is_none(), NO_TOKEN);
    // The token joins the headers only now, so the login request above goes out before this step
    // has added it.
    safe::set_key(attr(self, N._headers), from_utf8("token"), attr(self, N._token));

    // The order manager gets the context and the security lookup before the connection starts.
    safe::call_with(attr(attr(self, N._order_manager), N.init), safe::tuple(attr(self, N._ctx)),
                    safe::keywords("get_security_info", attr(self, N.get_security_info)));
    call_method(self, N._connect_ws);
    return Ref::none();
}

// With log_level None the level is WARN; a caller such as the strategy's start, which passes its
// own log_level on, gets the same default for None.
Ref init_log(Arg self, Arg log_level) {
    Ref level = log_level.is_none() ? safe::module_attr(modules().logging, "WARN") : Ref::borrow(log_level.ptr());
    safe::install_logger(self.ptr(), N._log, "trade", level.get());
    return Ref::none();
}

// The status is tested before the body is parsed: a refused login raises RuntimeError and its text
// is not read as JSON.
Ref login(Arg, Arg gateway_url, Arg username, Arg password, Arg headers) {
    Ref resp = post_login(gateway_url, username, password, headers, true);
    if (!safe::status_ok(resp)) safe::fail(PyExc_RuntimeError, LOGIN_REFUSED);
    return safe::json_loads(attr(resp, N.text).get());
}

Ref register_spi(Arg self, Arg spi) {
    // None leaves the callbacks bound earlier as they are; it does not clear them.
    if (spi.is_none()) return Ref::none();
    // Bound one by one: a missing callback leaves the ones before it bound.
    const std::pair<PyObject *, PyObject *> order[] = {
        {N._on_fail, N.on_fail},         {N._on_place, N.on_place}, {N._on_fill, N.on_fill},
        {N._on_cancel, N.on_cancel},     {N._on_error, N.on_error}, {N._on_connected, N.on_connected},
        {N._on_disconnected, N.on_disconnected}};
    // The callbacks are read from spi once, here: replacing one on spi later has no effect until
    // it is registered again.
    for (const auto &slot : order) set_attr(self, slot.first, attr(spi, slot.second));
    return Ref::none();
}

}  // namespace trade
}  // namespace norvane
