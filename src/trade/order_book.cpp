// The order book: client order ids, the four order events and OrderManager.
#include "common/fast_method.hpp"
#include "common/pyclass.hpp"
#include "common/pyutil.hpp"
#include "trade/texts.hpp"
#include "trade/trade.hpp"

namespace norvane {
namespace trade {

namespace {
using py::arg;
using safe::attr;
using safe::PyError;
using safe::Ref;

// f(args...) and o.name(args...) straight through the C API.
template <typename... A>
obj call(py::handle f, A... args) {
    PyObject *r = PyObject_CallFunctionObjArgs(f.ptr(), py::handle(args).ptr()..., nullptr);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<obj>(r);
}

template <typename... A>
obj call_method(py::handle o, py::handle name, A... args) {
    PyObject *r = PyObject_CallMethodObjArgs(o.ptr(), name.ptr(), py::handle(args).ptr()..., nullptr);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<obj>(r);
}

struct OrderIdGeneratorInit {};
struct OrderManagerInit {};

const char *const ARGS_FAILED[] = {"order_id", "report", "reason"};
const char *const ARGS_CANCELLED[] = {"order_id", "report"};
const char *const ARGS_FILLED[] = {"original_id", "report"};
const char *const ARGS_PLACED[] = {"original_id", "exchange_id", "report"};
const char *const ARGS_PLACED_REPORT[] = {"placed_report"};
const char *const ARGS_FILLED_EVENT[] = {"filled"};
const char *const ARGS_FAILED_EVENT[] = {"failed"};
const char *const ARGS_CANCELLED_EVENT[] = {"cancelled"};
const char *const ARGS_ORDER_ID[] = {"order_id"};

// "fmt" % value, with the value itself as the right operand.
obj percent(py::handle fmt, py::handle value) {
    PyObject *r = PyUnicode_Format(fmt.ptr(), value.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<obj>(r);
}

// -- OrderIdGenerator ------------------------------------------------------

void id_generator_init(obj self) {
    obj now = module_attr(modules().time, "time")();
    py::setattr(self, "_seed", py::int_(now * py::int_(100000)));
    py::setattr(self, "_lock", module_attr(modules().threading, "Lock")());
}

// Called by buy and sell, often from a callback: references as safe::Ref
// (exit_safe.hpp), like the other steps of an order's entry.
Ref gen_order_id(py::handle self, py::handle *) {
    Ref lock = attr(self, N._lock);
    safe::call_method(lock, N.acquire);  // blocks with the GIL released
    Ref id;
    try {
        Ref one = Ref::steal(PyLong_FromLong(1));
        Ref seed = Ref::steal(PyNumber_Add(attr(self, N._seed).get(), one.get()));
        safe::set_attr(self, N._seed, seed);
        id = safe::str(seed);
    } catch (PyError &) {
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        safe::call_method(lock, N.release);
        PyErr_Restore(type, value, tb);
        throw;
    }
    safe::call_method(lock, N.release);
    return id;
}

// -- events ------------------------------------------------------------------

obj failed_init(py::handle self, py::handle *a) {
    py::handle order_id = a[0];
    py::setattr(self, N.type, py::handle(N.failed_prefix) + py::str(order_id) + py::handle(N.closing));
    py::setattr(self, N.order_id, order_id);
    py::setattr(self, N.report, a[1]);
    py::setattr(self, N.reason, a[2]);
    return py::none();
}

obj failed_repr(obj self) { return obj(self.attr("type")) + py::str(",") + py::str(self.attr("reason")); }

obj cancelled_init(py::handle self, py::handle *a) {
    py::setattr(self, N.type, percent(N.cancelled_format, a[0]));
    py::setattr(self, N.order_id, a[0]);
    py::setattr(self, N.report, a[1]);
    return py::none();
}

obj filled_init(py::handle self, py::handle *a) {
    py::handle original_id = a[0], report = a[1];
    // Joined with +: an id that is not text raises the interpreter's TypeError.
    py::setattr(self, N.type, py::handle(N.filled_prefix) + original_id + py::handle(N.closing));
    py::setattr(self, N.order_id, original_id);
    py::setattr(self, N.original_id, original_id);
    py::setattr(self, N.report, report);
    py::setattr(self, N.code, py::getattr(report, N.code));
    return py::none();
}

obj placed_init(py::handle self, py::handle *a) {
    py::handle original_id = a[0], report = a[2];
    py::setattr(self, N.type, percent(N.placed_format, original_id));
    py::setattr(self, N.original_id, original_id);
    py::setattr(self, N.exchange_id, a[1]);
    py::setattr(self, N.order_id, original_id);
    py::setattr(self, N.report, report);
    py::setattr(self, N.placed_time, py::getattr(report, N.placed_time));
    return py::none();
}

obj type_repr(obj self) { return self.attr("type"); }

// -- OrderManager ------------------------------------------------------------

void order_manager_init(obj self) {
    py::setattr(self, "_ctx", py::none());
    py::setattr(self, "_orders", py::dict());
    py::setattr(self, "_order_id_generator", the_module.get().attr("OrderIdGenerator")());
    py::setattr(self, "_get_security_info", py::none());
}

bool is_status(py::handle status, PyObject *text) { return py_eq(status, text); }

// datetime.datetime.now(), read at each call (the module kept).
obj now() { return call_method(py::getattr(modules().datetime, N.datetime), N.now); }

obj order_placed(py::handle self, py::handle *a) {
    py::handle placed_report = a[0];
    obj order = call_method(self, N.get_order, py::getattr(placed_report, N.order_id));
    if (order.is_none()) return py::none();
    obj status = py::getattr(order, N.status);
    if (is_status(status, N.status_unknown) || is_status(status, N.status_sending))
        status = py::reinterpret_borrow<obj>(N.status_placed);
    py::setattr(order, N.status, status);
    py::setattr(order, N.order_exchange_id, py::getattr(placed_report, N.exchange_id));
    py::setattr(order, N.placed_time, now());
    return py::none();
}

obj order_fill(py::handle self, py::handle *a) {
    py::handle filled = a[0];
    obj order = call_method(self, N.get_order, py::getattr(filled, N.original_id));
    obj report = py::getattr(filled, N.report);
    if (order.is_none()) return py::none();
    if (py_ne(py::getattr(order, N.code), py::getattr(report, N.code))) return py::none();
    obj fill_quantity = py::getattr(order, N.fill_quantity) + py::getattr(report, N.quantity);
    py::setattr(order, N.fill_quantity, fill_quantity);
    if (py_eq(fill_quantity, py::getattr(order, N.quantity))) {
        py::setattr(order, N.status, N.status_filled);
        return py::none();
    }
    obj status = py::getattr(order, N.status);
    for (PyObject *final_text : {N.status_filled, N.status_cancelled, N.status_part_cancelled, N.status_failed})
        if (is_status(status, final_text)) return py::none();
    py::setattr(order, N.status, N.status_part_filled);
    return py::none();
}

// _orders.get(id)
obj book_get(py::handle self, py::handle order_id) {
    return call_method(py::getattr(self, N._orders), N.get, order_id);
}

obj order_failed(py::handle self, py::handle *a) {
    obj order = book_get(self, py::getattr(a[0], N.order_id));
    if (order.is_none()) return py::none();
    py::setattr(order, N.status, N.status_failed);
    return py::none();
}

obj order_cancelled(py::handle self, py::handle *a) {
    py::handle cancelled = a[0];
    obj order = book_get(self, py::getattr(cancelled, N.order_id));
    if (order.is_none()) return py::none();
    obj report = py::getattr(cancelled, N.report);
    bool whole = py_eq(py::getattr(report, N.quantity), py::getattr(report, N.cancelled_quantity));
    py::setattr(order, N.status, whole ? N.status_cancelled : N.status_part_cancelled);
    return py::none();
}

// __create_order__(code, volume, price, order_side, **kwargs)
Ref mgr_create_order(py::handle self, py::handle *a) {
    Ref id = safe::call_method(attr(self, N._order_id_generator), N.gen_order_id);
    Ref exchange = safe::call_method(self, N.get_security_exchange, a[0]);
    Ref kwargs = safe::dict();
    safe::set_item(kwargs, "order_original_id", id);
    safe::set_item(kwargs, "code", a[0]);
    safe::set_item(kwargs, "quantity", a[1]);
    safe::set_item(kwargs, "order_side", a[3]);
    safe::set_item(kwargs, "price", a[2]);
    safe::set_item(kwargs, "exchange", exchange);
    Ref no_args = safe::tuple();
    Ref Order = attr(the_module.handle(), N.Order);
    Ref order = safe::call_with(Order.get(), no_args.get(), kwargs.get());
    if (PyObject_SetItem(attr(self, N._orders).get(), id.get(), order.get()) < 0) throw PyError();
    return order;
}

obj manager_init(obj self, obj ctx, obj get_security_info) {
    py::setattr(self, "_ctx", ctx);
    py::setattr(self, "_get_security_info", get_security_info);
    return py::none();
}

obj mgr_get_order(py::handle self, py::handle *a) { return book_get(self, a[0]); }

obj mgr_get_orders(obj self, py::kwargs) { return self.attr("_orders"); }

Ref get_security_exchange(py::handle self, py::handle *a) {
    Ref info = safe::call(attr(self, N._get_security_info), a[0]);
    long exchange = 0;
    if (!info.is_none()) {
        Ref text = safe::str(safe::call_method(info, N.get, N.key_exchange, N.empty));
        Ref upper = safe::call_method(text, N.upper);
        if (safe::equal(upper, N.sh))
            exchange = 1;
        else if (safe::equal(upper, N.sz))
            exchange = 2;
    }
    return Ref::steal(PyLong_FromLong(exchange));
}

const char *const ARGS_CREATE_ORDER[] = {"code", "volume", "price", "order_side"};
const char *const ARGS_CODE[] = {"code"};

}  // namespace

obj make_order_id_generator_class() {
    obj cls = make_class("norvane.trade", "OrderIdGenerator");
    def_init<OrderIdGeneratorInit>(cls, &id_generator_init, "($self, /)");
    def_fast<&gen_order_id, 0>(cls, "gen_order_id", nullptr, "($self, /)");
    return cls;
}

obj make_failed_class() {
    obj cls = make_class("norvane.trade", "Failed");
    static PyObject *defaults[3] = {nullptr, nullptr, N.empty};
    def_fast<&failed_init, 3>(cls, "__init__", ARGS_FAILED, defaults, "($self, /, order_id, report, reason='')");
    def_method(cls, "__repr__", &failed_repr, "(self, /)", nullptr);
    return cls;
}

obj make_cancelled_class() {
    obj cls = make_class("norvane.trade", "Cancelled");
    def_fast<&cancelled_init, 2>(cls, "__init__", ARGS_CANCELLED, "($self, /, order_id, report)");
    def_method(cls, "__repr__", &type_repr, "(self, /)", nullptr);
    return cls;
}

obj make_filled_class() {
    obj cls = make_class("norvane.trade", "Filled");
    def_fast<&filled_init, 2>(cls, "__init__", ARGS_FILLED, "($self, /, original_id, report)");
    def_method(cls, "__repr__", &type_repr, "(self, /)", nullptr);
    return cls;
}

obj make_placed_class() {
    obj cls = make_class("norvane.trade", "Placed");
    def_fast<&placed_init, 3>(cls, "__init__", ARGS_PLACED, "($self, /, original_id, exchange_id, report)");
    def_method(cls, "__repr__", &type_repr, "(self, /)", nullptr);
    return cls;
}

obj make_order_manager_class() {
    obj none = py::none();
    obj cls = make_class("norvane.trade", "OrderManager");
    def_init<OrderManagerInit>(cls, &order_manager_init, "($self, /)");
    def_fast<&order_placed, 1>(cls, "order_placed", ARGS_PLACED_REPORT, "($self, /, placed_report)");
    def_fast<&order_fill, 1>(cls, "order_fill", ARGS_FILLED_EVENT, "($self, /, filled)");
    def_fast<&order_failed, 1>(cls, "order_failed", ARGS_FAILED_EVENT, "($self, /, failed)");
    def_fast<&order_cancelled, 1>(cls, "order_cancelled", ARGS_CANCELLED_EVENT, "($self, /, cancelled)");
    def_fast<&mgr_create_order, 4, true>(cls, "__create_order__", ARGS_CREATE_ORDER,
                                         "($self, /, code, volume, price, order_side, **kwargs)");
    def_method(cls, "init", &manager_init, "(self, /, ctx, get_security_info=None)", nullptr, arg("ctx"),
               arg("get_security_info") = none);
    def_fast<&mgr_get_order, 1>(cls, "get_order", ARGS_ORDER_ID, "($self, /, order_id)");
    def_method(cls, "get_orders", &mgr_get_orders, "(self, /, **kargs)", nullptr);
    def_fast<&get_security_exchange, 1>(cls, "get_security_exchange", ARGS_CODE, "($self, /, code)");
    return cls;
}

}  // namespace trade
}  // namespace norvane
