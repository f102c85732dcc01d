"""The module as installed programs meet it: no Qt, no display, stubs and help that match."""

import ast
import enum
import os
import pathlib
import shutil
import subprocess

import pytest

import zoda_ttl24 as z
from conftest import run_python

STUBS = pathlib.Path(z.__file__).with_name("zoda_ttl24.pyi")


def test_module_needs_no_qt_library():
    readelf = shutil.which("readelf")
    if readelf is None:
        pytest.skip("readelf (binutils) is not installed")
    dynamic = subprocess.run([readelf, "-d", z.__file__], capture_output=True, text=True, check=True).stdout
    needed = [line for line in dynamic.splitlines() if "(NEEDED)" in line]
    assert needed and not [line for line in needed if "Qt" in line]


def test_module_imports_and_works_without_a_display_and_loads_no_qt():
    result = run_python("""
        import zoda_ttl24 as z
        with z.Controller("sim") as c:
            c.USBportactive = True
            c.USBportTest = True
        print(any("Qt" in line for line in open("/proc/self/maps")))
    """, env={"DISPLAY": None, "WAYLAND_DISPLAY": None, "QT_QPA_PLATFORM": None})
    assert (result.returncode, result.stdout) == (0, "False\n"), result.stderr


@pytest.mark.parametrize("enum_class, members", [
    pytest.param(z.TQUSBConnect, {"auto": 0, "user": 1}, id="TQUSBConnect"),
    pytest.param(z.TQUSBcommand, {"input": 0, "output": 1}, id="TQUSBcommand"),
    pytest.param(z.TQUSBLanguage, {"English": 0, "German": 1}, id="TQUSBLanguage"),
])
def test_enumerations_are_int_enums_with_their_names(enum_class, members):
    assert issubclass(enum_class, enum.IntEnum)
    assert {m.name: m.value for m in enum_class} == members
    assert enum_class.__module__ == "zoda_ttl24"


def test_import_leaves_the_enum_module_for_the_first_use_of_an_enumeration():
    # The standard enum module costs more to import than the rest of the module together.
    result = run_python("""
        import sys
        import zoda_ttl24 as z
        print("enum" in sys.modules, "TQUSBcommand" in dir(z))
        import pickle
        member = z.TQUSBcommand.output
        print("enum" in sys.modules, pickle.loads(pickle.dumps(member)) is member, z.TQUSBcommand is type(member))
        try:
            z.TQUSBnothing
        except AttributeError as error:
            print(error)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "False True\nTrue True True\nmodule 'zoda_ttl24' has no attribute 'TQUSBnothing'\n"


def test_a_property_makes_its_enumeration_when_read_first():
    result = run_python("""
        import zoda_ttl24 as z
        with z.Controller("sim") as c:
            direction = c.USBPortCMD
        print(repr(direction), type(direction) is z.TQUSBcommand)
    """)
    assert (result.returncode, result.stdout) == (0, "<TQUSBcommand.input: 0> True\n"), result.stderr


def public_names(node):
    names = set()
    for item in node.body:
        if isinstance(item, (ast.ClassDef, ast.FunctionDef)):
            names.add(item.name)
        elif isinstance(item, ast.AnnAssign):
            names.add(item.target.id)
        elif isinstance(item, ast.Assign):
            names.update(target.id for target in item.targets)
    return {name for name in names if not name.startswith("_") or name in ("__enter__", "__exit__")}


def stub_classes():
    tree = ast.parse(STUBS.read_text())
    return tree, {item.name: item for item in tree.body if isinstance(item, ast.ClassDef)}


def test_stubs_name_exactly_what_the_module_offers():
    tree, classes = stub_classes()
    assert public_names(tree) - {"__version__"} == {n for n in dir(z) if not n.startswith("_")}
    for name, stub in classes.items():
        module_class = getattr(z, name)
        if issubclass(module_class, BaseException):
            continue
        offered = {n for n in vars(module_class) if not n.startswith("_")}
        offered |= {n for n in ("__enter__", "__exit__") if n in vars(module_class)}
        assert public_names(stub) == offered, name


@pytest.mark.parametrize("owner", [z.Controller, z.Simulation, z.TQUSBCard, z.SimulatedCard, z.LineTestResult,
                                   z.LineFailure])
def test_every_public_member_explains_itself(owner):
    undocumented = [name for name, member in vars(owner).items()
                    if not name.startswith("_") and not (getattr(member, "__doc__", None) or "").strip()]
    assert undocumented == []
    assert "USBportRead" not in owner.__dict__ or "32-bit input word" in z.Controller.USBportRead.__doc__


@pytest.mark.parametrize("code, env", [
    pytest.param("z.Controller()", {"ZODA_SIM_CARDS": "3", "ZODA_TRACE": "1"}, id="environment-for-the-default-driver"),
    pytest.param("z.Controller('sim', trace=True)", {}, id="sim-with-trace"),
    pytest.param("z.Controller(z.Simulation('3', trace=True))", {}, id="simulation-with-trace"),
])
def test_trace_shows_every_driver_call_on_stderr(code, env):
    result = run_python(f"""
        import zoda_ttl24 as z
        with {code} as c:
            c.USBportconnect = z.TQUSBConnect.user
            c.USBportAddr = 3
            c.USBportactive = True
            c.USBportRead()
    """, env=env)
    assert result.returncode == 0, result.stderr
    calls = [line.split("] ", 1)[1].split(" = ")[0] for line in result.stderr.splitlines() if line.startswith("[")]
    # The module asks the simulated cards whether a handle is lost; that is no call of the library.
    calls = [call for call in calls if call.startswith("QAPIExt")]
    handle = calls[1].split("(")[1].split(",")[0]
    assert calls == ["QAPIExtOpenCard(92, 2)", f"QAPIExtSpecial({handle}, 154, 0, 0)", f"QAPIExtReadDI32({handle}, 0, 0)",
                     f"QAPIExtCloseCard({handle})"]


def test_a_bad_simulated_cards_setting_is_refused_instead_of_serving_all_eight():
    result = run_python("""
        import zoda_ttl24 as z
        try:
            z.Controller()
        except ValueError as error:
            print(error)
    """, env={"ZODA_SIM_CARDS": "bogus"})
    assert result.returncode == 0, result.stderr
    assert result.stdout == "zoda_ttl24: ZODA_SIM_CARDS='bogus' is not understood; expected card numbers 1 to 8 such " \
                            "as \"2,6\", or \"all\" or \"none\" (unset it for the card library)\n"
