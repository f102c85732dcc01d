"""The ZODA-TTL24 card controller TVantrel for test benches (type stubs)."""

import enum
from types import TracebackType
from typing import Callable, Dict, Literal, Optional, Tuple, Type, Union

__version__: str

class TQUSBConnect(enum.IntEnum):
    """How open and close requests choose cards."""
    auto = 0
    user = 1

class TQUSBcommand(enum.IntEnum):
    """Direction of a card's lines."""
    input = 0
    output = 1

class TQUSBLanguage(enum.IntEnum):
    """Language of the controller's messages."""
    English = 0
    German = 1

class ZodaError(Exception):
    """Base of the errors zoda_ttl24 raises itself."""

class ControllerClosedError(ZodaError):
    """A call on a Controller that is closed."""

class WrongThreadError(ZodaError):
    """A Controller used from a thread other than the one that created it."""

class DriverError(ZodaError):
    """The card library cannot serve: none usable, or a call into it was given up on."""

class NoCardLibraryError(DriverError):
    """No usable card library where it was asked for; the text says why and how to simulate."""
    reason: Literal["not found", "refused", "calls missing", "unsafe search path"]
    library: str
    """Its full path where one was found, else the name searched."""
    loader_error: str
    missing_calls: list[str]

class CardError(ZodaError):
    """A card operation that did not do what it was asked; the text names the card and why.
    Raised as CardError itself when the controller was busy (an open or close request, a library call)."""
    card: int

class CardNotReadyError(CardError):
    """A data operation on a card that is not ready: "card 3 is not open"."""
    state: Literal["not open", "not ready for data", "lost"]

class CardRefusedError(CardError):
    """The driver says the call did not take effect (a read-only server's exception): "cannot
    write card 1: refused: ..."."""
    action: str
    """What was asked: "read", "write", "set the direction of" or "test the lines of"."""
    reason: str
    """The driver's words ("" when it gave none)."""

class CardNoAnswerError(CardError):
    """The answer to a call on the card did not come in time."""
    action: str
    reason: str

class CardWriteUncertainError(CardNoAnswerError):
    """A write or a change of direction whose answer did not come: "card 1 may have been written: ..."."""

class WaitTimeoutError(ZodaError, TimeoutError):
    """Controller.wait_for() ran out of time."""
    word: int
    mask: int
    last_read: int
    waited: float
    """Seconds from the start of the wait to the last read."""
    lines: list[int]
    """The masked lines that still differed."""

class EVantrelComponentExists(ZodaError):
    """Message code 4, raised instead of shown."""

class TQUSBCard:
    """A snapshot of one of the controller's eight card slots."""
    @property
    def Active(self) -> bool: ...
    @property
    def CardNo(self) -> int: ...
    @property
    def CMD(self) -> TQUSBcommand: ...
    @property
    def Handle(self) -> int: ...

class SimulatedCard:
    """A snapshot of one simulated card."""
    @property
    def present(self) -> bool: ...
    @property
    def open(self) -> bool: ...
    @property
    def handle(self) -> int: ...
    @property
    def output(self) -> bool: ...
    @property
    def latch(self) -> int: ...
    @property
    def inputs(self) -> int: ...
    @property
    def dead(self) -> bool: ...

class LineFailure:
    """One line that failed the loopback line test."""
    @property
    def line(self) -> int: ...
    @property
    def fault(self) -> Literal["stuck at 0", "stuck at 1", "tied"]: ...
    @property
    def other_line(self) -> Optional[int]:
        """For "tied": the line it is tied to (None when no single line explains it)."""

class LineTestResult:
    """What Controller.line_test() found."""
    @property
    def passed(self) -> bool: ...
    @property
    def lines(self) -> int: ...
    @property
    def patterns(self) -> int: ...
    @property
    def failures(self) -> list[LineFailure]:
        """Sorted by line; empty when passed."""

_LineFault = Union[None, Literal["stuck0", "stuck1"], Tuple[Literal["tied"], int]]

class Simulation:
    """Eight simulated ZODA-TTL24 cards with 24 lines each; cards are numbered 1..8."""
    def __init__(self, cards: str = "all", *, trace: bool = False) -> None:
        """cards: which cards answer, such as "2,6", "all" or "none"."""
    def plug(self, card: int) -> None:
        """Plugs card `card` in: it answers the next open."""
    def unplug(self, card: int) -> None:
        """Unplugs card `card`: it refuses to open, a handle held across it stays dead."""
    def set_inputs(self, card: int, levels: int) -> None:
        """Sets the input switches (0..0xFFFFFF), seen while the loopback plug is off."""
    def input_levels(self, card: int) -> int:
        """The levels on the lines of card `card`, as a read sees them."""
    def card(self, card: int) -> SimulatedCard:
        """A snapshot of card `card`."""
    def set_line_fault(self, card: int, line: int, fault: _LineFault) -> None:
        """Puts a fault on line 0..23 for line_test() to find: "stuck0", "stuck1", ("tied", other), None clears."""
    def line_fault(self, card: int, line: int) -> _LineFault:
        """The fault on a line, as set_line_fault() takes it."""
    def clear_line_faults(self, card: int) -> None:
        """Clears every line fault of card `card`."""
    loopback: bool
    """The loopback plug: while fitted, a card's inputs see its output latch, not the switches."""

