// The Python module zoda_ttl24: the ZODA-TTL24 card controller TVantrel for test benches.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "controller/card_state.h"
#include "controller/line_test.h"
#include "controller/messages.h"
#include "controller/vantrel.h"
#include "platform/format.h"
#include "python/py_controller.h"
#include "python/py_driver.h"
#include "python/py_remote.h"
#include "python/python_application.h"
#include "python/py_values.h"
#include "platform/version.h"

namespace zoda::python {
namespace {

using namespace pybind11::literals;

// The upper bound that set_inputs() passes to BoundedArgument. It comes from the simulated card's
// own line mask, so the accepted range follows that class and is not repeated here as a literal.
constexpr std::uint32_t kInputLevels = TSimulatedCards::kLineMask;

// Scripts number cards from 1 while the slots count from 0, so card 1 becomes slot 0 and card 8
// becomes slot 7. The number is checked before the subtraction, so the callers below hand on an
// index that has already passed the range check.
int SlotOf(py::handle card) { return CardNumberArgument(card, "card") - 1; }

// An exception class of the module with more than one base (ZodaError and a built-in one).
py::handle NewError(py::module_& m, const char* name, const char* doc, py::tuple bases) {
    // PyErr_NewExceptionWithDoc wants a dotted name: the part before the last dot becomes the
    // class's __module__, the rest its __name__. So "CardError" is passed as
    // "zoda_ttl24.CardError" and appears under that name in tracebacks.
    const std::string qualified = std::string("zoda_ttl24.") + name;
    PyObject* error = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), nullptr);
    // A null result means Python has already set its own error. error_already_set picks that one
    // up, so the import fails with the real cause.
    if (error == nullptr) throw py::error_already_set();
    m.add_object(name, py::handle(error));  // steals the reference; the module keeps the class
    return py::handle(error);
}

// Raises `error` made from `text`, with `attributes` set on it.
void Raise(py::handle error, const std::string& text, const py::dict& attributes) {
    // Calls the exception class with the text as its one argument, so str(error) gives the text.
    // The attributes go on the finished instance, which lets one helper serve classes with quite
    // different attribute sets.
    py::object instance = error(text);
    for (const auto& [name, value] : attributes) py::setattr(instance, name, value);
    // PyErr_SetObject takes its own references to the class and the instance, so the local
    // `instance` may be released on return while the error stays pending for pybind11 to hand to
    // the caller.
    PyErr_SetObject(error.ptr(), instance.ptr());
}

// The class of CardError that a per-card result that is not done raises; `wrote` for a call that
// changes the card (a word, a direction), whose missing answer leaves its effect unknown.
py::handle CardErrorClass(TCardError error, bool wrote, py::handle card_error, py::handle refused,
                          py::handle no_answer, py::handle write_uncertain) {
    // Only an uncertain result depends on `wrote`. A read without an answer gives
    // CardNoAnswerError, since nothing on the card can have changed. A write without one gives
    // CardWriteUncertainError. A refusal gives the same class for both, and errors with no case of
    // their own fall back to the common CardError.
    switch (error) {
    case TCardError::Refused:
        return refused;
    case TCardError::Uncertain:
        return wrote ? write_uncertain : no_answer;
    default:
        return card_error;
    }
}

// Builds the exception tree from the root down, because each class needs its base to exist
// already. Classes without extra attributes use pybind11's register_exception. Those that carry
// attributes are made by NewError and raised by the translator further down, which fills them in.
void RegisterErrors(py::module_& m) {
    auto& base = py::register_exception<TZodaError>(m, "ZodaError");
    base.doc() = "Base of the errors zoda_ttl24 raises itself.";
    py::register_exception<TControllerClosed>(m, "ControllerClosedError", base).doc() =
        "A call on a Controller that is closed (by close(), the end of its with block, or an exception "
        "that left one of its operations).";
    py::register_exception<TWrongThread>(m, "WrongThreadError", base).doc() =
        "A Controller used from a thread other than the one that created it.";
    auto& driver_error = py::register_exception<TDriverError>(m, "DriverError", base);
    driver_error.doc() =
        "The card library cannot serve: none usable was found (NoCardLibraryError), or a call into it never "
        "returned and was given up on with Ctrl+C.";
    // The class handles are static because the translator below is a lambda without captures, as
    // pybind11 stores translators as plain function pointers. It can still name static locals, and
    // they keep their values after this function returns.
    static const py::handle no_library = NewError(m, "NoCardLibraryError", R"doc(No usable card library, where the card library was asked for (driver None without ZODA_SIM_CARDS, or "library").

The text gives the binding's diagnostics and how to get the simulated cards instead. Attributes:
reason: "not found", "refused" (not loadable, loader_error says why), "calls missing"
    (missing_calls names them) or "unsafe search path" (LD_LIBRARY_PATH reaches the current
    directory or a relative folder, so the library was not looked for);
library: its full path where one was found, else the name searched (libqlib32.so);
loader_error: the dynamic loader's message, "" unless refused as not loadable;
missing_calls: list of the calls the library lacks.)doc",
                                                  py::make_tuple(driver_error));
    // The parent of the card errors that follow, so a script that writes `except CardError` also
    // catches a card that is not ready, a refusal and a missing answer.
    static const py::handle card_error = NewError(m, "CardError", R"doc(A card operation that did not do what it was asked; the text names the card and why.

Its subclasses say which: CardNotReadyError (the card is not open or lost), CardRefusedError
(the driver says the call did not take effect), CardNoAnswerError (its answer did not come in
time). Raised as CardError itself only when the controller was busy: an operation from
on_message while an open or close request runs, or from a signal handler while a call waits in
the card library, does nothing. The controller stays usable.
Attributes: card (1..8).)doc",
                                                  py::make_tuple(base));
    static const py::handle not_ready = NewError(m, "CardNotReadyError", R"doc(A data operation on a card that is not ready: "card 3 is not open".

Raised by USBportRead, USBportWrite, a change of USBPortCMD, line_test, set_lines, get_line and
wait_for, where the controller itself would read 0 or do nothing. The controller stays usable.
Attributes: card (1..8) and state: "not open" (no handle), "not ready for data" (open, but the
last open/close request, such as the close of another card, left data transfer off) or "lost"
(the driver says the card behind the handle is gone, before or after the call, as the simulated
cards do after unplug() and remote cards whose server stopped answering; the maker's library
cannot tell).)doc",
                                                 py::make_tuple(card_error));
    static const py::handle refused = NewError(m, "CardRefusedError", R"doc(The driver says a call on the card did not take effect: "cannot write card 1: refused: ...".

Such as a write to a remote card whose server is read-only (`vantrel serve --read-only`): the
text ends with the server's answer. Nothing was written: USBPortCMD still reads the direction
the card has, and set_lines() goes on from the word last written. Attributes: card (1..8),
action (what was asked: "read", "write", "set the direction of") and reason (the driver's
words, "" when it gave none).)doc",
                                               py::make_tuple(card_error));
    static const py::handle no_answer = NewError(m, "CardNoAnswerError", R"doc(The answer to a call on the card did not come in time (a remote card's server did not answer).

For a write, the subclass CardWriteUncertainError. Attributes as CardRefusedError.)doc",
                                                 py::make_tuple(card_error));
    // Derives from CardNoAnswerError and not directly from CardError, so a handler for missing
    // answers covers reads and writes alike, while a script that must treat a doubtful write apart
    // can name this class first.
    static const py::handle write_uncertain = NewError(m, "CardWriteUncertainError", R"doc(A write or a change of direction whose answer did not come in time: "card 1 may have been written: ...".

The card may or may not carry it now; the controller does not take the word for written (so
set_lines() goes on from the word before). Also a CardNoAnswerError.)doc",
                                                       py::make_tuple(no_answer));
    // Two bases let the same error be caught as ZodaError with the module's other errors or as the
    // built-in TimeoutError by code that knows nothing of this module. TimeoutError is an OSError,
    // and an OSError built from one argument shows that argument as its text.
    static const py::handle timeout = NewError(m, "WaitTimeoutError", R"doc(Controller.wait_for() ran out of time; also a TimeoutError.

Attributes: word and mask (what was waited for), last_read (the word last read), waited (seconds
from the start of the wait to the last read) and lines (the masked lines that still differed).)doc",
                                               py::make_tuple(base, py::handle(PyExc_TimeoutError)));
    // pybind11 tries the translator registered last first, so this one sees an exception before
    // those of ZodaError and DriverError above. If it came earlier, a C++ type derived from one of
    // theirs would be caught there and lose its attributes. An exception that matches no catch
    // clause leaves the lambda, and pybind11 goes on to the next translator.
    py::register_exception_translator([](std::exception_ptr error) {
        try {
            // Rethrowing is the way to get back from an exception_ptr to a typed exception that
            // the catch clauses can sort. Rethrowing a null pointer is not allowed, hence the
            // test.
            if (error) std::rethrow_exception(error);
        } catch (const TNoCardLibrary& e) {
            py::list missing;
            for (const std::string& call : e.MissingCalls) missing.append(call);
            Raise(no_library, e.what(),
                  py::dict("reason"_a = e.Reason, "library"_a = e.Library, "loader_error"_a = e.LoaderError,
                           "missing_calls"_a = missing));
        } catch (const TCardNotReady& e) {
            // The state attribute is made by CardStateText, the function behind card_state too, so
            // a script can compare error.state with the same strings it compares c.card_state
            // with.
            Raise(not_ready, e.Message(),
                  py::dict("card"_a = e.CardNumber(), "state"_a = std::string(CardStateText(e.State()))));
        } catch (const TCardFailed& e) {
            // Each action except exactly "read" counts as a write. The action strings come from
            // the CheckedRead, CheckedWrite, CheckedDirection and CheckedLineTest helpers below,
            // so rewording "read" there without changing it here would turn a read without an
            // answer into CardWriteUncertainError.
            const bool wrote = e.Action != "read";
            Raise(CardErrorClass(e.Result.Error, wrote, card_error, refused, no_answer, write_uncertain), e.what(),
                  py::dict("card"_a = e.Card, "action"_a = e.Action, "reason"_a = e.Result.Reason));
        } catch (const TCardCallFailed& e) {
            // A per-card call of the controller's own helpers that the module did not name itself.
            Raise(CardErrorClass(e.Result().Error, false, card_error, refused, no_answer, write_uncertain), e.what(),
                  py::dict("card"_a = e.CardNumber(), "action"_a = "test the lines of",
                           "reason"_a = e.Result().Reason));
        } catch (const TWaitTimeout& e) {
            // Copies the line numbers into a Python list, so the error owns its data and a script
            // can loop over error.lines after the wait is gone.
            py::list lines;
            for (int line : e.Lines) lines.append(line);
            Raise(timeout, e.what(),
                  py::dict("word"_a = e.Word, "mask"_a = e.Mask, "last_read"_a = e.Last, "waited"_a = e.Waited,
                           "lines"_a = lines));
        }
    });
    py::register_exception<EVantrelComponentExists>(m, "EVantrelComponentExists", base).doc() =
        "Message code 4, which the controller raises instead of showing a box; the text is the message "
        "text in the controller's language.";
}

