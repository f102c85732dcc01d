#include "python/py_values.h"

#include <cstdio>
#include <limits>
#include <optional>

namespace zoda::python {
namespace {

std::string TypeName(py::handle value) { return Py_TYPE(value.ptr())->tp_name; }

[[noreturn]] void WrongType(py::handle value, const char* what, const char* wanted) {
    throw py::type_error(std::string(what) + " takes " + wanted + ", not " + TypeName(value));
}

bool IsInteger(py::handle value) { return !PyBool_Check(value.ptr()) && PyIndex_Check(value.ptr()); }

// The value of an int-like object, or nothing when it does not fit in 64 bits.
std::optional<long long> IntegerValue(py::handle value) {
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    int overflow = 0;
    const long long result = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (result == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0) return std::nullopt;
    return result;
}

std::string Repr(py::handle value) { return py::repr(value).cast<std::string>(); }

TEnums g_enums;

py::handle MakeEnum(py::module_& module, const char* name, const char* doc,
                    std::initializer_list<std::pair<const char*, int>> members) {
    py::list pairs;
    for (const auto& [member, ordinal] : members) pairs.append(py::make_tuple(member, ordinal));
    py::object enum_class = py::module_::import("enum").attr("IntEnum")(name, pairs, py::arg("module") = module.attr("__name__"));
    enum_class.attr("__doc__") = doc;
    module.attr(name) = enum_class;
    // Kept for the module's lifetime: the controller's properties convert through them.
    return enum_class.release();
}

}  // namespace

std::uint32_t WordArgument(py::handle value, const char* what) {
    return BoundedArgument(value, std::numeric_limits<std::uint32_t>::max(), what);
}

std::uint32_t BoundedArgument(py::handle value, std::uint32_t highest, const char* what) {
    if (!IsInteger(value)) WrongType(value, what, "an int");
    const std::optional<long long> v = IntegerValue(value);
    if (!v || *v < 0 || *v > static_cast<long long>(highest)) {
        char range[32];
        std::snprintf(range, sizeof range, "0..0x%X", highest);
        throw py::value_error(std::string(what) + " must be within " + range + ", not " + Repr(value));
    }
    return static_cast<std::uint32_t>(*v);
}

int CardNumberArgument(py::handle value, const char* what) {
    if (!IsInteger(value)) WrongType(value, what, "a card number (int)");
    const std::optional<long long> v = IntegerValue(value);
    if (!v || *v < 1 || *v > 8) {
        throw py::value_error(std::string(what) + ": card numbers are 1..8, not " + Repr(value));
    }
    return static_cast<int>(*v);
}

std::int32_t Int32Argument(py::handle value, std::int32_t outside, const char* what) {
    if (!IsInteger(value)) WrongType(value, what, "an int");
    const std::optional<long long> v = IntegerValue(value);
    if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max()) {
        return outside;
    }
    return static_cast<std::int32_t>(*v);
}

bool BoolArgument(py::handle value, const char* what) {
    if (!PyBool_Check(value.ptr())) WrongType(value, what, "True or False");
    return value.ptr() == Py_True;
}

std::string StrArgument(py::handle value, const char* what) {
    if (!PyUnicode_Check(value.ptr())) WrongType(value, what, "a str");
    return value.cast<std::string>();
}

const TEnums& Enums() { return g_enums; }

void MakeEnums(py::module_& module) {
    g_enums.Connect = MakeEnum(module, "TQUSBConnect",
                               "How open and close requests choose cards: `auto` sweeps from card 8 down to "
                               "card 1, `user` works on the current card (USBportAddr) only.",
                               {{"auto", 0}, {"user", 1}});
    g_enums.Command = MakeEnum(module, "TQUSBcommand", "Direction of a card's lines.", {{"input", 0}, {"output", 1}});
    g_enums.Language = MakeEnum(module, "TQUSBLanguage", "Language of the controller's messages.",
                                {{"English", 0}, {"German", 1}});
}

int EnumArgument(py::handle value, py::handle enum_class, const char* what) {
    const std::string wanted = "a " + py::str(enum_class.attr("__name__")).cast<std::string>();
    if (py::isinstance(value, enum_class)) return value.cast<int>();
    const py::handle enum_base = py::module_::import("enum").attr("Enum");
    if (!IsInteger(value) || py::isinstance(value, enum_base)) WrongType(value, what, wanted.c_str());
    try {
        return enum_class(value).cast<int>();
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ValueError)) throw;
        throw py::value_error(std::string(what) + ": " + Repr(value) + " is no value of " +
                              py::str(enum_class.attr("__name__")).cast<std::string>());
    }
}

py::object EnumMember(py::handle enum_class, int value) { return enum_class(value); }

}  // namespace zoda::python
