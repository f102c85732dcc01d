#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zoda::python {

namespace py = pybind11;

// The module's own errors; each becomes a Python exception class of the same meaning.
class TZodaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A call on a Controller after close() (or after an exception ended it).
class TControllerClosed : public TZodaError {
public:
    using TZodaError::TZodaError;
};
// A Controller used from a thread other than the one that created it.
class TWrongThread : public TZodaError {
public:
    using TZodaError::TZodaError;
};
// The driver asked for could not be bound, or the card library can no longer be called.
class TDriverError : public TZodaError {
public:
    using TZodaError::TZodaError;
};
// No usable card library where one was asked for (not found, refused, lacking calls, or not
// looked for because of an unsafe search path); the fields as NoCardLibraryError shows them.
class TNoCardLibrary : public TDriverError {
public:
    TNoCardLibrary(const std::string& text, std::string reason, std::string library, std::string loader_error,
                   std::vector<std::string> missing_calls)
        : TDriverError(text), Reason(std::move(reason)), Library(std::move(library)),
          LoaderError(std::move(loader_error)), MissingCalls(std::move(missing_calls)) {}
    std::string Reason;  // "not found", "refused", "calls missing", "unsafe search path"
    std::string Library;  // its full path where one was found, else the name searched
    std::string LoaderError;
    std::vector<std::string> MissingCalls;
};
// Controller.wait_for() ran out of time; the fields as WaitTimeoutError shows them.
class TWaitTimeout : public TZodaError {
public:
    TWaitTimeout(const std::string& text, std::uint32_t word, std::uint32_t mask, std::uint32_t last, double waited,
                 std::vector<int> lines)
        : TZodaError(text), Word(word), Mask(mask), Last(last), Waited(waited), Lines(std::move(lines)) {}
    std::uint32_t Word, Mask, Last;
    double Waited;
    std::vector<int> Lines;
};

// The conversions below raise TypeError for a value of the wrong type and ValueError for one
// out of range, naming `what` (the argument or property) in the message.

// A data word: an int within 0..0xFFFFFFFF (bool is refused as a likely mistake).
std::uint32_t WordArgument(py::handle value, const char* what);
// An int within 0..`highest` (the simulated cards' 24 input lines, for example).
std::uint32_t BoundedArgument(py::handle value, std::uint32_t highest, const char* what);
// A card number 1..8.
int CardNumberArgument(py::handle value, const char* what);
// Any int; values outside the 32-bit signed range come back as `outside`, for properties that
// absorb every out-of-range value the same way.
std::int32_t Int32Argument(py::handle value, std::int32_t outside, const char* what);
// A line number 0..31 (the word's bits); `lines` lower the bound where a card has fewer.
int LineArgument(py::handle value, const char* what, int lines = 32);
// A number of seconds, int or float, finite and at least 0 (above 0 when `positive`).
double SecondsArgument(py::handle value, const char* what, bool positive);
// True or False only.
bool BoolArgument(py::handle value, const char* what);
// A str.
std::string StrArgument(py::handle value, const char* what);

// The three IntEnum classes of the module, made at their first use (a script naming one, or a
// property converting through one) and kept from then on. Needs the GIL.
struct TEnums {
    py::handle Connect;   // TQUSBConnect
    py::handle Command;   // TQUSBcommand
    py::handle Language;  // TQUSBLanguage
};
const TEnums& Enums();
// Gives `module` the module-level __getattr__ and __dir__ that make and show the classes.
void MakeEnums(py::module_& module);

// A member of `enum_class`, or an int with a member's value; members of another enum, bools
// and other types raise TypeError, other ints ValueError. Returns the member's value.
int EnumArgument(py::handle value, py::handle enum_class, const char* what);
// The member of `enum_class` with ordinal `value`.
py::object EnumMember(py::handle enum_class, int value);

}  // namespace zoda::python
