"""The maker's library through the dynamic loader: stand-in libraries of the build, each run
in a fresh interpreter because the loader reads LD_LIBRARY_PATH at start."""

import os
import signal
import subprocess
import sys

import pytest

from conftest import run_python

COMPLETE = os.environ.get("ZODA_TEST_QLIB_COMPLETE")
INCOMPLETE = os.environ.get("ZODA_TEST_QLIB_INCOMPLETE")
BLOCKING = os.environ.get("ZODA_TEST_QLIB_BLOCKING")
pytestmark = pytest.mark.skipif(not COMPLETE or not INCOMPLETE or not BLOCKING,
                                reason="the stand-in card libraries come with the CTest run")


def test_library_card_reads_back_all_32_bits_unsigned():
    # The stand-in answers card 1 only and echoes the last word written.
    result = run_python("""
        import zoda_ttl24 as z
        with z.Controller("library") as c:
            assert c.driver == "library" and c.simulation is None
            c.USBportactive = True
            print(c.USBportAddr, c.card(1).Handle)
            c.USBportWrite(0x80000000)
            print(c.USBportRead())
    """, env={"LD_LIBRARY_PATH": COMPLETE})
    assert result.returncode == 0, result.stderr
    assert result.stdout == "1 41\n2147483648\n"


@pytest.mark.parametrize("driver, sim_cards, chosen, diagnostics", [
    pytest.param("None", None, "library", f"zoda_ttl24: card library {COMPLETE}/libqlib32.so loaded",
                 id="default-is-the-library"),
    pytest.param("'library'", None, "library", f"zoda_ttl24: card library {COMPLETE}/libqlib32.so loaded",
                 id="library"),
    pytest.param("None", "2,6", "sim", 'zoda_ttl24: ZODA_SIM_CARDS="2,6" is set: working on simulated cards (cards 2 '
                 'and 6 answer); the card library is not looked for', id="default-with-ZODA_SIM_CARDS"),
    pytest.param("'library'", "2,6", "library", f"zoda_ttl24: card library {COMPLETE}/libqlib32.so loaded",
                 id="library-insists-whatever-ZODA_SIM_CARDS-says"),
    pytest.param("'sim'", None, "sim", 'zoda_ttl24: driver="sim": working on simulated cards (all eight cards answer)',
                 id="sim-names-no-environment-variable"),
    pytest.param("z.Simulation('3')", None, "sim",
                 "zoda_ttl24: Simulation('3'): working on simulated cards (card 3 answers)", id="a-Simulation"),
])
def test_the_driver_is_the_one_asked_for_and_the_diagnostics_say_what_chose_it(driver, sim_cards, chosen, diagnostics):
    result = run_python(f"""
        import zoda_ttl24 as z
        with z.Controller({driver}) as c:
            print(c.driver)
            print(c.diagnostics)
    """, env={"LD_LIBRARY_PATH": COMPLETE, "ZODA_SIM_CARDS": sim_cards})
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"{chosen}\n{[diagnostics]}\n"


def not_loadable_library(folder):
    """A folder holding a libqlib32.so that is no shared library at all."""
    (folder / "libqlib32.so").write_text("not an ELF file\n")
    return str(folder)


@pytest.mark.parametrize("driver", ["None", "'library'"])
@pytest.mark.parametrize("library_path, reason, first_line", [
    pytest.param(str, "not found",
                 "zoda_ttl24: no card library libqlib32.so found by the loader's search (LD_LIBRARY_PATH, the ldconfig "
                 "folders)", id="not-found"),
    pytest.param(lambda tmp: INCOMPLETE, "calls missing",
                 f"zoda_ttl24: card library {INCOMPLETE}/libqlib32.so refused: it lacks QAPIExtWriteDO32",
                 id="calls-missing"),
    pytest.param(not_loadable_library, "refused", "zoda_ttl24: card library {tmp}/libqlib32.so found but not loadable: ",
                 id="not-loadable"),
    pytest.param(lambda tmp: f"{COMPLETE}:", "unsafe search path",
                 f'zoda_ttl24: LD_LIBRARY_PATH="{COMPLETE}:" makes the loader search the current directory (an empty '
                 'element); the card library is never loaded from there, so it is not looked for',
                 id="trailing-colon-is-an-unsafe-search-path"),
])
def test_without_a_usable_library_the_controller_raises_naming_why_and_the_way_to_the_simulation(
        tmp_path, driver, library_path, reason, first_line):
    result = run_python(f"""
        import zoda_ttl24 as z
        try:
            z.Controller({driver})
        except z.NoCardLibraryError as error:
            assert isinstance(error, z.DriverError)
            print(error.reason)
            print(error)
            print(error.missing_calls)
    """, env={"LD_LIBRARY_PATH": library_path(tmp_path), "ZODA_SIM_CARDS": None})
    assert result.returncode == 0, result.stderr
    got_reason, first, hint, missing = result.stdout.splitlines()
    assert got_reason == reason
    assert first.startswith(first_line.format(tmp=tmp_path))
    assert "working on simulated cards" not in first, "nothing falls back here"
    assert hint == 'zoda_ttl24: for the simulated cards, use Controller("sim") or a Simulation, or set ZODA_SIM_CARDS ' \
                   '(such as ZODA_SIM_CARDS=all)'
    assert missing == str(["QAPIExtWriteDO32"] if reason == "calls missing" else [])


