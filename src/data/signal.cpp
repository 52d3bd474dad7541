// Publication of a named signal through the gateway, which passes it on to
// every subscriber of "signal:<name>".
#include "common/net.hpp"
#include "common/pyutil.hpp"
#include "data/data_api.hpp"
#include "data/texts.hpp"

namespace norvane {
namespace data {
using namespace text;

const char *const doc_post_signal =
    "\n"
    "        信号发送\n"
    "            用于向Norvane指定信号（signal_name）发送消息，\n"
    "            订阅该信号的系统能收到该消息\n"
    "        :param signal_name: 信号名称 str\n"
    "        :param signal_data: 信号内容 dict\n"
    "        :param algo_header: 信号头 非必填  dict\n"
    "        :return:\n"
    "        ";

namespace {
const char *const SIGNAL_PATH = "/api/websocket/signal/";
}  // namespace

obj post_signal(obj self, obj signal_name, obj signal_data, obj algo_header) {
    if (assertions_enabled()) {
        py_assert(present_and_nonempty(signal_name), NO_SIGNAL_NAME);
        py_assert(present_and_nonempty(signal_data), NO_SIGNAL_DATA);
    }
    self.attr("assert_param")();
    obj url = obj(self.attr("gateway_url")) + py::str(SIGNAL_PATH);
    obj body = json_dumps(signal_data);

    obj header_obj = algo_header;
    if (!truthy(algo_header)) {
        py::dict default_header;
        default_header["type"] = "algo";
        header_obj = std::move(default_header);
    }
    // The header and the data travel as JSON texts inside the JSON object.
    py::dict publication;
    publication["topic"] = py::str("signal:") + py::str(signal_name);
    publication["type"] = "signal";
    publication["header"] = json_dumps(header_obj);
    publication["body"] = body;
    obj text = json_dumps(publication);

    self.attr("log").attr("info")(text);
    obj resp = http_post(url, py::arg("headers") = self.attr("_headers"), py::arg("data") = text);
    return py::bool_(status_ok(resp));
}

}  // namespace data
}  // namespace norvane
