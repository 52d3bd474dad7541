/*
 * Builds a one-line description of the client machine and the request headers that carry it. Both
 * get the IP and MAC by calling the Python methods on self, not the C++ functions, so an override
 * in a subclass takes effect in each. No result is kept: with the methods bound here,
 * default_headers looks up each address twice, once inside the harddisk text and once for its own
 * header.
 */
#include "common/terminal.hpp"

#include "common/pycache.hpp"
#include "common/fast_method.hpp"
#include "common/pyclass.hpp"

#include <stdexcept>
#include <string>

namespace norvane {

namespace {
using safe::Ref;
}  // namespace

Ref get_hard_disk_mac([[maybe_unused]] Arg self) {
    PyObject *uuid = modules().uuid;
    Ref node = safe::call(safe::module_attr(uuid, "getnode"));
    // UUID pads its hex to 32 digits, so a 48-bit node fills the last 12 with its leading zeros
    // kept: 0x1A2B3C4D5E ends in "001a2b3c4d5e" and gives "00:1a:2b:3c:4d:5e".
    Ref id = safe::call_with(safe::module_attr(uuid, "UUID"), safe::tuple(), safe::keywords("int", node));
    Ref hex_text = Ref::steal(PyObject_GetAttrString(id.get(), "hex"));
    Py_ssize_t size = 0;
    const char *utf8 = PyUnicode_AsUTF8AndSize(hex_text.get(), &size);
    if (!utf8) throw safe::PyError();
    std::string hex(utf8, static_cast<size_t>(size));
    std::string mac;
    try {
        // With fewer than 12 characters the unsigned subtraction wraps to a huge position, and
        // substr throws the out_of_range caught below.
        std::string last = hex.substr(hex.size() - 12);
        for (size_t i = 0; i < 12; i += 2) {
            if (i) mac += ':';
            mac += last.substr(i, 2);
        }
    } catch (const std::out_of_range &err) {
        // a hex text shorter than 12 characters, an IndexError as before
        safe::fail(PyExc_IndexError, err.what());
    }
    return safe::from_utf8(mac.c_str());
}

Ref get_hard_disk_local_ip([[maybe_unused]] Arg self) {
    PyObject *socket = modules().socket;
    Ref gethostbyname = safe::module_attr(socket, "gethostbyname");
    return safe::call(gethostbyname, safe::call(safe::module_attr(socket, "gethostname")));
}

Ref get_hard_disk(Arg self) {
    const CommonNames &n = common_names();
    Ref ip = safe::call_method(self, n._get_hard_disk_local_ip);
    Ref mac = safe::call_method(self, n._get_hard_disk_mac);
    Ref text = safe::from_utf8("PC;IIP=127.0.0.1;IPORT=NA;LIP=");
    // This is Python's own +, so an ip of None raises TypeError instead of being written as text.
    text = safe::as_text(safe::add(text, ip));
    text = safe::as_text(safe::add(text, safe::from_utf8(";MAC=")));
    text = safe::as_text(safe::add(text, mac));
    text = safe::as_text(safe::add(text, safe::from_utf8(";HD=;PCN=;CPU=;PI=;VOL=")));
    return text;
}

namespace {
inline constexpr Op<0> GET_HARD_DISK_MAC{"_get_hard_disk_mac", {}, "str"};
inline constexpr Op<0> GET_HARD_DISK_LOCAL_IP{"_get_hard_disk_local_ip", {}, "str"};
inline constexpr Op<0> GET_HARD_DISK{"_get_hard_disk", {}, "str"};
}  // namespace

void def_terminal_methods(py::object cls) {
    def_op<&get_hard_disk_mac, GET_HARD_DISK_MAC>(cls);
    def_op<&get_hard_disk_local_ip, GET_HARD_DISK_LOCAL_IP>(cls);
    def_op<&get_hard_disk, GET_HARD_DISK>(cls);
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
