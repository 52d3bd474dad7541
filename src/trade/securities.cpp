// The trade client's security list: one cached download of the gateway's
// list for the whole process, and the lookup by the first six characters.
#include "common/http.hpp"
#include "common/pyutil.hpp"
#include "trade/texts.hpp"
#include "trade/trade.hpp"

namespace norvane {
namespace trade {
using namespace text;

obj load_a_stock_securities(obj self) {
    obj url = obj(self.attr("_gateway_url")) + py::str("/api/securities/securities");
    py::dict headers;
    headers["Content-Type"] = "application/json";
    headers["token"] = self.attr("_token");
    py::dict body;
    body["types"] = py::str("股票,基金");
    obj resp = requests_function("get", url)(url, py::arg("headers") = headers, py::arg("data") = json_dumps(body),
                                              py::arg("timeout") = http_timeout());
    if (obj(resp.attr("status_code")).equal(py::int_(200))) {
        obj reply = json_loads(resp.attr("text"));
        if (!reply.is_none() && present_and_nonempty(reply)) {
            py::dict securities;
            for (py::handle entry : reply) securities[entry[py::str("symbol")]] = entry;
            return std::move(securities);
        }
    }
    raise(PyExc_Exception, LOAD_FAILED);
}

obj get_security_info(obj self, obj code) {
    try {
        obj first_six = py::reinterpret_steal<obj>(PySlice_New(nullptr, py::int_(6).ptr(), nullptr));
        obj key = py::str(code)[first_six];
        obj securities = self.attr("_load_A_stock_securities")();
        return securities.attr("get")(key);
    } catch (py::error_already_set &err) {
        // The Exception family only: an interrupt during the download goes on.
        if (!err.matches(PyExc_Exception)) throw;
        std::string tb = traceback_text(err);
        self.attr("_log").attr("error")(py::str(tb));
        return py::none();
    }
}

}  // namespace trade
}  // namespace norvane