// Read-only members throughout: a script gets a picture of the slot and changes the card through
// the controller. CMD needs a getter of its own because the C++ enum value has to be turned into
// the matching member of the Python enum.
void BindSlotRecord(py::module_& m) {
    py::class_<TQUSBCard>(m, "TQUSBCard", "A snapshot of one of the controller's eight card slots.")
        .def_readonly("Active", &TQUSBCard::Active, "The card is open through this controller.")
        .def_readonly("CardNo", &TQUSBCard::CardNo, "Slot index (card number - 1) while open, 0 after a close.")
        .def_property_readonly(
            "CMD", [](const TQUSBCard& card) { return EnumMember(Enums().Command, static_cast<int>(card.CMD)); },
            "Direction last applied to the card (a TQUSBcommand); kept across close and reopen.")
        .def_readonly("Handle", &TQUSBCard::Handle, "The driver's handle, 0 when none.")
        .def("__repr__", [](const TQUSBCard& card) {
            // The enum member's name is put after a literal "TQUSBcommand.", so the text shows a
            // direction as it is written in code, such as CMD=TQUSBcommand.output, and not as a
            // bare number.
            const py::object command = EnumMember(Enums().Command, static_cast<int>(card.CMD));
            return py::str("TQUSBCard(Active={}, CardNo={}, CMD=TQUSBcommand.{}, Handle={})")
                .format(card.Active, card.CardNo, command.attr("name"), card.Handle);
        });
}

int SimLine(py::handle line, const char* what) { return LineArgument(line, what, TSimulatedCards::kLineCount); }

TSimulatedLineFault LineFaultArgument(py::handle fault) {
    using TKind = TSimulatedLineFault::TKind;
    static constexpr const char* kWanted = "fault takes None, \"stuck0\", \"stuck1\" or (\"tied\", other line)";
    if (fault.is_none()) return {};
    if (PyUnicode_Check(fault.ptr())) {
        // This comparison returns 0 for equal strings and raises nothing, so no Python error has
        // to be checked between the two tests. It needs a str object, which the PyUnicode_Check
        // above guarantees.
        if (PyUnicode_CompareWithASCIIString(fault.ptr(), "stuck0") == 0) return {TKind::StuckAt0};
        if (PyUnicode_CompareWithASCIIString(fault.ptr(), "stuck1") == 0) return {TKind::StuckAt1};
        throw py::value_error(std::string(kWanted) + ", not " + py::repr(fault).cast<std::string>());
    }
    // PyTuple_GET_SIZE does not check its argument's type, so PyTuple_Check has to come first. The
    // size test in turn makes pair[0] and pair[1] below valid.
    if (PyTuple_Check(fault.ptr()) && PyTuple_GET_SIZE(fault.ptr()) == 2) {
        const py::tuple pair = py::reinterpret_borrow<py::tuple>(fault);
        // The first item may be any object, so it is tested for being a str before the comparison,
        // which accepts nothing else.
        if (PyUnicode_Check(pair[0].ptr()) && PyUnicode_CompareWithASCIIString(pair[0].ptr(), "tied") == 0) {
            return {TKind::TiedTo, SimLine(pair[1], "tied to")};
        }
        throw py::value_error(std::string(kWanted) + ", not " + py::repr(fault).cast<std::string>());
    }
    throw py::type_error(std::string(kWanted) + ", not " + Py_TYPE(fault.ptr())->tp_name);
}

// The inverse of LineFaultArgument: what line_fault() returns can be given back to
// set_line_fault() unchanged, for example to copy a fault from one card to another.
py::object LineFaultObject(const TSimulatedLineFault& fault) {
    using TKind = TSimulatedLineFault::TKind;
    // The switch has no default, so a compiler that warns about unhandled enum values points here
    // when a kind is added. Until it gets a case, such a kind would be reported as None, as if the
    // line had no fault.
    switch (fault.Kind) {
    case TKind::None:
        break;
    case TKind::StuckAt0:
        return py::str("stuck0");
    case TKind::StuckAt1:
        return py::str("stuck1");
    case TKind::TiedTo:
        return py::make_tuple("tied", fault.OtherLine);
    }
    return py::none();
}

