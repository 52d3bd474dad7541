// Security master: the data service's list of A shares and funds, kept in a
// class-wide cache (installed around the loader in data_api.cpp), the lookups
// by code and the record class Instrument.
#include "data/data.hpp"
#include "data/operations.hpp"

namespace norvane {
namespace data {
using namespace text;

namespace {
const char *const SECURITIES_PATH = "/api/securities/securities";

// str(x).upper(), for Instrument and the lookups.
Ref upper_text(const Ref &x) { return call_method(as_text(x), N.upper); }

// text[:6] as Python slices it (TypeError for what cannot be sliced).
Ref first_six(const Ref &x) {
    Ref six = safe::integer(6);
    return safe::slice(x, Py_None, six.get());
}

// Instrument(securityId='', code='', exchange='', type='', name='', pinyin=''):
// securityId is taken and not kept. The lookups, which may run under a
// callback (refs.hpp), make instruments.
Ref instrument_init(Arg self, Arg /*securityId*/, Arg code_, Arg exchange, Arg type, Arg name, Arg pinyin) {
    safe::set_attr(self, N.code, code_);
    safe::set_attr(self, N.exchange, exchange);
    safe::set_attr(self, N.type, type);
    safe::set_attr(self, N.name, name);
    safe::set_attr(self, N.pinyin, pinyin);
    Ref code = as_text(attr(self, N.code));
    Ref head = safe::add(code, N.dot);
    Ref symbol = safe::add(head, upper_text(attr(self, N.exchange)));
    safe::set_attr(self, N.symbol, symbol);
    safe::set_attr(self, N.order_book_id, symbol);
    return Ref::none();
}

// repr(self.__dict__)
Ref instrument_repr(Arg self) { return Ref::steal(PyObject_Repr(attr(self, N.dunder_dict).get())); }
}  // namespace

obj make_instrument_class() {
    obj cls = make_class("norvane.data", "Instrument", py::make_tuple(safe::as_object(safe::module_attr(modules().builtins, "dict"))));
    def_op<&instrument_init, ops::INSTRUMENT_INIT>(cls);
    def_op<&instrument_repr, ops::INSTRUMENT_REPR>(cls);
    return cls;
}

// The list of securities as a map from symbol to record; raises ValueError
// for an unusable reply. Called only through the class-wide cache, whose
// wrapper passes self as the first argument.
Ref load_a_stock_securities(Arg, Arg self) {
    check_param(self.ptr());
    Ref url = safe::add(as_text(call_method(self, N._get_data_url)), from_utf8(SECURITIES_PATH));
    Ref query = keywords("types", from_utf8(SECURITY_TYPES));
    Ref resp =
        http_get_bulk(url, keywords("headers", attr(self, N._headers), "data", safe::json_dumps(query.get())));
    if (safe::status_ok(resp)) {
        Ref records = safe::json_loads(reply_text(resp).get());
        if (!records.is_none() && safe::length(records) > 0) {
            Ref securities = safe::dict();
            Ref symbol = from_utf8("symbol");
            safe::for_each(records, [&](const Ref &record) {
                safe::set_key(securities, safe::item(record, symbol), record);
            });
            return securities;
        }
    }
    fail(PyExc_ValueError, LOAD_FAILED);
}

Ref get_security_info(Arg self, Arg code) {
    return safe::catch_exception(
        [&]() -> Ref {
            Ref key = first_six(as_text(code));
            Ref securities = call_method(self, N._load_A_stock_securities);
            return call_method(securities, N.get, key);
        },
        [&]() -> Ref {
            log(self.ptr(), N.error, safe::pending_text());
            return Ref::none();
        });
}

Ref get_security_type(Arg self, Arg code) {
    Ref info = call_method(self, N.get_security_info, code);
    if (info.is_none()) return info;
    return get_key(info, "type");
}

Ref get_security_exchange(Arg self, Arg code) {
    Ref info = call_method(self, N.get_security_info, code);
    if (info.is_none()) return info;
    return upper_text(get_key(info, "exchange", from_utf8("")));
}

Ref get_security_symbol(Arg self, Arg code) {
    Ref info = call_method(self, N.get_security_info, code);
    if (info.is_none()) return info;
    Ref symbol = as_text(get_key(info, "symbol", from_utf8("")));
    Ref exchange = upper_text(get_key(info, "exchange", from_utf8("")));
    return safe::add(safe::add(symbol, from_utf8(".")), exchange);
}

Ref get_security_name(Arg self, Arg code) {
    Ref info = call_method(self, N.get_security_info, code);
    if (info.is_none()) return info;
    return get_key(info, "name");
}

Ref instruments(Arg self, Arg codes_) {
    Ref codes = Ref::borrow(codes_.ptr());
    if (PyUnicode_CheckExact(codes.get())) codes = call_method(codes, N.split, from_utf8(","));
    Ref instrument = safe::module_attr(the_module.handle().ptr(), "Instrument");
    Ref result = safe::list();
    Ref no_args = safe::tuple();
    safe::for_each(codes, [&](const Ref &element) {
        Ref code = first_six(element);
        Ref info = call_method(self, N.get_security_info, code);
        Ref kwargs = info.is_none() ? keywords("code", code)
                                    : keywords("code", code, "exchange", get_key(info, "exchange"), "type",
                                               get_key(info, "type"), "name", get_key(info, "name"), "pinyin",
                                               get_key(info, "pinyin"));
        safe::append(result, call_with(instrument, no_args, kwargs));
    });
    if (safe::length(result) == 1) return safe::item_at(result, 0);
    return result;
}

}  // namespace data
}  // namespace norvane
