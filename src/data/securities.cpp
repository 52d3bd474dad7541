// Security master: the data service's list of A shares and funds, kept in a
// class-wide cache (installed around the loader in data_api.cpp), the lookups
// by code and the record class Instrument.
#include "common/pyclass.hpp"
#include "common/net.hpp"
#include "common/pyutil.hpp"
#include "data/data_api.hpp"
#include "data/guard.hpp"
#include "data/texts.hpp"

namespace norvane {
namespace data {
using namespace text;

const char *const doc_load_a_stock_securities = nullptr;
const char *const doc_get_security_type = nullptr;
const char *const doc_get_security_exchange = nullptr;
const char *const doc_get_security_symbol = nullptr;
const char *const doc_get_security_name = nullptr;
const char *const doc_get_security_info = nullptr;
const char *const doc_instruments =
    "\n"
    "        券信息\n"
    "        :param codes: 证券代码 字符串（多个标的逗号分隔）或者集合\n"
    "        :return: 单个标的返回券对象，多个标的返回数组\n"
    "        ";

namespace {
const char *const SECURITIES_PATH = "/api/securities/securities";

struct InstrumentInit {};

// str(x).upper()
obj upper_text(obj x) { return py::str(x).attr("upper")(); }

// text[:n] as Python slices it (TypeError for what cannot be sliced).
obj head(obj x, Py_ssize_t n) {
    PyObject *r = PyObject_GetItem(x.ptr(), py::slice(py::none(), py::int_(n), py::none()).ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<obj>(r);
}

// record.get(key, default)
obj field(obj record, const char *key, obj dflt = py::none()) { return record.attr("get")(key, dflt); }
}  // namespace

obj make_instrument_class() {
    using py::arg;
    obj builtins = py::module_::import("builtins");
    obj cls = make_class("norvane.data", "Instrument", py::make_tuple(builtins.attr("dict")));
    def_init<InstrumentInit>(
        cls,
        [](obj self, obj /*securityId*/, obj code, obj exchange, obj type, obj name, obj pinyin) {
            py::setattr(self, "code", code);
            py::setattr(self, "exchange", exchange);
            py::setattr(self, "type", type);
            py::setattr(self, "name", name);
            py::setattr(self, "pinyin", pinyin);
            obj symbol = py::str(self.attr("code")) + py::str(".") + upper_text(self.attr("exchange"));
            py::setattr(self, "symbol", symbol);
            py::setattr(self, "order_book_id", symbol);
        },
        "(self, /, securityId='', code='', exchange='', type='', name='', pinyin='')", arg("self"),
        py::pos_only(), arg("securityId") = "", arg("code") = "", arg("exchange") = "", arg("type") = "",
        arg("name") = "", arg("pinyin") = "");
    def_method(
        cls, "__repr__", [](obj self) { return py::repr(self.attr("__dict__")); }, "(self, /)", nullptr);
    return cls;
}

// The list of securities as a map from symbol to record; raises ValueError
// for an unusable reply. Called only through the class-wide cache.
obj load_a_stock_securities(obj self) {
    self.attr("assert_param")();
    obj url = py::str(self.attr("_get_data_url")()) + py::str(SECURITIES_PATH);
    py::dict query;
    query["types"] = py::str(SECURITY_TYPES);
    obj resp = http_get_bulk(url, py::arg("headers") = self.attr("_headers"), py::arg("data") = json_dumps(query));
    if (status_ok(resp)) {
        obj records = json_loads(resp.attr("text"));
        if (!records.is_none() && py::len(records) > 0) {
            py::dict securities;
            for (py::handle record : records) securities[record[py::str("symbol")]] = record;
            return std::move(securities);
        }
    }
    raise(PyExc_ValueError, LOAD_FAILED);
}

obj get_security_info(obj self, obj code) {
    return catch_exception(
        [&]() -> obj {
            obj key = head(py::str(code), 6);
            obj securities = self.attr("_load_A_stock_securities")();
            return securities.attr("get")(key);
        },
        [&](obj text) -> obj {
            self.attr("log").attr("error")(text);
            return py::none();
        });
}

obj get_security_type(obj self, obj code) {
    obj info = self.attr("get_security_info")(code);
    if (info.is_none()) return info;
    return field(info, "type");
}

obj get_security_exchange(obj self, obj code) {
    obj info = self.attr("get_security_info")(code);
    if (info.is_none()) return info;
    return upper_text(field(info, "exchange", py::str("")));
}

obj get_security_symbol(obj self, obj code) {
    obj info = self.attr("get_security_info")(code);
    if (info.is_none()) return info;
    return py::str(field(info, "symbol", py::str(""))) + py::str(".") +
           upper_text(field(info, "exchange", py::str("")));
}

obj get_security_name(obj self, obj code) {
    obj info = self.attr("get_security_info")(code);
    if (info.is_none()) return info;
    return field(info, "name");
}

obj instruments(obj self, obj codes) {
    if (PyUnicode_CheckExact(codes.ptr())) codes = codes.attr("split")(",");
    obj instrument = import_attr("norvane.data", "Instrument");
    py::list result;
    for (py::handle element : codes) {
        obj code = head(py::reinterpret_borrow<obj>(element), 6);
        obj info = self.attr("get_security_info")(code);
        if (info.is_none()) {
            result.append(instrument(py::arg("code") = code));
        } else {
            result.append(instrument(py::arg("code") = code, py::arg("exchange") = field(info, "exchange"),
                                     py::arg("type") = field(info, "type"), py::arg("name") = field(info, "name"),
                                     py::arg("pinyin") = field(info, "pinyin")));
        }
    }
    if (result.size() == 1) return result[0];
    return std::move(result);
}

}  // namespace data
}  // namespace norvane
