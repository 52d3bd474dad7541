// The order book: client order ids, the four order events and OrderManager.
#include "common/pyclass.hpp"
#include "common/pyutil.hpp"
#include "trade/trade.hpp"

namespace norvane {
namespace trade {

namespace text {
const char *const STATUS_UNKNOWN = "未知";
const char *const STATUS_SENDING = "正报";
const char *const STATUS_PLACED = "已报";
const char *const STATUS_PART_FILLED = "部分成交";
const char *const STATUS_FILLED = "全部成交";
const char *const STATUS_CANCELLED = "已撤";
const char *const STATUS_PART_CANCELLED = "部分成交其余已撤";
const char *const STATUS_FAILED = "废单";
}  // namespace text

namespace {
using py::arg;

struct OrderIdGeneratorInit {};
struct FailedInit {};
struct CancelledInit {};
struct FilledInit {};
struct PlacedInit {};
struct OrderManagerInit {};

// a == b and a != b as the interpreter evaluates them (no identity shortcut).
bool py_eq(py::handle a, py::handle b) {
    PyObject *r = PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ);
    if (!r) throw py::error_already_set();
    return truthy(py::reinterpret_steal<obj>(r));
}

bool py_ne(py::handle a, py::handle b) {
    PyObject *r = PyObject_RichCompare(a.ptr(), b.ptr(), Py_NE);
    if (!r) throw py::error_already_set();
    return truthy(py::reinterpret_steal<obj>(r));
}

bool equals(py::handle a, const char *b) { return py_eq(a, py::str(b)); }

// "fmt" % value, with the value itself as the right operand.
obj percent(const char *fmt, py::handle value) {
    PyObject *r = PyUnicode_Format(py::str(fmt).ptr(), value.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<obj>(r);
}

// -- OrderIdGenerator ------------------------------------------------------

void id_generator_init(obj self) {
    obj now = import_attr("time", "time")();
    py::setattr(self, "_seed", py::int_(now * py::int_(100000)));
    py::setattr(self, "_lock", import_attr("threading", "Lock")());
}

obj gen_order_id(obj self) {
    obj lock = self.attr("_lock");
    lock.attr("acquire")();  // blocks with the GIL released
    obj id;
    try {
        obj seed = obj(self.attr("_seed")) + py::int_(1);
        py::setattr(self, "_seed", seed);
        id = py::str(seed);
    } catch (...) {
        lock.attr("release")();
        throw;
    }
    lock.attr("release")();
    return id;
}

// -- events ------------------------------------------------------------------

void failed_init(obj self, obj order_id, obj report, obj reason) {
    py::setattr(self, "type", py::str("failed(") + py::str(order_id) + py::str(")"));
    py::setattr(self, "order_id", order_id);
    py::setattr(self, "report", report);
    py::setattr(self, "reason", reason);
}

obj failed_repr(obj self) { return obj(self.attr("type")) + py::str(",") + py::str(self.attr("reason")); }

void cancelled_init(obj self, obj order_id, obj report) {
    py::setattr(self, "type", percent("cancelled(%s)", order_id));
    py::setattr(self, "order_id", order_id);
    py::setattr(self, "report", report);
}

void filled_init(obj self, obj original_id, obj report) {
    // Joined with +: an id that is not text raises the interpreter's TypeError.
    py::setattr(self, "type", py::str("filled(") + original_id + py::str(")"));
    py::setattr(self, "order_id", original_id);
    py::setattr(self, "original_id", original_id);
    py::setattr(self, "report", report);
    py::setattr(self, "code", report.attr("code"));
}

void placed_init(obj self, obj original_id, obj exchange_id, obj report) {
    py::setattr(self, "type", percent("placed(%s)", original_id));
    py::setattr(self, "original_id", original_id);
    py::setattr(self, "exchange_id", exchange_id);
    py::setattr(self, "order_id", original_id);
    py::setattr(self, "report", report);
    py::setattr(self, "placed_time", report.attr("placed_time"));
}

obj type_repr(obj self) { return self.attr("type"); }

// -- OrderManager ------------------------------------------------------------

void order_manager_init(obj self) {
    py::setattr(self, "_ctx", py::none());
    py::setattr(self, "_orders", py::dict());
    py::setattr(self, "_order_id_generator", module().attr("OrderIdGenerator")());
    py::setattr(self, "_get_security_info", py::none());
}

obj order_placed(obj self, obj placed_report) {
    obj order = self.attr("get_order")(placed_report.attr("order_id"));
    if (order.is_none()) return py::none();
    obj status = order.attr("status");
    if (equals(status, text::STATUS_UNKNOWN) || equals(status, text::STATUS_SENDING))
        status = py::str(text::STATUS_PLACED);
    py::setattr(order, "status", status);
    py::setattr(order, "order_exchange_id", placed_report.attr("exchange_id"));
    py::setattr(order, "placed_time", import_attr("datetime", "datetime").attr("now")());
    return py::none();
}

obj order_fill(obj self, obj filled) {
    obj order = self.attr("get_order")(filled.attr("original_id"));
    obj report = filled.attr("report");
    if (order.is_none()) return py::none();
    if (py_ne(order.attr("code"), report.attr("code"))) return py::none();
    obj fill_quantity = obj(order.attr("fill_quantity")) + obj(report.attr("quantity"));
    py::setattr(order, "fill_quantity", fill_quantity);
    if (py_eq(fill_quantity, order.attr("quantity"))) {
        py::setattr(order, "status", py::str(text::STATUS_FILLED));
        return py::none();
    }
    obj status = order.attr("status");
    for (const char *final_text :
         {text::STATUS_FILLED, text::STATUS_CANCELLED, text::STATUS_PART_CANCELLED, text::STATUS_FAILED})
        if (equals(status, final_text)) return py::none();
    py::setattr(order, "status", py::str(text::STATUS_PART_FILLED));
    return py::none();
}

obj order_failed(obj self, obj failed) {
    obj order = self.attr("_orders").attr("get")(failed.attr("order_id"));
    if (order.is_none()) return py::none();
    py::setattr(order, "status", py::str(text::STATUS_FAILED));
    return py::none();
}

obj order_cancelled(obj self, obj cancelled) {
    obj order = self.attr("_orders").attr("get")(cancelled.attr("order_id"));
    if (order.is_none()) return py::none();
    obj report = cancelled.attr("report");
    bool whole = py_eq(report.attr("quantity"), report.attr("cancelled_quantity"));
    py::setattr(order, "status", py::str(whole ? text::STATUS_CANCELLED : text::STATUS_PART_CANCELLED));
    return py::none();
}

obj mgr_create_order(obj self, obj code, obj volume, obj price, obj order_side, py::kwargs) {
    obj id = self.attr("_order_id_generator").attr("gen_order_id")();
    obj exchange = self.attr("get_security_exchange")(code);
    obj order = module().attr("Order")(arg("order_original_id") = id, arg("code") = code,
                                       arg("quantity") = volume, arg("order_side") = order_side,
                                       arg("price") = price, arg("exchange") = exchange);
    self.attr("_orders")[id] = order;
    return order;
}

obj manager_init(obj self, obj ctx, obj get_security_info) {
    py::setattr(self, "_ctx", ctx);
    py::setattr(self, "_get_security_info", get_security_info);
    return py::none();
}

obj mgr_get_order(obj self, obj order_id) { return self.attr("_orders").attr("get")(order_id); }

obj mgr_get_orders(obj self, py::kwargs) { return self.attr("_orders"); }

obj get_security_exchange(obj self, obj code) {
    obj info = self.attr("_get_security_info")(code);
    if (info.is_none()) return py::int_(0);
    obj exchange = py::str(info.attr("get")("exchange", "")).attr("upper")();
    if (equals(exchange, "SH")) return py::int_(1);
    if (equals(exchange, "SZ")) return py::int_(2);
    return py::int_(0);
}

}  // namespace

obj make_order_id_generator_class() {
    obj cls = make_class("norvane.trade", "OrderIdGenerator");
    def_init<OrderIdGeneratorInit>(cls, &id_generator_init, "($self, /)");
    def_method(cls, "gen_order_id", &gen_order_id, "(self, /)", nullptr);
    return cls;
}

obj make_failed_class() {
    obj cls = make_class("norvane.trade", "Failed");
    def_init<FailedInit>(cls, &failed_init, "($self, /, order_id, report, reason='')", arg("self"), arg("order_id"),
                         arg("report"), arg("reason") = "");
    def_method(cls, "__repr__", &failed_repr, "(self, /)", nullptr);
    return cls;
}

obj make_cancelled_class() {
    obj cls = make_class("norvane.trade", "Cancelled");
    def_init<CancelledInit>(cls, &cancelled_init, "($self, /, order_id, report)", arg("self"), arg("order_id"),
                            arg("report"));
    def_method(cls, "__repr__", &type_repr, "(self, /)", nullptr);
    return cls;
}

obj make_filled_class() {
    obj cls = make_class("norvane.trade", "Filled");
    def_init<FilledInit>(cls, &filled_init, "($self, /, original_id, report)", arg("self"), arg("original_id"),
                         arg("report"));
    def_method(cls, "__repr__", &type_repr, "(self, /)", nullptr);
    return cls;
}

obj make_placed_class() {
    obj cls = make_class("norvane.trade", "Placed");
    def_init<PlacedInit>(cls, &placed_init, "($self, /, original_id, exchange_id, report)",
                         arg("self"), arg("original_id"), arg("exchange_id"), arg("report"));
    def_method(cls, "__repr__", &type_repr, "(self, /)", nullptr);
    return cls;
}

obj make_order_manager_class() {
    obj none = py::none();
    obj cls = make_class("norvane.trade", "OrderManager");
    def_init<OrderManagerInit>(cls, &order_manager_init, "($self, /)");
    def_method(cls, "order_placed", &order_placed, "(self, /, placed_report)", nullptr, arg("placed_report"));
    def_method(cls, "order_fill", &order_fill, "(self, /, filled)", nullptr, arg("filled"));
    def_method(cls, "order_failed", &order_failed, "(self, /, failed)", nullptr, arg("failed"));
    def_method(cls, "order_cancelled", &order_cancelled, "(self, /, cancelled)", nullptr, arg("cancelled"));
    def_method(cls, "__create_order__", &mgr_create_order, "(self, /, code, volume, price, order_side, **kwargs)",
               nullptr, arg("code"), arg("volume"), arg("price"), arg("order_side"));
    def_method(cls, "init", &manager_init, "(self, /, ctx, get_security_info=None)", nullptr, arg("ctx"),
               arg("get_security_info") = none);
    def_method(cls, "get_order", &mgr_get_order, "(self, /, order_id)", nullptr, arg("order_id"));
    def_method(cls, "get_orders", &mgr_get_orders, "(self, /, **kargs)", nullptr);
    def_method(cls, "get_security_exchange", &get_security_exchange, "(self, /, code)", nullptr, arg("code"));
    return cls;
}

}  // namespace trade
}  // namespace norvane
