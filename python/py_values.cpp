/*
 * Checks and converts the Python values a script passes in, and makes the module's enum classes
 * when they are first needed. An integer converter tests the type, fetches the value through
 * IntegerValue() and then applies its own range, with an integer beyond 64 bits arriving as an
 * empty optional. The enum classes live in shared globals: MakeEnums() has to store the module
 * before Enums() can attach classes to it, after which looking up a class name on the module
 * triggers Enums() by itself.
 */
#include "python/py_values.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

namespace zoda::python {
namespace {

std::string TypeName(py::handle value) { return Py_TYPE(value.ptr())->tp_name; }

[[noreturn]] void WrongType(py::handle value, const char* what, const char* wanted) {
    throw py::type_error(std::string(what) + " takes " + wanted + ", not " + TypeName(value));
}

// bool is a subclass of int in Python and would pass the index test, so it is ruled out first.
// Objects with __index__, such as NumPy integers, pass; floats do not.
bool IsInteger(py::handle value) { return !PyBool_Check(value.ptr()) && PyIndex_Check(value.ptr()); }

// The value of an int-like object, or nothing when it does not fit in 64 bits.
std::optional<long long> IntegerValue(py::handle value) {
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    int overflow = 0;
    const long long result = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    // -1 is both a legal value and the error mark, so only a set Python error makes it a failure.
    // On overflow the call also returns -1, but sets no error.
    if (result == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0) return std::nullopt;
    return result;
}

std::string Repr(py::handle value) { return py::repr(value).cast<std::string>(); }

// The module the enumerations belong to, kept from its import on.
py::handle g_module;
TEnums g_enums;
bool g_enums_made = false;

// Members only points at its pairs, which live until the end of the MakeEnum() call they are
// written in, so a definition must not be stored.
struct TEnumDefinition {
    const char* Name;
    const char* Doc;
    std::initializer_list<std::pair<const char*, int>> Members;
};

py::handle MakeEnum(py::handle module, py::handle int_enum, const TEnumDefinition& definition) {
    py::list pairs;
    for (const auto& [member, ordinal] : definition.Members) pairs.append(py::make_tuple(member, ordinal));
    // Naming the module lets pickle find the class again by module and name; otherwise enum would
    // guess it from the calling frame.
    py::object enum_class = int_enum(definition.Name, pairs, py::arg("module") = module.attr("__name__"));
    enum_class.attr("__doc__") = definition.Doc;
    module.attr(definition.Name) = enum_class;
    // Kept for the module's lifetime: the controller's properties convert through them.
    return enum_class.release();
}

// Each name here must be one that Enums() sets on the module. Otherwise the lookup in __getattr__
// would miss again and call __getattr__ over and over.
constexpr const char* kEnumNames[] = {"TQUSBConnect", "TQUSBcommand", "TQUSBLanguage"};

}  // namespace

std::uint32_t WordArgument(py::handle value, const char* what) {
    return BoundedArgument(value, std::numeric_limits<std::uint32_t>::max(), what);
}

std::uint32_t BoundedArgument(py::handle value, std::uint32_t highest, const char* what) {
    if (!IsInteger(value)) WrongType(value, what, "an int");
    const std::optional<long long> v = IntegerValue(value);
    // The empty optional is tested first because the comparisons read it. With `highest` 0xFFFFFF,
    // 16777215 passes and 16777216 raises with the range 0..0xFFFFFF.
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
    // 2147483647 is returned as it is, while 2147483648 and integers beyond 64 bits both give
    // `outside`.
    if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max()) {
        return outside;
    }
    return static_cast<std::int32_t>(*v);
}

int LineArgument(py::handle value, const char* what, int lines) {
    if (!IsInteger(value)) WrongType(value, what, "a line number (int)");
    const std::optional<long long> v = IntegerValue(value);
    if (!v || *v < 0 || *v >= lines) {
        throw py::value_error(std::string(what) + ": lines are 0.." + std::to_string(lines - 1) + ", not " + Repr(value));
    }
    return static_cast<int>(*v);
}

