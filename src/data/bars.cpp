// Daily bars: the data service's bar file for some codes and a date range,
// read by pandas straight from its URL.
#include "common/pyutil.hpp"
#include "data/csv_files.hpp"
#include "data/data_api.hpp"
#include "data/fill.hpp"
#include "data/texts.hpp"

namespace norvane {
namespace data {
using namespace text;

const char *const doc_get_price =
    "\n"
    "        获取历史日线行情\n"
    "        :param security_codes: 证券代码 str(多个逗号分隔）| 集合\n"
    "        :param start_date: 开始日期\n"
    "        :param end_date: 接收日期\n"
    "        :param frequency: 频率 目前只支持day 日线\n"
    "        :return:\n"
    "        ";

namespace {
// pd.to_datetime(str(value)).strftime("%Y%m%d")
obj day_text(obj pd, obj value) { return pd.attr("to_datetime")(py::str(value)).attr("strftime")("%Y%m%d"); }
}  // namespace

obj get_price(obj self, obj security_codes, obj start_date, obj end_date, obj frequency) {
    self.attr("assert_param")();
    if (frequency.not_equal(py::str("day"))) {
        self.attr("log").attr("warning")(fill<FREQUENCY_UNSUPPORTED>(frequency));
        return py::none();
    }

    obj codes;
    if (py::isinstance<py::str>(security_codes)) {
        codes = security_codes;
    } else if (py::isinstance(security_codes, import_attr("collections.abc", "Iterable"))) {
        codes = py::str(",").attr("join")(security_codes);
    } else {
        codes = py::str(security_codes);
    }
    // Codes are percent-encoded so that none can reach into the query: letters,
    // digits, ",", ".", "-", "_" and "~" stay as they are, so real codes are
    // sent unchanged.
    codes = import_attr("urllib.parse", "quote")(codes, py::arg("safe") = ",");

    obj pd = py::module_::import("pandas");
    obj url = py::str(self.attr("_get_data_url")()) + py::str("/kline_server/kline?codes=") + codes;
    if (!start_date.is_none()) url = url + py::str("&start_date=") + day_text(pd, start_date);
    if (!end_date.is_none()) url = url + py::str("&end_date=") + day_text(pd, end_date);

    self.attr("log").attr("info")(fill<GET_PRICE>(url));
    return read_csv_url(url, py::dict());
}

}  // namespace data
}  // namespace norvane