void BindLineTest(py::module_& m) {
    py::class_<TLineFailure>(m, "LineFailure", "One line that failed the loopback line test.")
        .def_readonly("line", &TLineFailure::Line, "The line, 0..lines-1.")
        .def_property_readonly(
            "fault", [](const TLineFailure& f) { return std::string(LineFaultName(f.Fault)); },
            "\"stuck at 0\", \"stuck at 1\" or \"tied\" (it follows another line too).")
        .def_property_readonly(
            "other_line",
            [](const TLineFailure& f) -> py::object {
                // Both tests are needed. OtherLine only has a meaning for a tied line, and even
                // there a negative value says that no single line explains the readings. A script
                // sees None in either case and not a negative line number.
                if (f.Fault != TLineFault::TiedTo || f.OtherLine < 0) return py::none();
                return py::int_(f.OtherLine);
            },
            "For \"tied\": the line it is tied to, None when no single line explains it; None otherwise.")
        .def("__str__", &DescribeLineFailure)
        .def("__repr__", [](const TLineFailure& f) { return "<LineFailure " + DescribeLineFailure(f) + ">"; });
    py::class_<TLineTestResult>(m, "LineTestResult", "What Controller.line_test() found.")
        .def_property_readonly("passed", &TLineTestResult::Passed, "True when no line failed.")
        .def_readonly("lines", &TLineTestResult::Lines, "Lines tested, 0..lines-1.")
        .def_readonly("patterns", &TLineTestResult::Patterns, "Patterns written and read back.")
        .def_property_readonly(
            "failures",
            [](const TLineTestResult& r) {
                py::list failures;
                // Casting a const reference copies the failure, so the list's items stay valid
                // after the result object is gone. A new list is built at each access, so a script
                // that changes it does not change the result.
                for (const TLineFailure& f : r.Failures) failures.append(py::cast(f));
                return failures;
            },
            "The failing lines (LineFailure), sorted by line; empty when passed.")
        .def("__str__", [](const TLineTestResult& r) {
            // One line meant for a log: the verdict, the counts, then each failure after a
            // semicolon. With 24 lines, 52 patterns and no failure it reads "passed: 24 lines, 52
            // patterns".
            std::string text = (r.Passed() ? "passed: " : "failed: ") + std::to_string(r.Lines) + " lines, " +
                               std::to_string(r.Patterns) + " patterns";
            for (const TLineFailure& f : r.Failures) text += "; " + DescribeLineFailure(f);
            return text;
        })
        .def("__repr__", [](const TLineTestResult& r) {
            return "<LineTestResult " + std::string(r.Passed() ? "passed" : "failed") + ", " +
                   std::to_string(r.Failures.size()) + " failing of " + std::to_string(r.Lines) + " lines>";
        });
}

void BindSimulation(py::module_& m) {
    py::class_<TSimulatedCards::Card>(m, "SimulatedCard", "A snapshot of one simulated card.")
        .def_readonly("present", &TSimulatedCards::Card::Present, "Plugged in: answers an open.")
        .def_readonly("open", &TSimulatedCards::Card::Open, "Opened by a controller.")
        .def_readonly("handle", &TSimulatedCards::Card::Handle, "The handle it gave at its open, 0 when closed.")
        .def_readonly("output", &TSimulatedCards::Card::Output, "Set to output (drives its lines).")
        .def_readonly("latch", &TSimulatedCards::Card::Latch, "The last word written, 24 lines.")
        .def_readonly("inputs", &TSimulatedCards::Card::Inputs, "Levels of the input switches (without the loopback plug).")
        .def_readonly("dead", &TSimulatedCards::Card::Dead,
                      "The open handle outlived a power loss (unplugging) and does nothing until closed.")
        .def("__repr__", [](const TSimulatedCards::Card& card) {
            // Both words are formatted in C++ first and go into the text through a single
            // placeholder, because Python's format would print them as decimal integers, which are
            // hard to read as line levels.
            const std::string words = "latch=" + FormatWord6(card.Latch) + ", inputs=" + FormatWord6(card.Inputs);
            return py::str("SimulatedCard(present={}, open={}, handle={}, output={}, {}, dead={})")
                .format(card.Present, card.Open, card.Handle, card.Output, words, card.Dead);
        });

    // The shared_ptr holder lets the Python object and C++ owners hold the same simulation
    // together, so it lives until the last of them lets go, whichever that is.
    py::class_<TPySimulation, std::shared_ptr<TPySimulation>>(m, "Simulation", R"doc(
Eight simulated ZODA-TTL24 cards with 24 lines each, for benches without hardware.

A read returns the read-back of a card's output latch while it is set to output, otherwise its
input levels: the input switches, or, with the loopback plug on (the default), the output latch
wired back to the inputs. A card set to input drives nothing; its latch is kept. An unplugged
card refuses to open; unplugging is a power loss that resets the card and leaves a handle held
across it dead until it is closed. Pass the object to Controller(driver=...) to drive these
cards; several controllers may share one Simulation. Cards are numbered 1..8; a number outside
raises ValueError. Any thread may use a Simulation.
)doc")
        .def(py::init([](py::handle cards, py::handle trace) {
                 const std::string chosen = StrArgument(cards, "cards");
                 // The description handed over last is the call as the script wrote it: repr()
                 // adds the quotes, so cards "2,6" gives Simulation('2,6').
                 return std::make_shared<TPySimulation>(chosen, BoolArgument(trace, "trace"),
                                                        "Simulation(" + py::repr(cards).cast<std::string>() + ")");
             }),
             "cards"_a = "all", py::kw_only(), "trace"_a = false,
             "Simulation(cards: str = \"all\", *, trace: bool = False)\n\n"
             "cards: which cards answer, such as \"2,6\", \"all\" or \"none\" (ValueError otherwise).\n"
             "trace: log every driver call on stderr.")
        .def(
            "plug", [](TPySimulation& s, py::handle card) { s.Cards().SetPresent(SlotOf(card), true); }, "card"_a,
            "plug(card: int) -> None\n\nPlugs card `card` (1..8) in: it answers the next open.")
        .def(
            "unplug", [](TPySimulation& s, py::handle card) { s.Cards().SetPresent(SlotOf(card), false); }, "card"_a,
            "unplug(card: int) -> None\n\nUnplugs card `card` (1..8): it refuses to open, and a handle held across it stays dead.")
        .def(
            "set_inputs",
            [](TPySimulation& s, py::handle card, py::handle levels) {
                // The card is checked in a statement of its own, ahead of the levels. Nested in
                // one call, the two checks could run in either order, since C++ leaves the order
                // of arguments open, and a call with two bad arguments could report either of
                // them.
                const int slot = SlotOf(card);
                s.Cards().SetInputs(slot, BoundedArgument(levels, kInputLevels, "levels"));
            },
            "card"_a, "levels"_a,
            "set_inputs(card: int, levels: int) -> None\n\nSets the input switches of card `card` (0..0xFFFFFF), seen while the loopback plug is off;\n"
            "ignored while the card is unplugged.")
        .def(
            "input_levels", [](const TPySimulation& s, py::handle card) { return s.Cards().InputLevels(SlotOf(card)); },
            "card"_a, "input_levels(card: int) -> int\n\nThe levels on the lines of card `card`, as a read sees them.")
        .def(
            "card", [](const TPySimulation& s, py::handle card) { return s.Cards().card(SlotOf(card)); }, "card"_a,
            "card(card: int) -> SimulatedCard\n\nA snapshot of card `card` (1..8).")
        .def(
            "set_line_fault",
            [](TPySimulation& s, py::handle card, py::handle line, py::handle fault) {
                // All three arguments are parsed into locals before the simulation is touched, in
                // the order the script gives them. A bad argument therefore leaves the existing
                // fault in place, and the first bad one is the one reported.
                const int slot = SlotOf(card);
                const int at = SimLine(line, "line");
                const TSimulatedLineFault chosen = LineFaultArgument(fault);
                if (chosen.Kind == TSimulatedLineFault::TKind::TiedTo && chosen.OtherLine == at) {
                    throw py::value_error("set_line_fault(): line " + std::to_string(at) + " cannot be tied to itself");
                }
                s.Cards().SetLineFault(slot, at, chosen);
            },
            "card"_a, "line"_a, "fault"_a,
            "set_line_fault(card: int, line: int, fault: None | str | tuple) -> None\n\n"
            "Puts a fault on line `line` (0..23) of card `card`, for line_test() to find: \"stuck0\" (reads 0),\n"
            "\"stuck1\" (reads 1), (\"tied\", other) (shorted to line `other`: both read the AND of their\n"
            "levels; set on both lines), or None to clear it. Faults act on what the lines read, inputs and\n"
            "read-back alike, and outlast unplugging. ValueError for another fault or a line outside 0..23.")
        .def(
            "line_fault",
            [](const TPySimulation& s, py::handle card, py::handle line) {
                const int slot = SlotOf(card);
                return LineFaultObject(s.Cards().LineFault(slot, SimLine(line, "line")));
            },
            "card"_a, "line"_a,
            "line_fault(card: int, line: int) -> None | str | tuple\n\n"
            "The fault on line `line` of card `card`, as set_line_fault() takes it: None, \"stuck0\", \"stuck1\"\n"
            "or (\"tied\", other).")
        .def(
            "clear_line_faults", [](TPySimulation& s, py::handle card) { s.Cards().ClearLineFaults(SlotOf(card)); },
            "card"_a, "clear_line_faults(card: int) -> None\n\nClears every line fault of card `card`.")
        .def_property(
            "loopback", [](const TPySimulation& s) { return s.Cards().Loopback(); },
            [](TPySimulation& s, py::handle on) { s.Cards().SetLoopback(BoolArgument(on, "loopback")); },
            "The loopback plug (True at start): while fitted, reads see what a card drives, and the input\n"
            "switches are disconnected.");
}

