// How the frames of a data operation hold and pass Python references.
//
// A data operation may run under a user's callback on a client thread (a
// strategy that reads prices or its positions from a quote callback or a
// listener), and it waits for the network or calls Python code that may wait
// (logging, requests, pandas). If the interpreter exits meanwhile, that
// thread's stack is unwound without the GIL (see common/exit_safe.hpp), so
// these frames hold their references as safe::Ref, call Python through the
// safe:: helpers, raise errors as safe::PyError with the error pending, and
// the operations are bound with def_op.
#pragma once

#include <Python.h>

#include "common/exit_safe.hpp"
#include "common/fast_method.hpp"
#include "common/pycache.hpp"

namespace norvane {
namespace data {
namespace py = pybind11;

using safe::attr;
using safe::call;
using safe::call_method;
using safe::call_with;
using safe::check;
using safe::concat;
using safe::fail;
using safe::from_utf8;
using safe::keywords;
using safe::PyError;
using safe::Ref;

// Attribute and method names of the data code, interned when the module is
// imported (pycache.hpp).
#define DATA_NAMES(X) \
    X(ThreadPoolExecutor) X(_get_data_url) X(_load_A_stock_securities) X(_load_factor_info) \
    X(_load_trade_date) X(as_completed) X(assert_param) X(calculate_target_position) X(cancel) X(close) \
    X(compare_strategy_position_with_account) X(concat) X(content) X(data_url) X(date) X(do_login) X(dirname) \
    X(drop_duplicates) X(endswith) X(exists) X(format) X(from_dict) X(fromtimestamp) X(gateway_url) \
    X(get_accounts) X(get_capital) X(get_last_trade_date) X(get_live_price) X(get_margin_positions) \
    X(get_min_buy_share) X(get_positions) X(get_security_exchange) X(get_security_info) X(get_security_symbol) \
    X(get_strategy_positions) X(get_strategy_tasks) X(get_ticks) X(get_trading_dates) X(head) X(headers) \
    X(info) X(isdir) X(items) X(join) X(json) X(keys) X(log) X(lower) X(mkdir) X(now) X(password) X(path) X(read) \
    X(rename) X(replace) X(reset_index) X(result) X(scheme) X(searchsorted) X(set_index) X(shutdown) X(split) \
    X(strategy_url) X(strftime) X(submit) X(text) X(to_csv) X(to_datetime) X(today) X(token) \
    X(upper) X(user_id) X(username) X(values) X(warning) X(code) X(exchange) X(type) X(name) X(pinyin) X(symbol) \
    X(order_book_id)
// Constant texts of the data code, made at import.
#define DATA_TEXTS(X) \
    X(dunder_dict, "__dict__") X(securities_key, "securities_info_dict") X(star_market_688, "688") \
    X(star_market_689, "689") X(dot, ".")
NV_NAMES(Names, DATA_NAMES, DATA_TEXTS);
extern Names N;

// The modules only the data code uses, imported once with the module and
// kept for the process; their attributes are read when used.
struct Objects {
    PyObject *pandas, *os, *io, *ast, *urllib_parse, *urllib_request, *collections_abc, *concurrent_futures;
};
extern Objects O;

// norvane.data itself: its module-level names are read from it when used.
extern ModuleRef the_module;

// Fills O; the module body calls it after load_cache (pycache.hpp).
void load_objects();

using safe::as_text;

// a + b + ... as the interpreter evaluates it, left to right.
template <typename A, typename B>
Ref plus(const A &a, const B &b) {
    return safe::add(a, b);
}
template <typename A, typename B, typename... C>
Ref plus(const A &a, const B &b, const C &...rest) {
    return plus(safe::add(a, b), rest...);
}

// safe::fail with a message made at run time (a line of fill.hpp): raises
// type(msg) as the pending error.
[[noreturn]] inline void fail(PyObject *type, const Ref &msg) {
    PyErr_SetObject(type, msg.get());
    throw PyError();
}

// self.log.<level>(message), level one of the names in N.
template <typename M>
void log(PyObject *self, PyObject *level, const M &message) {
    call_method(attr(self, N.log), level, message);
}

// self.assert_param(), through the object so that a subclass can replace it.
inline void check_param(PyObject *self) { call_method(self, N.assert_param); }

// resp.text / resp.json() of a reply of the HTTP library.
template <typename R>
Ref reply_text(const R &resp) {
    return attr(resp, N.text);
}
template <typename R>
Ref reply_json(const R &resp) {
    return call_method(resp, N.json);
}

// A GET or POST of net.hpp (its time-outs and redirect rule) with the given
// keyword arguments of requests.
inline Ref http_get(const Ref &url, Ref kwargs) { return safe::http_request("get", url.get(), std::move(kwargs)); }
inline Ref http_get_bulk(const Ref &url, Ref kwargs) {
    return safe::http_request("get", url.get(), std::move(kwargs), Reads::bulk);
}
inline Ref http_post(const Ref &url, Ref kwargs) { return safe::http_request("post", url.get(), std::move(kwargs)); }

// o.get(key) with key a C string, through the object's own get.
template <typename O>
Ref get_key(const O &o, const char *key) {
    return call_method(o, N.get, from_utf8(key));
}
template <typename O, typename D>
Ref get_key(const O &o, const char *key, const D &dflt) {
    return call_method(o, N.get, from_utf8(key), dflt);
}

}  // namespace data
}  // namespace norvane
