// The order book: client order ids, the four order events and OrderManager.
#include <utility>

#include "trade/operations.hpp"
#include "trade/trade.hpp"

namespace norvane {
namespace trade {

namespace {
using safe::attr;
using safe::PyError;
using safe::Ref;
using safe::set_attr;

// Every method below may run under a user's callback on a client thread (the
// report stream feeds the book, a strategy buys from its quote callback):
// references are held as safe::Ref and the methods are bound with def_op
// (exit_safe.hpp).

// "fmt" % value, with the value itself as the right operand.
Ref percent(PyObject *fmt, py::handle value) { return Ref::steal(PyUnicode_Format(fmt, value.ptr())); }

// -- OrderIdGenerator ------------------------------------------------------

// The clock seed of a new generator: int(time.time() * 100000).
Ref clock_seed() {
    Ref now = safe::call(safe::module_attr(modules().time, "time"));
    Ref product = Ref::steal(PyNumber_Multiply(now.get(), safe::integer(100000).get()));
    // int(...) unless the product is an int already (a subclass stays as it is)
    return PyLong_Check(product.get()) ? std::move(product) : Ref::steal(PyNumber_Long(product.get()));
}

// In a forked child (after_fork.hpp): the inherited lock may be held by a
// thread that did not come along.
void new_lock_in_child(PyObject *self) {
    set_attr(self, N._lock, safe::call(safe::module_attr(modules().threading, "Lock")));
}

Ref id_generator_init(Arg self) {
    set_attr(self, N._seed, clock_seed());
    set_attr(self, N._lock, safe::call(safe::module_attr(modules().threading, "Lock")));
    after_fork::on_fork(self.ptr(), &new_lock_in_child);
    return Ref::none();
}

// The id after seed: seed + 1, moved up past the ids that another process
// of the fork family holds (id_blocks.hpp). Calls no Python code, so nothing
// else of this process draws meanwhile.
Ref next_id(PyObject *seed) {
    Ref next = Ref::steal(PyNumber_Add(seed, safe::integer(1).get()));
    if (!PyLong_CheckExact(next.get())) return next;
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(next.get(), &overflow);
    if (n == -1 && PyErr_Occurred()) throw PyError();
    if (overflow || !id_blocks::managed(n)) return next;
    std::int64_t drawn = id_blocks::draw(n);
    return drawn == n ? std::move(next) : Ref::steal(PyLong_FromLongLong(drawn));
}

// Called by buy and sell, often from a callback: references as safe::Ref
// (exit_safe.hpp), like the other steps of an order's entry.
Ref gen_order_id(Arg self) {
    Ref lock = attr(self, N._lock);
    safe::call_method(lock, N.acquire);  // blocks with the GIL released
    return safe::with_cleanup(
        [&] {
            Ref seed = next_id(attr(self, N._seed).get());
            safe::set_attr(self, N._seed, seed);
            return safe::str(seed);
        },
        [&] { safe::call_method(lock, N.release); });
}

// -- events ------------------------------------------------------------------

Ref failed_init(Arg self, Arg order_id, Arg report, Arg reason) {
    set_attr(self, N.type, safe::add(safe::add(N.failed_prefix, safe::str(order_id)), N.closing));
    set_attr(self, N.order_id, order_id);
    set_attr(self, N.report, report);
    set_attr(self, N.reason, reason);
    return Ref::none();
}

Ref failed_repr(Arg self) {
    Ref head = safe::add(attr(self, N.type), N.comma);
    return safe::add(head, safe::str(attr(self, N.reason)));
}

Ref cancelled_init(Arg self, Arg order_id, Arg report) {
    set_attr(self, N.type, percent(N.cancelled_format, order_id));
    set_attr(self, N.order_id, order_id);
    set_attr(self, N.report, report);
    return Ref::none();
}

Ref filled_init(Arg self, Arg original_id, Arg report) {
    // Joined with +: an id that is not text raises the interpreter's TypeError.
    set_attr(self, N.type, safe::add(safe::add(N.filled_prefix, original_id), N.closing));
    set_attr(self, N.order_id, original_id);
    set_attr(self, N.original_id, original_id);
    set_attr(self, N.report, report);
    set_attr(self, N.code, attr(report, N.code));
    return Ref::none();
}

Ref placed_init(Arg self, Arg original_id, Arg exchange_id, Arg report) {
    set_attr(self, N.type, percent(N.placed_format, original_id));
    set_attr(self, N.original_id, original_id);
    set_attr(self, N.exchange_id, exchange_id);
    set_attr(self, N.order_id, original_id);
    set_attr(self, N.report, report);
    set_attr(self, N.placed_time, attr(report, N.placed_time));
    return Ref::none();
}

// __repr__ of Cancelled, Filled and Placed.
Ref type_repr(Arg self) {
    return attr(self, N.type);
}

// -- OrderManager ------------------------------------------------------------

Ref order_manager_init(Arg self) {
    set_attr(self, N._ctx, Py_None);
    set_attr(self, N._orders, safe::dict());
    set_attr(self, N._order_id_generator, safe::call(attr(the_module.handle(), N.OrderIdGenerator)));
    set_attr(self, N._get_security_info, Py_None);
    return Ref::none();
}

// datetime.datetime.now(), read at each call (the module kept).
Ref now() { return safe::call_method(attr(modules().datetime, N.datetime), N.now); }

Ref order_placed(Arg self, Arg placed_report) {
    Ref order = safe::call_method(self, N.get_order, attr(placed_report, N.order_id));
    if (order.is_none()) return Ref::none();
    Ref status = attr(order, N.status);
    if (safe::equal(status, N.status_unknown) || safe::equal(status, N.status_sending))
        status = Ref::borrow(N.status_placed);
    set_attr(order, N.status, status);
    set_attr(order, N.order_exchange_id, attr(placed_report, N.exchange_id));
    set_attr(order, N.placed_time, now());
    return Ref::none();
}

Ref order_fill(Arg self, Arg filled) {
    Ref order = safe::call_method(self, N.get_order, attr(filled, N.original_id));
    Ref report = attr(filled, N.report);
    if (order.is_none()) return Ref::none();
    // Each left operand read before its right one, as the interpreter reads them.
    {
        Ref order_code = attr(order, N.code);
        if (safe::compare(order_code, attr(report, N.code), Py_NE)) return Ref::none();
    }
    Ref fill_quantity;
    {
        Ref before = attr(order, N.fill_quantity);
        fill_quantity = safe::add(before, attr(report, N.quantity));
    }
    set_attr(order, N.fill_quantity, fill_quantity);
    if (safe::equal(fill_quantity, attr(order, N.quantity))) {
        set_attr(order, N.status, N.status_filled);
        return Ref::none();
    }
    Ref status = attr(order, N.status);
    for (PyObject *final_text : {N.status_filled, N.status_cancelled, N.status_part_cancelled, N.status_failed})
        if (safe::equal(status, final_text)) return Ref::none();
    set_attr(order, N.status, N.status_part_filled);
    return Ref::none();
}

// _orders.get(id)
Ref book_get(py::handle self, const Ref &order_id) {
    return safe::call_method(attr(self, N._orders), N.get, order_id);
}

Ref order_failed(Arg self, Arg failed) {
    Ref order = book_get(self, attr(failed, N.order_id));
    if (order.is_none()) return Ref::none();
    set_attr(order, N.status, N.status_failed);
    return Ref::none();
}

Ref order_cancelled(Arg self, Arg cancelled) {
    Ref order = book_get(self, attr(cancelled, N.order_id));
    if (order.is_none()) return Ref::none();
    Ref report = attr(cancelled, N.report);
    Ref quantity = attr(report, N.quantity);
    bool whole = safe::equal(quantity, attr(report, N.cancelled_quantity));
    set_attr(order, N.status, whole ? N.status_cancelled : N.status_part_cancelled);
    return Ref::none();
}

// __create_order__(code, volume, price, order_side, **kwargs)
Ref mgr_create_order(Arg self, Arg code, Arg volume, Arg price, Arg order_side, Arg /*kwargs*/) {
    Ref id = safe::call_method(attr(self, N._order_id_generator), N.gen_order_id);
    Ref exchange = safe::call_method(self, N.get_security_exchange, code);
    Ref kwargs = safe::dict();
    safe::set_item(kwargs, "order_original_id", id);
    safe::set_item(kwargs, "code", code);
    safe::set_item(kwargs, "quantity", volume);
    safe::set_item(kwargs, "order_side", order_side);
    safe::set_item(kwargs, "price", price);
    safe::set_item(kwargs, "exchange", exchange);
    Ref no_args = safe::tuple();
    Ref Order = attr(the_module.handle(), N.Order);
    Ref order = safe::call_with(Order.get(), no_args.get(), kwargs.get());
    if (PyObject_SetItem(attr(self, N._orders).get(), id.get(), order.get()) < 0) throw PyError();
    return order;
}

Ref manager_init(Arg self, Arg ctx, Arg get_security_info) {
    set_attr(self, N._ctx, ctx);
    set_attr(self, N._get_security_info, get_security_info);
    return Ref::none();
}

Ref mgr_get_order(Arg self, Arg order_id) { return safe::call_method(attr(self, N._orders), N.get, order_id); }

// get_orders(**kargs): any keywords are taken and ignored.
Ref mgr_get_orders(Arg self, Arg /*kargs*/) { return attr(self, N._orders); }

Ref get_security_exchange(Arg self, Arg code) {
    Ref info = safe::call(attr(self, N._get_security_info), code);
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

}  // namespace

obj make_order_id_generator_class() {
    obj cls = make_class("norvane.trade", "OrderIdGenerator");
    def_op<&id_generator_init, ops::ID_GENERATOR_INIT>(cls);
    def_op<&gen_order_id, ops::GEN_ORDER_ID>(cls);
    return cls;
}

obj make_failed_class() {
    obj cls = make_class("norvane.trade", "Failed");
    O.Failed = keep(cls);
    def_op<&failed_init, ops::FAILED_INIT>(cls);
    def_op<&failed_repr, ops::EVENT_REPR>(cls);
    return cls;
}

obj make_cancelled_class() {
    obj cls = make_class("norvane.trade", "Cancelled");
    O.Cancelled = keep(cls);
    def_op<&cancelled_init, ops::CANCELLED_INIT>(cls);
    def_op<&type_repr, ops::EVENT_REPR>(cls);
    return cls;
}

obj make_filled_class() {
    obj cls = make_class("norvane.trade", "Filled");
    O.Filled = keep(cls);
    def_op<&filled_init, ops::FILLED_INIT>(cls);
    def_op<&type_repr, ops::EVENT_REPR>(cls);
    return cls;
}

obj make_placed_class() {
    obj cls = make_class("norvane.trade", "Placed");
    O.Placed = keep(cls);
    def_op<&placed_init, ops::PLACED_INIT>(cls);
    def_op<&type_repr, ops::EVENT_REPR>(cls);
    return cls;
}

obj make_order_manager_class() {
    obj cls = make_class("norvane.trade", "OrderManager");
    def_op<&order_manager_init, ops::MANAGER_NEW>(cls);
    def_op<&order_placed, ops::ORDER_PLACED>(cls);
    def_op<&order_fill, ops::ORDER_FILL>(cls);
    def_op<&order_failed, ops::ORDER_FAILED>(cls);
    def_op<&order_cancelled, ops::ORDER_CANCELLED>(cls);
    def_op<&mgr_create_order, ops::MANAGER_CREATE_ORDER>(cls);
    def_op<&manager_init, ops::MANAGER_INIT>(cls);
    def_op<&mgr_get_order, ops::MANAGER_GET_ORDER>(cls);
    def_op<&mgr_get_orders, ops::MANAGER_GET_ORDERS>(cls);
    def_op<&get_security_exchange, ops::GET_SECURITY_EXCHANGE>(cls);
    return cls;
}

}  // namespace trade
}  // namespace norvane