// The checked operations go through the controller's per-card face on the current card: it asks
// the driver whether the card is lost before and after each call, and says when the driver
// refused a call or got no answer, where the current-card face would read 0 or drop a write.

// Raises what a per-card result that is not done means for a script: CardNotReadyError for a
// card not open or lost, else the CardError that names the driver's answer.
[[noreturn]] void RaiseCardNotDone(const TCardResult& result, int card, const char* action) {
    // NotOpen and Lost describe the card, so they become TCardNotReady and carry no action.
    // Whatever else reaches the default describes the call, so it becomes TCardFailed with the
    // action and the driver's result. The translator in RegisterErrors turns both into Python
    // errors with attributes.
    switch (result.Error) {
    case TCardError::NotOpen:
        throw TCardNotReady(card, TCardState::NotOpen);
    case TCardError::Lost:
        throw TCardNotReady(card, TCardState::Lost);
    default:
        throw TCardFailed(card, action, result);
    }
}

// Every data call passes here: the done result stays inline.
void RequireCardDone(const TCardResult& result, int card, const char* action) {
    // `action` is more than wording: it ends up in the error's action attribute and decides in the
    // translator whether a missing answer counts as a doubtful write. The callers therefore pass a
    // verb phrase such as "write" or "set the direction of".
    if (!result.Done()) RaiseCardNotDone(result, card, action);
}

// The current card, once the current-card face lets data through (the card open, and the one
// ready flag up, which a failed open or a close of another card takes down); CardNotReadyError
// naming why otherwise. Whether the driver lost it the per-card call asks.
int ReadyCurrentCard(const TVantrel& v) {
    // RequireCurrentCardReady runs only once the quick test has failed, to find out which reason
    // to throw. The number returned is what the callers pass to each per-card call that follows,
    // so one operation stays on one card from start to end.
    if (!v.USBportReady()) RequireCurrentCardReady(v);
    return v.USBportAddr();
}

std::uint32_t CheckedRead(TPyController& c) {
    // The lambda runs inside TPyController::Call, as do the write, the direction change and the
    // line test below. These helpers are the way to a card's data here, and new data operations
    // should go through them so that failures are raised in the same manner.
    return c.Call([](TVantrel& v) {
        const int card = ReadyCurrentCard(v);
        std::uint32_t word = 0;
        // The word is returned only when this check lets the result through. The initial 0 can
        // therefore not be taken for a reading when the driver failed.
        RequireCardDone(v.ReadCard(card, word), card, "read");
        return word;
    });
}

// Writes (held & ~cleared) | set to the current card, where held is the word the controller last
// wrote to it: one write, which set_lines() makes of some lines and USBportWrite of all.
void CheckedWrite(TPyController& c, std::uint32_t set, std::uint32_t cleared = 0xFFFFFFFFu) {
    c.Call([set, cleared](TVantrel& v) {
        const int card = ReadyCurrentCard(v);
        // Example: with 0xF0 held, set 0x01 and cleared 0x10, (0xF0 & ~0x10) | 0x01 writes 0xE1.
        // USBportWrite leaves `cleared` at all ones, which wipes the held word, so exactly `set`
        // is written. A bit present in both masks ends up as 1, because the OR comes last.
        RequireCardDone(v.WriteCard(card, (v.CardWord(card) & ~cleared) | set), card, "write");
    });
}

void CheckedDirection(TPyController& c, TQUSBcommand direction) {
    c.Call([direction](TVantrel& v) {
        const int card = ReadyCurrentCard(v);
        // Uses the per-card call, whose result says what the driver made of the change. The action
        // text is written so that a card number can follow it, as in "set the direction of card
        // 1".
        RequireCardDone(v.SetCardDirection(card, direction), card, "set the direction of");
    });
}

TLineTestResult CheckedLineTest(TPyController& c, int lines) {
    return c.Call([lines](TVantrel& v) {
        const int card = ReadyCurrentCard(v);
        // The line test makes many driver calls and reports the first one that fails as
        // TCardCallFailed. It is caught here so that line_test() raises the same classes as a
        // single read or write, with the action of the very call that failed.
        try {
            return RunCardLineTest(v, card, lines);
        } catch (const TCardCallFailed& failed) {
            RequireCardDone(failed.Result(), card, failed.Action().c_str());
            // Reached only if the failure carries a result that counts as done, in which case
            // RequireCardDone returns. The original exception then goes on to the translator,
            // which has a clause for it.
            throw;
        }
    });
}

// The state of the current card as card_state reads it, or of card `card` as the per-card face
// tells it ("not open", "ready", "lost"), without selecting it.
std::string CardStateOf(TPyController& c, py::handle card) {
    // None and a number ask different questions. The current card has a fourth answer, "not ready
    // for data", since the one ready flag applies to it. A card asked for by number is judged by
    // its own state alone, so the two forms can differ even for the same card.
    if (card.is_none()) return CardStateText(CurrentCardState(c.Use()));
    // The number is checked before Use(), so a number out of range is reported as such whatever
    // state the controller is in.
    const int number = CardNumberArgument(card, "card_state(): card");
    return CardStateText(c.Use().CardState(number));
}

// Controller.card_state: a str (the current card's state, as it has always read) that, called,
// tells any card's: c.card_state == "ready", c.card_state(3) == "lost". Made once, at import.
py::handle g_card_state_class;

