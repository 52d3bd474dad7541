// Daily bars: the data service's bar file for some codes and a date range,
// read by pandas straight from its URL.
#include "data/data.hpp"

namespace norvane {
namespace data {
using namespace text;

namespace {
// pd.to_datetime(str(value)).strftime("%Y%m%d")
Ref day_text(const Ref &pd, py::handle value) {
    Ref when = call_method(pd, N.to_datetime, as_text(value));
    return call_method(when, N.strftime, from_utf8("%Y%m%d"));
}
}  // namespace

Ref get_price(Arg self, Arg security_codes, Arg start_date, Arg end_date, Arg frequency) {
    check_param(self.ptr());
    if (safe::compare(frequency, from_utf8("day"), Py_NE)) {
        log(self.ptr(), N.warning, fill<FREQUENCY_UNSUPPORTED>(frequency));
        return Ref::none();
    }

    Ref codes;
    if (PyUnicode_Check(security_codes.ptr())) {
        codes = Ref::borrow(security_codes.ptr());
    } else {
        Ref iterable_type = safe::module_attr(O.collections_abc, "Iterable");
        int iterable = PyObject_IsInstance(security_codes.ptr(), iterable_type.get());
        if (iterable < 0) throw PyError();
        codes = iterable ? call_method(from_utf8(","), N.join, security_codes) : safe::str(security_codes);
    }
    // Codes are percent-encoded so that none can reach into the query: letters,
    // digits, ",", ".", "-", "_" and "~" stay as they are, so real codes are
    // sent unchanged.
    codes = call_with(safe::module_attr(O.urllib_parse, "quote"), safe::tuple(codes), keywords("safe", from_utf8(",")));

    Ref pd = Ref::borrow(O.pandas);
    Ref url = safe::add(safe::add(as_text(call_method(self, N._get_data_url)),
                                  from_utf8("/kline_server/kline?codes=")),
                        codes);
    if (!start_date.is_none()) url = safe::add(safe::add(url, from_utf8("&start_date=")), day_text(pd, start_date));
    if (!end_date.is_none()) url = safe::add(safe::add(url, from_utf8("&end_date=")), day_text(pd, end_date));

    log(self.ptr(), N.info, fill<GET_PRICE>(url));
    return read_csv_url(url, safe::dict());
}

}  // namespace data
}  // namespace norvane