def test_a_missing_library_is_not_found_under_a_german_locale():
    # The loader's message follows the locale a script sets; "not found" must not depend on it.
    result = run_python("""
        import locale
        locale.setlocale(locale.LC_ALL, "")
        import zoda_ttl24 as z
        try:
            z.Controller()
        except z.NoCardLibraryError as error:
            print(error.reason)
            print(error)
    """, env={"LANG": "de_DE.UTF-8", "LC_ALL": None, "LANGUAGE": None, "LD_LIBRARY_PATH": "/nonexistent",
              "ZODA_SIM_CARDS": None})
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("not found\nzoda_ttl24: no card library libqlib32.so found by the loader's search")


def test_a_library_call_lets_other_threads_run_and_a_close_waits_for_it():
    # The stand-in's read blocks until the other thread lets it go (it gives up after 10 s
    # and reads 0): that thread can only do so if the read left the GIL.
    result = run_python("""
        import ctypes
        import sys
        import threading
        import zoda_ttl24 as z
        sys.setswitchinterval(30.0)
        fake = ctypes.CDLL("libqlib32.so")
        c = z.Controller("library")
        c.USBportactive = True

        def other_thread():
            fake.qlib_blocking_wait_reading()
            c.close()
            print("closed during the read:", c.closed, "cards closed:", fake.qlib_blocking_closes(), flush=True)
            fake.qlib_blocking_release()

        thread = threading.Thread(target=other_thread)
        thread.start()
        word = c.USBportRead()
        thread.join()
        print("read:", word, "closed:", c.closed, "cards closed:", fake.qlib_blocking_closes())
    """, env={"LD_LIBRARY_PATH": BLOCKING})
    assert result.returncode == 0, result.stderr
    assert result.stdout == ("closed during the read: True cards closed: 0\n"
                             "read: 1 closed: True cards closed: 1\n")


# A bench script whose open call never returns: it says when it starts waiting, and on its way
# out what became of the controller and of the library.
HUNG_OPEN_SCRIPT = """
import ctypes
import logging
import zoda_ttl24 as z
logging.basicConfig(format="%(levelname)s %(name)s: %(message)s")
ctypes.CDLL("libqlib32.so").qlib_blocking_hang_opens()
c = z.Controller("library")
c.USBportconnect = z.TQUSBConnect.user
try:
    c.USBportactive = True
except KeyboardInterrupt:
    print("KeyboardInterrupt, closed:", c.closed, flush=True)
for use in (c.USBportRead, lambda: z.Controller("library")):
    try:
        use()
    except z.ZodaError as error:
        print(type(error).__name__, error, flush=True)
"""


def wait_for_line(stream, text):
    """The lines of `stream` up to the first one that holds `text`."""
    lines = []
    while not lines or text not in lines[-1]:
        line = stream.readline()
        assert line, f"ended before {text!r}: {lines}"
        lines.append(line)
    return lines


def test_two_ctrl_c_give_up_on_a_library_call_that_never_returns():
    env = dict(os.environ, LD_LIBRARY_PATH=BLOCKING)
    child = subprocess.Popen([sys.executable, "-c", HUNG_OPEN_SCRIPT], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        warned = wait_for_line(child.stderr, "has not returned")
        child.send_signal(signal.SIGINT)
        asked = wait_for_line(child.stderr, "waiting for it to return")
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
    finally:
        child.kill()
        child.wait()
    assert warned[-1] == "WARNING zoda_ttl24: the card library has not returned from the driver call QAPIExtOpenCard(92, 0) for 2 s; " \
                         "Ctrl+C twice gives up on it\n"
    assert asked[-1].startswith("WARNING zoda_ttl24: interrupted while the card library runs the driver call QAPIExtOpenCard(92, 0)")
    assert "gave up on the driver call QAPIExtOpenCard(92, 0)" in err
    assert out.splitlines() == [
        "KeyboardInterrupt, closed: True",
        "ControllerClosedError this Controller is closed: the card library has not returned from the driver call QAPIExtOpenCard(92, 0)",
        "DriverError the card library has not returned from the driver call QAPIExtOpenCard(92, 0), which Ctrl+C gave up on; it is "
        "not called again in this process (a new process can use it)",
    ]
    assert child.returncode == 0, err


def test_one_ctrl_c_during_a_library_call_waits_for_it_and_raises_when_it_returns():
    result = run_python("""
        import _thread
        import ctypes
        import threading
        import zoda_ttl24 as z
        fake = ctypes.CDLL("libqlib32.so")
        c = z.Controller("library")
        c.USBportconnect = z.TQUSBConnect.user
        c.USBportactive = True

        def interrupt_then_release():
            fake.qlib_blocking_wait_reading()
            _thread.interrupt_main()
            threading.Event().wait(0.3)  # several of the waiting thread's checks
            print("closes before the read returned:", fake.qlib_blocking_closes(), flush=True)
            fake.qlib_blocking_release()

        thread = threading.Thread(target=interrupt_then_release)
        thread.start()
        try:
            c.USBportRead()
        except KeyboardInterrupt:
            print("KeyboardInterrupt, closed:", c.closed, "closes:", fake.qlib_blocking_closes())
        thread.join()
    """, env={"LD_LIBRARY_PATH": BLOCKING})
    assert result.returncode == 0, result.stderr
    assert result.stdout == "closes before the read returned: 0\nKeyboardInterrupt, closed: True closes: 1\n"
    assert "waiting for it to return (Ctrl+C again gives up on it)" in result.stderr