// Builds a subclass of str at run time. A plain str cannot be called and cannot hold a reference
// to a controller, and this class needs both while still comparing equal to "ready" and the other
// states.
void MakeCardStateClass(py::module_& m) {
    py::cpp_function call(
        [](py::handle self, py::handle card) {
            // The class is public in the module, so a script can create an instance itself. Such
            // an instance lacks the _controller attribute that CardStateProperty sets, and this
            // test gives it a clear TypeError in place of an AttributeError about a private name.
            if (!py::hasattr(self, "_controller")) {
                throw py::type_error("this CardStateText was not given by a Controller's card_state, so it has no cards to ask");
            }
            return CardStateOf(py::getattr(self, "_controller").cast<TPyController&>(), card);
        },
        py::arg("self"), py::arg("card") = py::none(),
        "__call__(card: int | None = None) -> str\n\nThe state of card `card` (1..8; ValueError outside): \"not open\", \"ready\" or \"lost\",\n"
        "asked of the controller now, without selecting the card. None: the current card's state as\n"
        "card_state reads it now.");
    py::dict members;
    // Without this entry type() would take the module name from the Python code running at that
    // moment, which during the import is the importing code and not this module.
    members["__module__"] = "zoda_ttl24";
    members["__doc__"] =
        "The current card's state as a str, as Controller.card_state gives it; called with a card number,\n"
        "the state of that card.";
    // A pybind11 function is a builtin function object, and those do not bind to an instance when
    // stored in a class. The instance method wrapper adds that, so c.card_state(3) passes the str
    // itself as `self`. PyInstanceMethod_New returns a new reference, hence steal and not borrow.
    members["__call__"] = py::reinterpret_steal<py::object>(PyInstanceMethod_New(call.ptr()));
    // The same as type("CardStateText", (str,), members) in Python. As members has no __slots__,
    // instances get a __dict__, and that is what allows _controller to be set on them.
    const py::object made = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(
        "CardStateText", py::make_tuple(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyUnicode_Type))),
        members);
    m.add_object("CardStateText", made);
    // The global is a bare handle that owns no reference. The reference held by the module
    // attribute added just above keeps the class alive for it.
    g_card_state_class = made;
}

// Takes the Python object and not a TPyController reference, because the object itself has to be
// stored on the result.
py::object CardStateProperty(py::object self) {
    py::object state = g_card_state_class(CardStateOf(self.cast<TPyController&>(), py::none()));
    // This is a strong reference, so a card_state value that a script keeps also keeps its
    // controller object. The text is fixed at the time of the access, while a call on it asks the
    // controller again: a kept value may read "ready" when calling it gives "lost".
    py::setattr(state, "_controller", self);
    return state;
}

// 0, 1, False or True.
bool LevelArgument(py::handle level) {
    // True and False are singletons, so comparing the pointer is enough once the type is known.
    if (PyBool_Check(level.ptr())) return level.ptr() == Py_True;
    // Accepts int and other types with __index__, such as NumPy integers. A float has none, so 1.0
    // is a TypeError even though it equals 1.
    if (!PyIndex_Check(level.ptr())) {
        throw py::type_error(std::string("set_lines(): a line is set to 0 or 1, not ") + Py_TYPE(level.ptr())->tp_name);
    }
    const long value = PyLong_AsLong(level.ptr());
    // A number too large for a long, such as 2**80, gives -1 with an OverflowError pending.
    // Clearing that error lets the test below refuse the -1 with this function's own text, which
    // shows the number as the script gave it.
    if (value == -1 && PyErr_Occurred()) PyErr_Clear();
    if (value != 0 && value != 1) {
        throw py::value_error("set_lines(): a line is set to 0 or 1, not " + py::repr(level).cast<std::string>());
    }
    return value == 1;
}

std::string Hex(std::uint32_t word) { return FormatWord6(word); }

double WaitFor(TPyController& c, std::uint32_t word, std::uint32_t mask, double timeout, double interval) {
    // Such a wait could not succeed: (read & mask) has no bits outside the mask. With word 0x03
    // and mask 0x01 the masked read is 0 or 1 and not 3, so the call is refused at once and does
    // not run into its timeout.
    if ((word & ~mask) != 0) {
        throw py::value_error("wait_for(): word " + Hex(word) + " has lines outside mask " + Hex(mask));
    }
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](double s) { return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); };
    const Clock::time_point start = Clock::now();
    // Start and deadline are fixed once on the steady clock, so changes to the system time neither
    // lengthen nor shorten the wait, and the time spent in reads counts towards the timeout.
    const Clock::time_point deadline = start + seconds(timeout);
    for (;;) {
        // Goes through the checked read on each round, so a card that is closed or lost during the
        // wait ends it with that error. An unchecked read could return 0, which would look like a
        // match when waiting for lines to go low.
        const std::uint32_t read = CheckedRead(c);
        const Clock::time_point read_at = Clock::now();
        const double waited = std::chrono::duration<double>(read_at - start).count();
        // Tested before the deadline, so a read that matches counts even if it finished late. At
        // least one read takes place however short the timeout is. The time was taken after the
        // read, so the result includes how long the read took.
        if ((read & mask) == word) return waited;
        if (read_at >= deadline) {
            std::vector<int> lines;
            std::string named;
            const std::uint32_t differ = (read ^ word) & mask;
            for (int line = 0; line < 32; ++line) {
                if ((differ >> line & 1u) == 0) continue;
                lines.push_back(line);
                named += (named.empty() ? "" : ", ") + std::to_string(line);
            }
            char text[200];
            std::snprintf(text, sizeof text, "wait_for(%s, mask %s): %s %s still %s after %.3f s; last read %s",
                          Hex(word).c_str(), Hex(mask).c_str(), lines.size() == 1 ? "line" : "lines", named.c_str(),
                          lines.size() == 1 ? "differs" : "differ", waited, Hex(read).c_str());
            throw TWaitTimeout(text, word, mask, read, waited, std::move(lines));
        }
        // One sleep to the next point of the grid (or the deadline), without the GIL.
        // A read that ran late skips the points it missed instead of catching up on them.
        const double step = std::floor(waited / interval) + 1;
        // With an interval of 0.010 s, a read over at 0.0034 s gives floor(0.34) + 1 = 1, the
        // point at 10 ms. One over at 0.034 s gives 4, the point at 40 ms, and the points in
        // between are dropped. The interval must be above 0 because it divides. The minimum with
        // the deadline places the last read at the timeout, even if the grid has no point there.
        const Clock::time_point next = std::min(start + seconds(interval * step), deadline);
        {
            // The inner block ends the release before the next statement: both the signal check
            // and the next read need the GIL again. Other Python threads can run during the sleep.
            const py::gil_scoped_release unlocked;
            std::this_thread::sleep_until(next);
        }
        // Python only notes a signal when it arrives and runs its handler when asked, which C++
        // code has to do itself. The check follows the sleep, so Ctrl+C takes effect at the end of
        // the current interval. It is made between reads, outside any Call on the controller.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
}

// Wraps a getter written against TVantrel into one that pybind11 can call on a TPyController.
// Passing through Use() gives each property built with it the same check that the controller may
// be used, without repeating it in each getter.
template <class Getter>
auto Read(Getter getter) {
    return [getter](TPyController& c) { return getter(c.Use()); };
}