class Remote:
    """Cards served over Modbus TCP (`vantrel serve`, or a generic digital I/O module as card 1)."""
    def __init__(
        self,
        address: str,
        timeout_ms: int = 500,
        *,
        unit: Optional[int] = None,
        coils: Optional[int] = None,
        inputs: Optional[int] = None,
        lines: Optional[int] = None,
    ) -> None:
        """address: "HOST[:PORT][?key=value&...]"; unit/coils/inputs/lines: a generic module's map."""
    @property
    def address(self) -> str:
        """"host:port" of the server."""
    @property
    def timeout_ms(self) -> int:
        """The answer timeout in milliseconds."""
    @property
    def generic(self) -> Optional[Dict[str, int]]:
        """The generic module's map (unit, coils, inputs, lines), or None."""

_MessageHandler = Callable[[int, str, str], object]

class CardStateText(str):
    """Controller.card_state: the current card's state as a str; called, any card's state."""
    def __call__(self, card: Optional[int] = None) -> Literal["ready", "not open", "lost"]:
        """The state of card `card` (1..8) now, without selecting it; None: the current card's."""

class Controller:
    """A ZODA-TTL24 card controller (TVantrel) on one driver."""
    def __init__(
        self,
        driver: Union[None, Literal["sim", "library"], Simulation, Remote] = None,
        *,
        on_message: Optional[_MessageHandler] = None,
        trace: bool = False,
    ) -> None:
        """A controller with no card open, in `auto` mode, English messages, card 1 current.

        `driver=None` uses the card library libqlib32.so, unless ZODA_SIM_CARDS is set (then the
        simulated cards it names; a value it cannot be raises ValueError); "library" uses the card
        library whatever ZODA_SIM_CARDS says; "sim" or a Simulation uses simulated cards, which serve
        only when asked for so. Without a usable card library, None and "library" raise
        NoCardLibraryError naming why and how to get the simulated cards."""

    # Published properties.
    @property
    def About(self) -> None:
        """The design-time About placeholder; always None."""
    USBLanguage: TQUSBLanguage
    """Language of every message."""
    USBportactive: bool
    """Whether the current card is open; writing is the open (True) or close (False) request."""
    USBportconnect: TQUSBConnect
    """How open and close requests choose cards."""
    USBportAddr: int
    """The current card, 1..8; another number raises ValueError."""
    USBPortCMD: TQUSBcommand
    """Direction of the current card's lines; writing it needs a ready card (CardNotReadyError), and a
    change the driver refuses raises CardRefusedError (the direction read stays the card's)."""
    USBportTest: bool
    """True while a self-test runs; writing True runs the window's timed TEST sequence, which exchanges
    nothing with the card (use line_test() to test the lines)."""
    @property
    def USBprocess(self) -> bool:
        """True while an open/close transaction runs."""

    # State for benches that watch the controller.
    @property
    def IOActive(self) -> bool: ...
    @property
    def MsgCaption(self) -> str: ...
    @property
    def MsgText(self) -> str: ...

    # Public operations.
    def USBportRead(self) -> int:
        """The current card's 32-bit input word; CardNotReadyError when the card is not ready,
        CardRefusedError or CardNoAnswerError when the driver refused the read or got no answer."""
    def USBportWrite(self, word: int) -> None:
        """Writes a 32-bit word (0..0xFFFFFFFF) to the current card; CardNotReadyError when it is not
        ready, CardRefusedError when the driver refused it, CardWriteUncertainError when its answer
        did not come."""
    def USBportCancel(self) -> None:
        """Asks the running open/close transaction to stop (message 9)."""
    def USBportReady(self) -> bool:
        """IOActive, the current card open and not lost as the driver tells: card_state == "ready"."""
    def USBMessage(self, code: int, detail: str = "") -> None:
        """Reports message `code` through on_message; code 4 raises EVantrelComponentExists."""
    def USBMessageText(self, code: int, detail: str = "") -> str:
        """The text of message `code` in the current language."""
    def card(self, card: int) -> TQUSBCard:
        """A snapshot of the slot of card `card` (1..8)."""

    # For benches.
    @property
    def card_state(self) -> CardStateText:
        """The current card's state (a str); card_state(n) tells card n's without selecting it."""
    def line_test(self, lines: int = 24) -> LineTestResult:
        """The loopback test of the current card's lines 0..lines-1, with the loopback plug fitted."""
    def set_lines(self, levels: dict[int, int]) -> None:
        """Sets the named lines (0..31) of the last word written to 0 or 1, such as {5: 1, 7: 0};
        raises as USBportWrite does."""
    def get_line(self, line: int) -> int:
        """The level of line `line` (0..31), 0 or 1."""
    def wait_for(self, word: int, mask: int = 0xFFFFFFFF, timeout: float = 1.0, *, interval: float = 0.001) -> float:
        """Polls the inputs until (read & mask) == word; the seconds it took, or WaitTimeoutError."""

    # Lifetime, messages and driver.
    def close(self) -> None:
        """Closes the controller and every card it holds."""
    @property
    def closed(self) -> bool: ...
    def __enter__(self) -> "Controller": ...
    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> Literal[False]: ...
    on_message: Optional[_MessageHandler]
    """callable(code, caption, text) receiving every message, or None to log them."""
    @property
    def simulation(self) -> Optional[Simulation]: ...
    @property
    def driver(self) -> Literal["sim", "library", "remote"]: ...
    @property
    def reports_refusals(self) -> bool:
        """Whether the driver says how each call went (remote cards), so that refused writes raise."""
    @property
    def diagnostics(self) -> list[str]:
        """What chose the driver, one line each: the card library loaded, or the argument or the
        ZODA_SIM_CARDS setting that asked for the simulated cards."""
