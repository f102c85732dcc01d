// The Python module zoda_ttl24: the ZODA-TTL24 card controller TVantrel for test benches.
#include <pybind11/pybind11.h>

#include "controller/messages.h"
#include "controller/vantrel.h"
#include "python/py_controller.h"
#include "python/py_driver.h"
#include "python/py_remote.h"
#include "python/python_application.h"
#include "python/py_values.h"

namespace zoda::python {
namespace {

using namespace pybind11::literals;

constexpr std::uint32_t kInputLevels = TSimulatedCards::kLineMask;

int SlotOf(py::handle card) { return CardNumberArgument(card, "card") - 1; }

void RegisterErrors(py::module_& m) {
    auto& base = py::register_exception<TZodaError>(m, "ZodaError");
    base.doc() = "Base of the errors zoda_ttl24 raises itself.";
    py::register_exception<TControllerClosed>(m, "ControllerClosedError", base).doc() =
        "A call on a Controller that is closed (by close(), the end of its with block, or an exception "
        "that left one of its operations).";
    py::register_exception<TWrongThread>(m, "WrongThreadError", base).doc() =
        "A Controller used from a thread other than the one that created it.";
    py::register_exception<TDriverError>(m, "DriverError", base).doc() =
        "The card library asked for (driver=\"library\") was not found or was refused; the text gives the "
        "binding's diagnostics.";
    py::register_exception<EVantrelComponentExists>(m, "EVantrelComponentExists", base).doc() =
        "Message code 4, which the controller raises instead of showing a box; the text is the message "
        "text in the controller's language.";
}

void BindSlotRecord(py::module_& m) {
    py::class_<TQUSBCard>(m, "TQUSBCard", "A snapshot of one of the controller's eight card slots.")
        .def_readonly("Active", &TQUSBCard::Active, "The card is open through this controller.")
        .def_readonly("CardNo", &TQUSBCard::CardNo, "Slot index (card number - 1) while open, 0 after a close.")
        .def_property_readonly(
            "CMD", [](const TQUSBCard& card) { return EnumMember(Enums().Command, static_cast<int>(card.CMD)); },
            "Direction last applied to the card (a TQUSBcommand); kept across close and reopen.")
        .def_readonly("Handle", &TQUSBCard::Handle, "The driver's handle, 0 when none.")
        .def("__repr__", [](const TQUSBCard& card) {
            const py::object command = EnumMember(Enums().Command, static_cast<int>(card.CMD));
            return py::str("TQUSBCard(Active={}, CardNo={}, CMD=TQUSBcommand.{}, Handle={})")
                .format(card.Active, card.CardNo, command.attr("name"), card.Handle);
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
            char words[64];
            std::snprintf(words, sizeof words, "latch=0x%06X, inputs=0x%06X", card.Latch, card.Inputs);
            return py::str("SimulatedCard(present={}, open={}, handle={}, output={}, {}, dead={})")
                .format(card.Present, card.Open, card.Handle, card.Output, words, card.Dead);
        });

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
                 return std::make_shared<TPySimulation>(StrArgument(cards, "cards"), BoolArgument(trace, "trace"));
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
        .def_property(
            "loopback", [](const TPySimulation& s) { return s.Cards().Loopback(); },
            [](TPySimulation& s, py::handle on) { s.Cards().SetLoopback(BoolArgument(on, "loopback")); },
            "The loopback plug (True at start): while fitted, reads see what a card drives, and the input\n"
            "switches are disconnected.");
}

template <class Getter>
auto Read(Getter getter) {
    return [getter](TPyController& c) { return getter(c.Use()); };
}

void BindControllerProperties(py::class_<TPyController>& cls) {
    cls.def_property_readonly(
           "About",
           [](TPyController& c) {
               c.Use();
               return py::none();
           },
           "The design-time About placeholder; never assigned, always None.")
        .def_property(
            "USBLanguage", Read([](TVantrel& v) { return EnumMember(Enums().Language, static_cast<int>(v.USBLanguage())); }),
            [](TPyController& c, py::handle value) {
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
                // The controller absorbs every number outside 1..8 as card 1, however far out.
                c.Use().SetUSBportAddr(Int32Argument(value, 0, "USBportAddr"));
            },
            "The current card number, 1..8. Selecting never opens or closes anything. The controller\n"
            "absorbs a number outside 1..8 by selecting card 1 (no exception), and ignores the write\n"
            "while an open/close transaction runs. A non-int raises TypeError.")
        .def_property(
            "USBPortCMD", Read([](TVantrel& v) { return EnumMember(Enums().Command, static_cast<int>(v.USBPortCMD())); }),
            [](TPyController& c, py::handle value) {
                const int command = EnumArgument(value, Enums().Command, "USBPortCMD");
                c.Call([command](TVantrel& v) { v.SetUSBPortCMD(static_cast<TQUSBcommand>(command)); });
            },
            "Direction of the current card's lines (TQUSBcommand). Reads `input` while the current card is\n"
            "closed; a write while it is closed is ignored, and the card keeps the direction it last applied.")
        .def_property(
            "USBportTest", Read([](TVantrel& v) { return v.USBportTest(); }),
            [](TPyController& c, py::handle value) {
                const bool run = BoolArgument(value, "USBportTest");
                c.Run([run](TVantrel& v) { v.SetUSBportTest(run); });
            },
            "True while a self-test runs. Writing True runs the self-test on the current card and returns\n"
            "when it is over: message 5, a wait of at least 0.8 s (792 sleeps of 1 ms, the GIL released),\n"
            "message 7; message 8 when the card is not open, 9 while a transaction runs. Ctrl+C interrupts\n"
            "the wait: KeyboardInterrupt propagates and the controller is closed with every card.")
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
           "USBportRead", [](TPyController& c) { return c.Call([](TVantrel& v) { return v.USBportRead(); }); },
           "USBportRead() -> int\n\nThe current card's 32-bit input word (0..0xFFFFFFFF); 0 when the card is not ready\n"
           "(see USBportReady). Never reports a message.")
        .def(
            "USBportWrite",
            [](TPyController& c, py::handle word) {
                const std::uint32_t value = WordArgument(word, "word");
                c.Call([value](TVantrel& v) { v.USBportWrite(value); });
            },
            "word"_a,
            "USBportWrite(word: int) -> None\n\nWrites a 32-bit word (0..0xFFFFFFFF; ValueError outside, TypeError for a non-int) to the\n"
            "current card; ignored when the card is not ready. Never reports a message.")
        .def(
            "USBportCancel", [](TPyController& c) { c.Run([](TVantrel& v) { v.USBportCancel(); }); },
            "USBportCancel() -> None\n\nAsks the running open/close transaction to stop at its next check and reports message 9;\n"
            "does nothing when none runs (so it matters only from inside on_message).")
        .def(
            "USBportReady", [](TPyController& c) { return c.Use().USBportReady(); },
            "USBportReady() -> bool\n\nWhether the current card may exchange data: IOActive and the current card open.")
        .def(
            "USBMessage",
            [](TPyController& c, py::handle code, py::handle detail) {
                const std::int32_t number = Int32Argument(code, 0, "code");
                const std::string text = StrArgument(detail, "detail");
                c.Run([&](TVantrel& v) { v.USBMessage(number, text); }, TPyController::TOnError::Keep, number);
            },
            "code"_a, "detail"_a = "",
            "USBMessage(code: int, detail: str = \"\") -> None\n\nBuilds, remembers and reports message `code` (1..11; any other code gives an empty text)\n"
            "through on_message. Code 4 raises EVantrelComponentExists instead.")
        .def(
            "USBMessageText",
            [](TPyController& c, py::handle code, py::handle detail) {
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

void BindControllerLifetime(py::class_<TPyController>& cls) {
    cls.def(py::init([](py::handle driver, py::object on_message, py::handle trace) {
                return std::make_unique<TPyController>(driver, std::move(on_message), BoolArgument(trace, "trace"));
            }),
            "driver"_a = py::none(), py::kw_only(), "on_message"_a = py::none(), "trace"_a = false,
            R"doc(Controller(driver: None | str | Simulation = None, *, on_message: Callable | None = None, trace: bool = False)

A controller with no card open, in `auto` mode, English messages, card 1 current.

driver: None chooses as the test window does: the maker's libqlib32.so when the dynamic loader
    finds a complete one, otherwise the simulated cards (ZODA_SIM_CARDS chooses which answer and,
    when set, the simulated cards even where a library is installed; ZODA_TRACE=1 traces);
    "sim": eight simulated cards of its own (see .simulation); "library": the maker's library,
    DriverError with the binding's diagnostics when it is not found or refused; a Simulation:
    the cards of that object.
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
                c.Use();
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
            "driver", [](const TPyController& c) { return c.Simulation() != nullptr ? "sim" : "library"; },
            "\"sim\" or \"library\": what the controller drives.")
        .def_property_readonly(
            "diagnostics",
            [](const TPyController& c) {
                py::list lines;
                for (const std::string& line : c.Binding().Diagnostics()) lines.append(line);
                return lines;
            },
            "What the driver binding found and chose, one line each.")
        .def("__repr__", [](TPyController& c) {
            if (c.Closed()) return std::string("<zoda_ttl24.Controller closed>");
            std::string text = "<zoda_ttl24.Controller on " + std::string(c.Simulation() != nullptr ? "sim" : "library");
            // Any thread may show the object; only its own reads the controller.
            if (c.OnOwnerThread()) text += ", card " + std::to_string(c.Use().USBportAddr());
            return text + ">";
        });
}

// The controller of a Controller object, or nullptr while its constructor has not run.
TPyController* ConstructedController(PyObject* self) {
    const auto holder = reinterpret_cast<py::detail::instance*>(self)->get_value_and_holder();
    return holder.holder_constructed() ? holder.value_ptr<TPyController>() : nullptr;
}

void SetUpGarbageCollection(PyHeapTypeObject* heap_type) {
    PyTypeObject* type = &heap_type->ht_type;
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) {
        Py_VISIT(Py_TYPE(self));
        TPyController* controller = ConstructedController(self);
        return controller != nullptr ? controller->Traverse(visit, arg) : 0;
    };
    type->tp_clear = [](PyObject* self) {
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
The self-test's waits release the GIL and let Ctrl+C through; an exception that leaves an
operation closes the controller and every card it holds.)doc";
    // The arguments are taken as Python objects and checked by hand for clear errors, so the
    // generated signatures would show "handle"; every docstring starts with its own instead.
    py::options options;
    options.disable_function_signatures();
    InstallPythonApplication();
    MakeEnums(m);
    RegisterErrors(m);
    BindSlotRecord(m);
    BindSimulation(m);
    BindRemoteClass(m);
    py::class_<TPyController> controller(m, "Controller", "A ZODA-TTL24 card controller (TVantrel) on one driver.",
                                         py::custom_type_setup(&SetUpGarbageCollection));
    BindControllerLifetime(controller);
    BindControllerProperties(controller);
    BindControllerOperations(controller);
    m.attr("__version__") = "1.0.0.36";
    py::module_::import("atexit").attr("register")(py::cpp_function(&TPyController::CloseAll));
}