// The setters take three routes. Plain settings go straight to the controller through Use().
// Requests that may report messages, USBportactive and USBportTest, go through Run. The direction
// goes through CheckedDirection. Each parses its value first, so a wrong value raises before the
// controller is asked to do something.
void BindControllerProperties(py::class_<TPyController>& cls) {
    cls.def_property_readonly(
           "About",
           [](TPyController& c) {
               // Called for its check alone: on a closed controller this property raises as the
               // others do and does not return None.
               c.Use();
               return py::none();
           },
           "The design-time About placeholder; never assigned, always None.")
        .def_property(
            "USBLanguage", Read([](TVantrel& v) { return EnumMember(Enums().Language, static_cast<int>(v.USBLanguage())); }),
            [](TPyController& c, py::handle value) {
                // EnumArgument returns the plain number of a member of the Python enum it has
                // checked, which is what makes the cast to the C++ enum on the next line valid.
                const int language = EnumArgument(value, Enums().Language, "USBLanguage");
                c.Use().SetUSBLanguage(static_cast<TQUSBLanguage>(language));
            },
            "Language of every message (TQUSBLanguage); English at construction.")
        .def_property(
            "USBportactive", Read([](TVantrel& v) { return v.USBportactive(); }),
            [](TPyController& c, py::handle value) {
                const bool open = BoolArgument(value, "USBportactive");
                c.Run([open](TVantrel& v) { v.SetUSBportactive(open); });
            },
            "Whether the current card is open. Writing is the open (True) or close (False) request: in\n"
            "`user` mode for the current card, in `auto` mode sweeping from card 8 down (an open opens the\n"
            "first card that answers and makes it current, a close closes all eight). Refusals and driver\n"
            "failures are reported through on_message, never raised.")
        .def_property(
            "USBportconnect", Read([](TVantrel& v) { return EnumMember(Enums().Connect, static_cast<int>(v.USBportconnect())); }),
            [](TPyController& c, py::handle value) {
                const int connect = EnumArgument(value, Enums().Connect, "USBportconnect");
                c.Use().SetUSBportconnect(static_cast<TQUSBConnect>(connect));
            },
            "How open and close requests choose cards (TQUSBConnect); `auto` at construction.")
        .def_property(
            "USBportAddr", Read([](TVantrel& v) { return v.USBportAddr(); }),
            [](TPyController& c, py::handle value) {
                // The controller would take any other number for card 1, and a bench would then test
                // card 1 believing it tested the card it named: here that is refused.
                c.Use().SetUSBportAddr(CardNumberArgument(value, "USBportAddr"));
            },
            "The current card number, 1..8. Selecting never opens or closes anything, and the write is\n"
            "ignored while an open/close transaction runs. A number outside 1..8 raises ValueError (the\n"
            "controller itself would select card 1 instead), a non-int TypeError.")
        .def_property(
            "USBPortCMD", Read([](TVantrel& v) { return EnumMember(Enums().Command, static_cast<int>(v.USBPortCMD())); }),
            [](TPyController& c, py::handle value) {
                const int command = EnumArgument(value, Enums().Command, "USBPortCMD");
                // Does not use the controller's own USBPortCMD setter, which would ignore a card
                // that is not ready. The getter above still reads the current-card property, so
                // after a refused change a script sees the direction that is in force.
                CheckedDirection(c, static_cast<TQUSBcommand>(command));
            },
            "Direction of the current card's lines (TQUSBcommand). Reads `input` while the current card is\n"
            "closed. Writing it changes the direction of the current card, which must be ready\n"
            "(CardNotReadyError otherwise, where the controller itself would ignore it; also when the card\n"
            "is lost during the change); the card keeps it across a close and applies it again at its next\n"
            "open. A change the driver refuses (a remote card behind a read-only server) raises\n"
            "CardRefusedError naming the card and the driver's answer, and USBPortCMD then still reads the\n"
            "direction the card has; one whose answer did not come raises CardWriteUncertainError.")
        .def_property(
            "USBportTest", Read([](TVantrel& v) { return v.USBportTest(); }),
            [](TPyController& c, py::handle value) {
                const bool run = BoolArgument(value, "USBportTest");
                c.Run([run](TVantrel& v) { v.SetUSBportTest(run); });
            },
            "True while a self-test runs. Writing True runs the test window's timed TEST sequence on the\n"
            "current card and returns when it is over: message 5, a wait of at least 0.8 s (792 sleeps of\n"
            "1 ms, the GIL released), message 7; message 8 when the card is not open, 9 while a transaction\n"
            "runs. The sequence exchanges nothing with the card and checks no line: it passes with the plug\n"
            "pulled or the card dead. To test the lines, use line_test(). Ctrl+C interrupts the wait:\n"
            "KeyboardInterrupt propagates and the controller is closed with every card.")
        .def_property_readonly(
            "USBprocess", Read([](TVantrel& v) { return v.USBprocess(); }),
            "True while an open/close transaction runs (seen from on_message). Read-only.")
        .def_property_readonly(
            "IOActive", Read([](TVantrel& v) { return v.IOActive(); }),
            "Whether the last open/close request left data transfer enabled (see USBportReady).")
        .def_property_readonly(
            "MsgCaption", Read([](TVantrel& v) { return v.MsgCaption(); }), "Caption of the last message.")
        .def_property_readonly(
            "MsgText", Read([](TVantrel& v) { return v.MsgText(); }),
            "Text of the last message, with the controller's line breaks (LF CR).");
}