double SecondsArgument(py::handle value, const char* what, bool positive) {
    // PyFloat_AsDouble would also take True and types that merely offer __float__, such as
    // Decimal, so the type is settled first.
    if (PyBool_Check(value.ptr()) || !(PyFloat_Check(value.ptr()) || PyIndex_Check(value.ptr()))) {
        WrongType(value, what, "seconds (an int or a float)");
    }
    const double seconds = PyFloat_AsDouble(value.ptr());
    if (seconds == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    // NaN would slip past both comparisons, so the finite test is what keeps it out.
    if (!std::isfinite(seconds) || seconds < 0 || (positive && seconds == 0)) {
        throw py::value_error(std::string(what) + (positive ? " must be above 0 seconds" : " must be 0 seconds or more") +
                              ", not " + Repr(value));
    }
    return seconds;
}

bool BoolArgument(py::handle value, const char* what) {
    if (!PyBool_Check(value.ptr())) WrongType(value, what, "True or False");
    return value.ptr() == Py_True;
}

std::string StrArgument(py::handle value, const char* what) {
    if (!PyUnicode_Check(value.ptr())) WrongType(value, what, "a str");
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (text == nullptr) {
        // A lone surrogate (from surrogateescape decoding, say) has no UTF-8 form; the codec's
        // own words say where it sits.
        py::error_already_set error;
        // Constructing `error` took the codec's error out of the interpreter, so the ValueError
        // replaces it.
        throw py::value_error(std::string(what) + " must be encodable as UTF-8: " + py::str(error.value()).cast<std::string>());
    }
    // The buffer belongs to the str object, hence the copy; the explicit size keeps embedded null
    // characters.
    return std::string(text, static_cast<std::size_t>(size));
}

// The standard module enum costs more to import than the rest of this module together, so
// the classes are made when a script or the controller first needs one.
const TEnums& Enums() {
    if (!g_enums_made) {
        const py::object int_enum = py::module_::import("enum").attr("IntEnum");
        g_enums.Connect = MakeEnum(g_module, int_enum,
                                   {"TQUSBConnect",
                                    "How open and close requests choose cards: `auto` sweeps from card 8 down to "
                                    "card 1, `user` works on the current card (USBportAddr) only.",
                                    {{"auto", 0}, {"user", 1}}});
        g_enums.Command = MakeEnum(g_module, int_enum,
                                   {"TQUSBcommand", "Direction of a card's lines.", {{"input", 0}, {"output", 1}}});
        g_enums.Language = MakeEnum(g_module, int_enum,
                                    {"TQUSBLanguage", "Language of the controller's messages.",
                                     {{"English", 0}, {"German", 1}}});
        // Set last, so that an exception on the way, from the import for example, leaves the next
        // call to start over.
        g_enums_made = true;
    }
    return g_enums;
}

void MakeEnums(py::module_& module) {
    g_module = module.inc_ref();
    // PEP 562: asked only for names the module's dictionary does not hold (yet).
    module.def(
        "__getattr__",
        [](py::str name) -> py::object {
            for (const char* enum_name : kEnumNames) {
                if (PyUnicode_CompareWithASCIIString(name.ptr(), enum_name) == 0) {
                    Enums();
                    return g_module.attr(enum_name);
                }
            }
            throw py::attribute_error("module 'zoda_ttl24' has no attribute " + Repr(name));
        },
        py::arg("name"));
    module.def("__dir__", [] {
        py::list names = py::reinterpret_borrow<py::dict>(PyModule_GetDict(g_module.ptr())).attr("keys")();
        for (const char* enum_name : kEnumNames) {
            // Once made, the classes are in the module's dictionary and thus already in the list.
            if (!g_enums_made) names.append(enum_name);
        }
        names.attr("sort")();
        return names;
    });
}

int EnumArgument(py::handle value, py::handle enum_class, const char* what) {
    const std::string wanted = "a " + py::str(enum_class.attr("__name__")).cast<std::string>();
    if (py::isinstance(value, enum_class)) return value.cast<int>();
    const py::handle enum_base = py::module_::import("enum").attr("Enum");
    // A member of another IntEnum also counts as an integer: without the second test
    // TQUSBcommand.output, being 1, would pass as TQUSBConnect.user.
    if (!IsInteger(value) || py::isinstance(value, enum_base)) WrongType(value, what, wanted.c_str());
    try {
        // Calling the class looks a member up by value, so for TQUSBConnect 1 gives 1 back and 2
        // raises the ValueError reworded below.
        return enum_class(value).cast<int>();
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ValueError)) throw;
        throw py::value_error(std::string(what) + ": " + Repr(value) + " is no value of " +
                              py::str(enum_class.attr("__name__")).cast<std::string>());
    }
}

py::object EnumMember(py::handle enum_class, int value) { return enum_class(value); }

}  // namespace zoda::python
