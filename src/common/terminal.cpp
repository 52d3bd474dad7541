#include "common/terminal.hpp"

#include "common/pycache.hpp"
#include "common/pyclass.hpp"

namespace norvane {

py::object get_hard_disk_mac(py::object /*self*/) {
    PyObject *uuid = modules().uuid;
    py::object node = module_attr(uuid, "getnode")();
    std::string hex = module_attr(uuid, "UUID")(py::arg("int") = node).attr("hex").cast<std::string>();
    std::string last = hex.substr(hex.size() - 12);
    std::string mac;
    for (size_t i = 0; i < 12; i += 2) {
        if (i) mac += ':';
        mac += last.substr(i, 2);
    }
    return py::str(mac);
}

py::object get_hard_disk_local_ip(py::object /*self*/) {
    PyObject *socket = modules().socket;
    return module_attr(socket, "gethostbyname")(module_attr(socket, "gethostname")());
}

py::object get_hard_disk(py::object self) {
    py::object ip = self.attr("_get_hard_disk_local_ip")();
    py::object mac = self.attr("_get_hard_disk_mac")();
    py::str text("PC;IIP=127.0.0.1;IPORT=NA;LIP=");
    text = py::str(text + ip);
    text = py::str(text + py::str(";MAC="));
    text = py::str(text + mac);
    text = py::str(text + py::str(";HD=;PCN=;CPU=;PI=;VOL="));
    return std::move(text);
}

void def_terminal_methods(py::object cls) {
    def_method(cls, "_get_hard_disk_mac", &get_hard_disk_mac, "(self, /)", nullptr);
    def_method(cls, "_get_hard_disk_local_ip", &get_hard_disk_local_ip, "(self, /)", nullptr);
    def_method(cls, "_get_hard_disk", &get_hard_disk, "(self, /)", nullptr);
}

safe::Ref default_headers(py::handle self) {
    const CommonNames &n = common_names();
    safe::Ref h = safe::dict();
    safe::set_item(h, "harddisk", safe::call_method(self, n._get_hard_disk));
    safe::set_item(h, "Host", safe::call(safe::module_attr(modules().socket, "gethostname")));
    safe::set_item(h, "ip", safe::call_method(self, n._get_hard_disk_local_ip));
    safe::set_item(h, "mac", safe::call_method(self, n._get_hard_disk_mac));
    return h;
}

}  // namespace norvane