void BindControllerOperations(py::class_<TPyController>& cls) {
    cls.def(
           "USBportRead", [](TPyController& c) { return CheckedRead(c); },
           "USBportRead() -> int\n\nThe current card's 32-bit input word (0..0xFFFFFFFF). The card must be ready, also when\n"
           "the read is over (a card lost during it counts): CardNotReadyError otherwise (not open, not\n"
           "ready for data, or lost), where the controller itself would read 0. A read the driver refused\n"
           "or got no answer to raises CardRefusedError or CardNoAnswerError. Never reports a message.")
        .def(
            "USBportWrite",
            [](TPyController& c, py::handle word) { CheckedWrite(c, WordArgument(word, "word")); }, "word"_a,
            "USBportWrite(word: int) -> None\n\nWrites a 32-bit word (0..0xFFFFFFFF; ValueError outside, TypeError for a non-int) to the\n"
            "current card, which must be ready, also after the write (CardNotReadyError otherwise, where\n"
            "the controller itself would write nothing or drop a write that failed). A write the driver\n"
            "refuses (a remote card behind a read-only server) raises CardRefusedError naming the card and\n"
            "the driver's answer; one whose answer did not come in time CardWriteUncertainError (it may have\n"
            "been written). The lines carry the word while the card is set to output. Never reports a message.")
        .def_property_readonly(
            "card_state", &CardStateProperty,
            "The current card's state for data: \"ready\", \"not open\", \"not ready for data\" or \"lost\"\n"
            "(the driver says its card is gone; the simulated and remote cards can tell, the maker's library\n"
            "cannot). Operations that need a card raise CardNotReadyError with it unless it is \"ready\".\n"
            "The str is a CardStateText: called, card_state(n) tells the state of card n (1..8) without\n"
            "selecting it, as the controller holds it: \"not open\", \"ready\" or \"lost\".")
        .def(
            "line_test",
            [](TPyController& c, py::handle lines) {
                // The limit given to LineArgument is the first value refused, so 33 lets 32
                // through. That argument normally describes a line number and therefore accepts 0.
                // Here it is a count, and the next statement refuses a count of 0.
                const int count = LineArgument(lines, "lines", 33);
                if (count < 1) throw py::value_error("lines: a line test covers 1 to 32 lines, not 0");
                return CheckedLineTest(c, count);
            },
            "lines"_a = 24,
            "line_test(lines: int = 24) -> LineTestResult\n\n"
            "The loopback test of the current card's lines 0..lines-1 (1..32), with the loopback plug fitted:\n"
            "all 0, all 1, both alternating patterns, walking ones and walking zeros, each written with the\n"
            "card set to output and read back with it set to input, so what is read has crossed the plug.\n"
            "Each failing line is named stuck at 0, stuck at 1, or tied to another line. Leaves the card set\n"
            "to input. The card must be ready (CardNotReadyError otherwise, also when it is lost part-way);\n"
            "a call the driver refuses or gets no answer to part-way raises CardRefusedError or\n"
            "CardNoAnswerError naming it.")
        .def(
            "set_lines",
            [](TPyController& c, py::handle levels) {
                // Checked by hand because the parameter is a plain handle. The message can then
                // show the expected form and the type that was given.
                if (!PyDict_Check(levels.ptr())) {
                    throw py::type_error(std::string("set_lines() takes a dict {line: 0 or 1}, not ") +
                                         Py_TYPE(levels.ptr())->tp_name);
                }
                const py::dict wanted = py::reinterpret_borrow<py::dict>(levels);
                // An empty dict would leave both masks at 0 and send the held word to the card
                // again unchanged, so it is treated as a mistake by the caller.
                if (wanted.empty()) throw py::value_error("set_lines(): no lines given");
                std::uint32_t set = 0, cleared = 0;
                for (const auto& [line, level] : wanted) {
                    const std::uint32_t bit = std::uint32_t{1} << LineArgument(line, "set_lines(): line");
                    (LevelArgument(level) ? set : cleared) |= bit;
                }
                // Reached only after each entry has passed its checks, so a dict with one bad line
                // or level changes nothing on the card. The lines all change in one write and do
                // not switch one after another.
                CheckedWrite(c, set, cleared);
            },
            "levels"_a,
            "set_lines(levels: dict[int, int]) -> None\n\n"
            "Sets the named lines (0..31, the word's bits) of the current card's output word to 0 or 1 and\n"
            "keeps the others: a read-modify-write of the last word the controller wrote to the card (0\n"
            "before the first), written in one write. Such as set_lines({5: 1, 7: 0}). The card must be\n"
            "ready (CardNotReadyError otherwise); a write the driver refuses raises CardRefusedError, one\n"
            "whose answer did not come CardWriteUncertainError, and neither becomes the base of the next\n"
            "set_lines. The lines carry the word while the card is set to output.")
        .def(
            "get_line",
            [](TPyController& c, py::handle line) {
                // The line is checked before the read, so a wrong number costs no driver call and
                // is reported even when the card is not ready.
                const int bit = LineArgument(line, "get_line(): line");
                return static_cast<int>((CheckedRead(c) >> bit) & 1u);
            },
            "line"_a,
            "get_line(line: int) -> int\n\nThe level of line `line` (0..31) of the current card, 0 or 1, from one USBportRead (so\n"
            "the input line on a card set to input, the read-back on one set to output).")
        .def(
            "wait_for",
            [](TPyController& c, py::handle word, py::handle mask, py::handle timeout, py::handle interval) {
                return WaitFor(c, WordArgument(word, "wait_for(): word"), WordArgument(mask, "wait_for(): mask"),
                               SecondsArgument(timeout, "wait_for(): timeout", false),
                               SecondsArgument(interval, "wait_for(): interval", true));
            },
            "word"_a, "mask"_a = 0xFFFFFFFFu, "timeout"_a = 1.0, py::kw_only(), "interval"_a = 0.001,
            "wait_for(word: int, mask: int = 0xFFFFFFFF, timeout: float = 1.0, *, interval: float = 0.001) -> float\n\n"
            "Polls the current card's inputs until (word read & mask) == word, and returns the seconds from\n"
            "the start to the read that matched. Reads once at once, then once each `interval` seconds on a\n"
            "fixed grid (one sleep per interval, the GIL released, so the resolution is the interval plus\n"
            "the driver's read time), and a last time at the timeout. Raises WaitTimeoutError (naming the\n"
            "lines that still differ, the word last read and the time waited) when the time runs out,\n"
            "CardNotReadyError when the card is not ready, ValueError for bits of word outside mask. Ctrl+C\n"
            "ends the wait with KeyboardInterrupt; the controller stays usable.")
        .def(
            "USBportCancel", [](TPyController& c) { c.Run([](TVantrel& v) { v.USBportCancel(); }); },
            "USBportCancel() -> None\n\nAsks the running open/close transaction to stop at its next check and reports message 9;\n"
            "does nothing when none runs (so it matters only from inside on_message).")
        .def(
            "USBportReady", [](TPyController& c) { return CurrentCardState(c.Use()) == TCardState::Ready; },
            "USBportReady() -> bool\n\nWhether the current card may exchange data: IOActive, the current card open, and not lost\n"
            "as far as the driver can tell (a simulated card unplugged while held, a remote card whose\n"
            "server stopped answering; the maker's library cannot tell). True exactly when card_state is\n"
            "\"ready\".")
        .def(
            "USBMessage",
            [](TPyController& c, py::handle code, py::handle detail) {
                const std::int32_t number = Int32Argument(code, 0, "code");
                const std::string text = StrArgument(detail, "detail");
                // Code 4 makes an exception a normal outcome of this call, and this is the one Run
                // call in these bindings that passes TOnError::Keep. A new operation that calls
                // Run without it gets the default handling of errors.
                c.Run([&](TVantrel& v) { v.USBMessage(number, text); }, TPyController::TOnError::Keep);
            },
            "code"_a, "detail"_a = "",
            "USBMessage(code: int, detail: str = \"\") -> None\n\nBuilds, remembers and reports message `code` (1..11; any other code gives an empty text)\n"
            "through on_message. Code 4 raises EVantrelComponentExists instead.")
        .def(
            "USBMessageText",
            [](TPyController& c, py::handle code, py::handle detail) {
                // Uses Use() and not Run because the text is only built and returned: no message
                // is reported, so on_message is not involved.
                return c.Use().USBMessageText(Int32Argument(code, 0, "code"), StrArgument(detail, "detail"));
            },
            "code"_a, "detail"_a = "",
            "USBMessageText(code: int, detail: str = \"\") -> str\n\nThe text of message `code` in the current language, without reporting it.")
        .def(
            "card",
            [](TPyController& c, py::handle card) {
                const int slot = SlotOf(card);
                return c.Use().Card(slot);
            },
            "card"_a, "card(card: int) -> TQUSBCard\n\nA snapshot of the slot of card `card` (1..8; ValueError outside).");
}

const char* DriverName(const TPyController& c) {
    // The simulation is tested first, and only without one does the binding's report decide
    // between the other two names. Whatever is not Remote there reads "library". The function does
    // not go through Use(), so __repr__ can call it from another thread.
    if (c.Simulation() != nullptr) return "sim";
    return c.Binding().Report().Serving == TBindingReport::TServing::Remote ? "remote" : "library";
}

void BindControllerLifetime(py::class_<TPyController>& cls) {
    cls.def(py::init([](py::handle driver, py::object on_message, py::handle trace) {
                // The controller is returned in a unique_ptr, which is pybind11's default holder,
                // so the Python object becomes its single owner. If the constructor throws, no
                // controller is left behind and the translator turns the exception into a Python
                // error.
                return std::make_unique<TPyController>(driver, std::move(on_message), BoolArgument(trace, "trace"));
            }),
            "driver"_a = py::none(), py::kw_only(), "on_message"_a = py::none(), "trace"_a = false,
            R"doc(Controller(driver: None | str | Simulation | Remote = None, *, on_message: Callable | None = None, trace: bool = False)

A controller with no card open, in `auto` mode, English messages, card 1 current.

driver: None: the maker's libqlib32.so, unless ZODA_SIM_CARDS is set (then the simulated cards
    it names, such as "2,6", "all" or "none"; ValueError for a value it cannot be); "library":
    the maker's library whatever ZODA_SIM_CARDS says; "sim": eight simulated cards of its own
    (see .simulation); a Simulation: the cards of that object; a Remote: the cards its Modbus
    TCP server serves. The simulated cards serve only when asked for so: without a usable
    library, None and "library" raise NoCardLibraryError saying why (not found, refused with the
    loader's reason, calls missing, unsafe search path) and how to get the simulated cards.
    ZODA_TRACE=1 traces.
on_message: callable(code, caption, text) for the controller's message boxes; None logs them.
trace: log every driver call on stderr, as ZODA_TRACE=1 does (for a Simulation, give trace to
    the Simulation).)doc")
        .def("close", &TPyController::Close,
             "close() -> None\n\nCloses the controller and with it every card it holds. Idempotent. Called from on_message or\n"
             "another thread while an operation runs, it takes effect when that operation returns.")
        .def_property_readonly("closed", &TPyController::Closed, "Whether close() was called.")
        .def(
            "__enter__",
            [](TPyController& c) -> TPyController& {
                // Refuses a closed controller when the with block is entered, before a statement
                // of its body has run.
                c.Use();
                // pybind11 looks up the address and finds the Python object that already stands
                // for this controller, so `with Controller() as c` gives that same object and not
                // a copy.
                return c;
            },
             "__enter__() -> Controller\n\nThe controller itself; ControllerClosedError when it is closed.")
        .def("__exit__", [](TPyController& c, py::args) { c.Close(); return false; },
             "__exit__(*exception) -> False\n\nCloses the controller and every card it holds; never suppresses the exception.")
        .def_property(
            "on_message", &TPyController::OnMessage,
            [](TPyController& c, py::object handler) { c.SetOnMessage(std::move(handler)); },
            "callable(code, caption, text) that receives every message the controller reports, or None to\n"
            "log them to the logger \"zoda_ttl24\" (codes 5 to 7 at INFO, the others at WARNING). An\n"
            "exception out of it propagates out of the operation and closes the controller.")
        .def_property_readonly(
            "simulation", [](const TPyController& c) { return c.Simulation(); },
            "The Simulation this controller drives, None on the maker's library.")
        .def_property_readonly(
            "driver", [](const TPyController& c) { return DriverName(c); },
            "\"sim\", \"library\" or \"remote\": what the controller drives.")
        .def_property_readonly(
            "reports_refusals",
            [](TPyController& c) { return c.Use().Driver().LastCallOutcome != nullptr; },
            "Whether the driver says how each call went, so that a write it refused raises\n"
            "CardRefusedError and one it got no answer to CardWriteUncertainError (remote cards). Where it\n"
            "is False (the maker's library), a write that did not take effect cannot be told from one that\n"
            "did; a card lost is still told where the driver can.")
        .def_property_readonly(
            "diagnostics",
            [](const TPyController& c) {
                py::list lines;
                for (const std::string& line : c.Binding().Diagnostics()) lines.append(line);
                return lines;
            },
            "What the driver binding found and chose, one line each.")
        .def("__repr__", [](TPyController& c) {
            // The closed case must come first, because Use() further down raises on a closed
            // controller and showing an object should not fail. Otherwise the text is such as
            // "<zoda_ttl24.Controller on sim, card 1>", and from another thread
            // "<zoda_ttl24.Controller on sim>".
            if (c.Closed()) return std::string("<zoda_ttl24.Controller closed>");
            std::string text = "<zoda_ttl24.Controller on " + std::string(DriverName(c));
            // Any thread may show the object; only its own reads the controller.
            if (c.OnOwnerThread()) text += ", card " + std::to_string(c.Use().USBportAddr());
            return text + ">";
        });
}

// The controller of a Controller object, or nullptr while its constructor has not run.
TPyController* ConstructedController(PyObject* self) {
    // Python allocates the object first and the C++ controller is made later, in __init__. In
    // between, or after an __init__ that raised, the value pointer must not be followed. The
    // garbage collector may visit the object at such a moment, so both hooks below go through this
    // function.
    const auto holder = reinterpret_cast<py::detail::instance*>(self)->get_value_and_holder();
    return holder.holder_constructed() ? holder.value_ptr<TPyController>() : nullptr;
}

// A controller holds the script's on_message callable, and that often refers back to the
// controller, for instance as a method of an object that owns it. Reference counting alone cannot
// free such a cycle, so the type takes part in Python's cycle collection.
void SetUpGarbageCollection(PyHeapTypeObject* heap_type) {
    PyTypeObject* type = &heap_type->ht_type;
    // With this flag the type must provide tp_traverse, and tp_clear is needed to break the cycles
    // found, so the three assignments belong together. pybind11 runs this setup before it finishes
    // the type, which is when the slots can still be set.
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) {
        // Since Python 3.9 an instance of a type created at run time owns a reference to that
        // type, and the collector has to be told of it. Py_VISIT returns from the function on a
        // nonzero result and relies on the parameters being named visit and arg.
        Py_VISIT(Py_TYPE(self));
        TPyController* controller = ConstructedController(self);
        // The result of the visit is passed on, because a nonzero value tells the collector to
        // stop. An object that is not constructed yet holds no controller references to report, so
        // it returns 0.
        return controller != nullptr ? controller->Traverse(visit, arg) : 0;
    };
    type->tp_clear = [](PyObject* self) {
        // Dropping the references the controller holds is what opens a cycle. After that the
        // ordinary reference counts fall to zero and the objects are freed in the usual way.
        if (TPyController* controller = ConstructedController(self)) controller->ClearReferences();
        return 0;
    };
}

}  // namespace
}  // namespace zoda::python

PYBIND11_MODULE(zoda_ttl24, m) {
    using namespace zoda::python;
    m.doc() = R"doc(The ZODA-TTL24 card controller TVantrel for test benches.

    with zoda_ttl24.Controller("sim") as c:
        c.USBportconnect = zoda_ttl24.TQUSBConnect.user
        c.USBportAddr = 2
        c.USBportactive = True
        c.USBPortCMD = zoda_ttl24.TQUSBcommand.output
        c.USBportWrite(0x00A55A)
        assert c.USBportRead() == 0x00A55A

The controller's properties and operations keep their names. Its message boxes go to
on_message(code, caption, text) or to logging; message code 4 raises EVantrelComponentExists.
Failures are loud: Controller() uses the card library and raises NoCardLibraryError without a
usable one (the simulated cards only with "sim", a Simulation or ZODA_SIM_CARDS); data on a card
that is not ready raises CardNotReadyError, and a write the driver refuses (a read-only server)
CardRefusedError; card_state(n) tells any card's state. line_test() checks the lines through the loopback
plug (the self-test is the window's timed sequence and checks nothing); set_lines(), get_line()
and wait_for() work on single lines. The self-test's waits and every card library call release
the GIL and let Ctrl+C through (twice for a library call that never returns); an exception that
leaves an operation closes the controller and every card it holds.)doc";
    // The arguments are taken as Python objects and checked by hand for clear errors, so the
    // generated signatures would show "handle"; every docstring starts with its own instead.
    py::options options;
    // The setting lasts as long as the `options` object and is undone by its destructor, so it has
    // to stay in this scope until the last binding below is made.
    options.disable_function_signatures();
    InstallPythonApplication();
    MakeEnums(m);
    // Comes before the classes are bound, so a binding step that already throws one of these
    // errors finds it translated.
    RegisterErrors(m);
    BindSlotRecord(m);
    BindSimulation(m);
    BindLineTest(m);
    // Fills g_card_state_class, which CardStateProperty calls at each access of
    // Controller.card_state. It must therefore have run before a script can reach a controller.
    MakeCardStateClass(m);
    BindRemoteClass(m);
    // The setup hook is given with the class definition because it changes the type while pybind11
    // is building it. The three calls that follow add their members to this one class and only
    // divide a long list by subject.
    py::class_<TPyController> controller(m, "Controller", "A ZODA-TTL24 card controller (TVantrel) on one driver.",
                                         py::custom_type_setup(&SetUpGarbageCollection));
    BindControllerLifetime(controller);
    BindControllerProperties(controller);
    BindControllerOperations(controller);
    m.attr("__version__") = zoda::kVersion;
    // Functions registered with atexit run at the start of interpreter shutdown, while modules and
    // threads still work. Closing controllers there leaves Python usable for what a close may
    // still need, which later stages of the shutdown would not.
    py::module_::import("atexit").attr("register")(py::cpp_function(&TPyController::CloseAll));
}
