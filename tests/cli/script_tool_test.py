"""`vantrel run` as a whole process: scripts that cannot be read whole run nothing, cards that are
not ready fail, and the reports are read by the tools a CI uses: prove for TAP, xmllint and
xmlschema against the JUnit schema, junitparser for the JUnit file; the prompt on a terminal."""

import json
import os
import pty
import select
import shlex
import signal
import subprocess
import time

import pytest

VANTREL = os.environ["VANTREL"]
JUNIT_XSD = os.environ["JUNIT_XSD"]
OPEN_CALL = "QAPIExtOpenCard"


# A program built with AddressSanitizer maps terabytes of shadow memory: no address space limit
# can be set for it, so those runs go without one.
SANITIZED = os.environ.get("ZODA_SANITIZED") == "1"


def run(args, stdin=b"", shell=None, env=None, timeout=30):
    """Runs vantrel (or a shell line where "$0" is vantrel) and returns (status, out, err)."""
    if shell and SANITIZED:
        shell = shell.replace("ulimit -v 400000; ", "")
    environment = dict(os.environ, LC_ALL="C")
    environment.pop("ZODA_SIM_CARDS", None)
    environment.pop("ZODA_TRACE", None)
    environment.update(env or {})
    command = ["/bin/sh", "-c", shell, VANTREL] if shell else [VANTREL, *args]
    done = subprocess.run(command, input=stdin, capture_output=True, timeout=timeout, env=environment)
    return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace")


def tool_lines(err):
    return [line for line in err.splitlines()
            if line.startswith("vantrel: ") and "simulated cards" not in line and "Run 'vantrel --help'" not in line]


# Scripts that cannot be read whole: a usage error with the system's reason, and no driver call.
UNREADABLE = [
    ("folder", ["{tmp}"], None, r"cannot read the script {tmp}: Is a directory"),
    ("missing", ["{tmp}/none.vt"], None, r"cannot read the script {tmp}/none.vt: No such file or directory"),
    ("read_error", ["/proc/self/mem"], None, r"cannot read the script /proc/self/mem: Input/output error"),
    ("closed_stdin", None, 'exec "$0" --sim --trace run - <&-', r"cannot read the script stdin: Bad file descriptor"),
    ("closed_stdin_no_file", None, 'exec "$0" --sim --trace run <&-', r"cannot read the script stdin: Bad file descriptor"),
    # Without a line limit the old reader held the line in memory and died of bad_alloc.
    ("endless_line_in_little_memory", None,
     'ulimit -v 400000; head -c 700000000 /dev/zero | tr "\\0" x | "$0" --sim --trace run -',
     r"stdin:1: the line is longer than 65536 bytes"),
    ("endless_script_in_little_memory", None, 'ulimit -v 400000; yes open | "$0" --sim --trace run -',
     r"the script from stdin goes on past 64 MiB, the most kept of a script that cannot be read again; "
     r"give a longer script as a file"),
    ("bad_line_at_the_end", None, '(yes "open" | head -n 100000; echo frob) | "$0" --sim --trace run -',
     r"stdin:100001: unknown action \"frob\" .*"),
]


@pytest.mark.parametrize("name,args,shell,message", UNREADABLE, ids=[case[0] for case in UNREADABLE])
def test_a_script_that_cannot_be_read_whole_runs_nothing(tmp_path, name, args, shell, message):
    import re

    tmp = str(tmp_path)
    arguments = ["--sim", "--trace", "run", *(a.format(tmp=tmp) for a in args)] if args else None
    status, out, err = run(arguments, shell=shell, timeout=60)
    assert status == 2, err
    assert out == b""
    lines = tool_lines(err)
    assert lines and re.fullmatch("vantrel: " + message.format(tmp=re.escape(tmp)), lines[0]), err
    assert OPEN_CALL not in err, "nothing of the script ran"


# Scripts that run, with what they print and say.
SCRIPTS = [
    ("card_never_opened", ["--sim", "run"], b"card 3\nread\nexpect 0\n", 1, b"", ["vantrel: stdin:2: card 3 is not open"]),
    ("byte_order_mark", ["--sim", "run"], b"\xef\xbb\xbfopen\r\ndirection output\r\nwrite 5\r\nread\r\n", 0,
     b"0x000005\n", []),
    ("control_bytes_escaped", ["--sim", "run"], b"open\nwrite \x1b]0;owned\x07\n", 2, b"",
     ["vantrel: stdin:2: write \"\\x1B]0;owned\\x07\": not a word (a word is 0x and hex digits (0x00AA55), "
      "0b and binary digits (0b1010), or decimal digits (43605), at most 32 bits; hex needs its 0x)"]),
    ("unexpected_words_in_order", ["--sim", "run"], b"open a b c\n", 2, b"", ["vantrel: stdin:1: open: unexpected \"a\" \"b\" \"c\""]),
    ("linetest_names_the_faulty_lines", ["--sim=2;2:5=0,2:7=1,2:3-4", "run"], b"card 2\nopen\nlinetest\nread\n", 1, b"",
     ["vantrel: stdin:3: linetest failed: line 3 tied to line 4, line 4 tied to line 3, line 5 stuck at 0, "
      "line 7 stuck at 1"]),
    ("bench", ["--sim", "run", "--keep-going"],
     b"open\ndirection output\nset 0=1 5=1\nget 5\nexpect 1\nwait 0x21 within 100\nexpect 0x20 mask 0x20\n"
     b"expect 0 mask 1\nread\n", 1, b"1\n0x000021\n", ["vantrel: stdin:8: expect 0x000000 mask 0x000001 failed: read 0x000021"]),
]


@pytest.mark.parametrize("name,args,stdin,status,out,errors", SCRIPTS, ids=[case[0] for case in SCRIPTS])
def test_scripts(name, args, stdin, status, out, errors):
    got_status, got_out, err = run(args, stdin)
    assert (got_status, got_out, tool_lines(err)) == (status, out, errors), err
    assert "\x1b" not in err and "\x07" not in err


def test_file_names_in_messages_are_escaped(tmp_path):
    name = os.fsencode(str(tmp_path)) + b"/\x1b[2Jbad.vt"
    status, _, err = run([b"--sim", b"run", name])
    assert status == 2
    assert f"vantrel: cannot read the script {tmp_path}/\\x1B[2Jbad.vt: No such file or directory" in err
    assert "\x1b" not in err


def test_a_hash_in_the_script_name_is_no_tap_directive(tmp_path):
    script = write_script(tmp_path, "a # TODO b.vt", "open\nexpect 1\n")
    done = subprocess.run(["prove", "--exec", f"{shlex.quote(VANTREL)} --sim run --report tap", script],
                          capture_output=True, text=True, timeout=60, env=dict(os.environ, LC_ALL="C"))
    # An unescaped "# TODO" would make the failure a to-do: "Tests: 1 Failed: 0".
    assert "Tests: 1 Failed: 1)" in done.stdout, done.stdout


def test_a_piped_script_is_kept_in_an_unlinked_temporary_file(tmp_path):
    spool = tmp_path / "spool"
    spool.mkdir()
    status, out, err = run(["--sim", "run"], b"open\ndirection output\nwrite 9\nread\n", env={"TMPDIR": str(spool)})
    assert (status, out) == (0, b"0x000009\n"), err
    assert list(spool.iterdir()) == []
    # Without a place for the copy a piped script is refused, saying why ...
    status, out, err = run(["--sim", "--trace", "run"], b"open\n", env={"TMPDIR": str(tmp_path / "none")})
    assert status == 2 and OPEN_CALL not in err
    assert "vantrel: cannot keep the script from stdin in a temporary file (TMPDIR): No such file or directory" in err
    # ... and so is a file, which runs from its copy too, given as standard input or by name.
    script = tmp_path / "s.vt"
    script.write_bytes(b"open\nread\n")
    for shell in (f'exec "$0" --sim --trace run < {shlex.quote(str(script))}',
                  f'exec "$0" --sim --trace run {shlex.quote(str(script))}'):
        status, out, err = run(None, shell=shell, env={"TMPDIR": str(tmp_path / "none")})
        assert status == 2 and OPEN_CALL not in err, err
        assert "in a temporary file (TMPDIR): No such file or directory" in err
        status, out, err = run(None, shell=shell, env={"TMPDIR": str(spool)})
        assert (status, out) == (0, b"0x000000\n"), err
        assert list(spool.iterdir()) == []


# A script changed on disk while it runs: the lines that run are the lines that were checked. The
# wait is the second line and the rest lies beyond the first read of the run (128 KiB), so a run
# that read the file again would find the new bytes there.
CHECKED = b"open\nwait 0x000001 within 2000\n" + b"# the rest of the checked script\n" * 6000 + b"expect 0x000001\n"
CHANGES = [
    # Cut inside the last expect: read again, "expect 0x00000" would pass and the script exit 0.
    ("truncated", lambda path: os.truncate(path, len(CHECKED) - 3)),
    # Overwritten with lines that were never checked, one of them a line the check would refuse.
    ("overwritten", lambda path: path.write_bytes(
        CHECKED[:len(CHECKED) - 40] + b"\nwrite 0x00FFFF\nfrob\nexpect 0\n")),
    ("replaced", lambda path: (path.unlink(), path.write_bytes(b"open\nwrite 0x00FFFF\n"))),
]


@pytest.mark.parametrize("name,change", CHANGES, ids=[case[0] for case in CHANGES])
def test_a_script_changed_during_a_wait_runs_the_checked_lines(tmp_path, name, change):
    path = tmp_path / "changing.vt"
    path.write_bytes(CHECKED)
    environment = dict(os.environ, LC_ALL="C")
    environment.pop("ZODA_SIM_CARDS", None)
    process = subprocess.Popen([VANTREL, "--sim", "--trace", "run", "--keep-going", "--report", "tap", str(path)],
                               stderr=subprocess.PIPE, stdout=subprocess.PIPE, env=environment)
    try:
        seen = b""
        deadline = time.monotonic() + 20
        while b"QAPIExtReadDI32" not in seen and time.monotonic() < deadline:
            seen += os.read(process.stderr.fileno(), 4096)
        change(path)
        out, rest = process.communicate(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
    err = (seen + rest).decode()
    assert process.returncode == 1, err
    results = [line for line in out.decode().splitlines() if line.startswith(("ok", "not ok", "1.."))]
    assert results == ["1..2",
                                         f"not ok 1 - {path}:2 wait 0x000001 within 2000",
                                         f"not ok 2 - {path}:6003 expect 0x000001"], (out, err)
    assert "QAPIExtWriteDO32" not in err and "frob" not in err


def test_a_script_from_a_named_pipe_is_kept_and_runs(tmp_path):
    fifo = tmp_path / "script.fifo"
    os.mkfifo(fifo)
    writer = subprocess.Popen(["/bin/sh", "-c", f"printf 'open\\ndirection output\\nwrite 6\\nread\\n' > {shlex.quote(str(fifo))}"])
    try:
        status, out, err = run(["--sim", "run", str(fifo)])
    finally:
        writer.wait(timeout=10)
    assert (status, out) == (0, b"0x000006\n"), err


def write_script(tmp_path, name, text):
    path = tmp_path / name
    path.write_text(text)
    return str(path)


PASSING = "open\ndirection output\nwrite 0x00AA55\nexpect 0x00AA55\nwait 0x55 mask 0xFF within 50\nlinetest\n"
FAILING = "open\ndirection output\nwrite 0x00AA55\nexpect 0x00AA55\nexpect 0x00AA56\nlinetest\n"


@pytest.mark.parametrize("text,passes", [(PASSING, True), (FAILING, False), ("open\nfrob\n", False),
                                         ("card 4\nexpect 0\n", False)],
                         ids=["passing", "failing_expect", "bad_line", "card_not_ready"])
def test_prove_runs_a_script_through_tap(tmp_path, text, passes):
    script = write_script(tmp_path, "bench.vt", text)
    done = subprocess.run(["prove", "--exec", f"{shlex.quote(VANTREL)} --sim run --report tap", script],
                          capture_output=True, text=True, timeout=60, env=dict(os.environ, LC_ALL="C"))
    assert (done.returncode == 0) == passes, done.stdout + done.stderr
    assert ("Result: PASS" if passes else "Result: FAIL") in done.stdout


def validate_junit(path):
    xmllint = subprocess.run(["xmllint", "--noout", "--schema", JUNIT_XSD, path], capture_output=True, text=True,
                             timeout=30)
    assert xmllint.returncode == 0, xmllint.stderr
    import xmlschema

    xmlschema.XMLSchema(JUNIT_XSD).validate(path)


# (script, keep going, status, [(test case name, result type or None, message)], skipped)
JUNIT = [
    ("passing", PASSING, False, 0,
     [("line 4: expect 0x00AA55", None, None), ("line 5: wait 0x000055 mask 0x0000FF within 50", None, None),
      ("line 6: linetest", None, None)]),
    ("failing_keep_going", FAILING, True, 1,
     [("line 4: expect 0x00AA55", None, None),
      ("line 5: expect 0x00AA56", "Failure", "expect 0x00AA56 failed: read 0x00AA55"), ("line 6: linetest", None, None)]),
    ("failing_stops", FAILING, False, 1,
     [("line 4: expect 0x00AA55", None, None),
      ("line 5: expect 0x00AA56", "Failure", "expect 0x00AA56 failed: read 0x00AA55"),
      ("check 3 (not run)", "Skipped", "not run: the script stopped at {script}:5")]),
    ("expect_on_a_card_not_ready", "card 2\nexpect 0\n", False, 1,
     [("line 2: expect 0x000000", "Failure", "card 2 is not open")]),
    # A step that is no check but stops the script is an error case, so the report does not pass.
    ("read_on_a_card_not_ready", "card 2\nread\nexpect 0\n", False, 1,
     [("line 2: read", "Error", "card 2 is not open"),
      ("check 2 (not run)", "Skipped", "not run: the script stopped at {script}:2")]),
    ("escapes_markup", "open\nexpect 0x000001 # <&\"'>\n", False, 1,
     [("line 2: expect 0x000001", "Failure", "expect 0x000001 failed: read 0x000000")]),
]


@pytest.mark.parametrize("name,text,keep_going,status,cases", JUNIT, ids=[case[0] for case in JUNIT])
def test_junit_report_validates_and_reads_back(tmp_path, name, text, keep_going, status, cases):
    from junitparser import JUnitXml

    script = write_script(tmp_path, "bench.vt", text)
    report = str(tmp_path / "report.xml")
    args = ["--sim", "run", "--report", f"junit={report}", *(["--keep-going"] if keep_going else []), script]
    got_status, _, err = run(args)
    assert got_status == status, err
    validate_junit(report)
    suites = list(JUnitXml.fromfile(report))
    assert len(suites) == 1 and suites[0].name == script
    got = []
    for case in suites[0]:
        assert case.classname == "vantrel.bench_vt"
        assert case.time >= 0
        results = list(case.result)
        got.append((case.name, type(results[0]).__name__ if results else None, results[0].message if results else None))
    assert got == [(n, t, m.format(script=script) if m else m) for n, t, m in cases]
    assert suites[0].tests == len(cases)
    assert suites[0].failures == sum(1 for _, t, _ in cases if t == "Failure")
    assert suites[0].errors == sum(1 for _, t, _ in cases if t == "Error")


@pytest.mark.parametrize("text,name,message", [
    ("open\nfrob\n", "line 2: reading the script", 'unknown action "frob" (expected card, mode, language, open, close, '
     "direction, read, write, test, expect, sleep, linetest, set, get or wait)"),
    (None, "reading the script", "cannot read the script {tmp}: Is a directory"),
], ids=["bad_line", "folder"])
def test_a_script_that_cannot_be_read_is_an_error_in_the_reports(tmp_path, text, name, message):
    from junitparser import JUnitXml

    script = write_script(tmp_path, "bench.vt", text) if text else str(tmp_path)
    report = str(tmp_path / "report.xml")
    status, out, err = run(["--sim", "run", "--report", "tap", "--report", f"junit={report}", script])
    assert status == 2, err
    assert out.decode().splitlines() == ["TAP version 13", "Bail out! " + tool_lines(err)[0][len("vantrel: "):]]
    validate_junit(report)
    cases = list(list(JUnitXml.fromfile(report))[0])
    assert [(c.name, type(c.result[0]).__name__, c.result[0].message) for c in cases] == [
        (name, "Error", message.format(tmp=tmp_path))]


@pytest.mark.parametrize("args", [["--sim", "run"], ["--sim", "--json", "run"], ["--sim", "run", "--report", "tap"]],
                         ids=["plain", "json", "tap"])
def test_results_that_cannot_be_written_fail(args):
    status, _, err = run(None, shell='printf "open\\nread\\nread\\n" | exec "$0" ' + " ".join(args) + " >/dev/full")
    assert status == 1, err
    assert tool_lines(err).count("vantrel: write error: No space left on device") == 1, err


def test_a_junit_file_that_cannot_be_written_fails(tmp_path):
    script = write_script(tmp_path, "bench.vt", PASSING)
    status, _, err = run(["--sim", "run", "--report", "junit=/dev/full", script])
    assert status == 1
    assert tool_lines(err) == ["vantrel: write error: /dev/full: No space left on device"]


def test_junit_report_that_cannot_be_written_is_a_usage_error(tmp_path):
    status, _, err = run(["--sim", "--trace", "run", "--report", f"junit={tmp_path}/none/r.xml"], b"open\n")
    assert status == 2 and OPEN_CALL not in err
    assert f"vantrel: cannot write the report {tmp_path}/none/r.xml: No such file or directory" in err


def test_json_has_one_event_a_step():
    script = b"# bench\nopen\ndirection output\n\nwrite 3\nread\nexpect 3\nget 1\nexpect 1\n"
    status, out, err = run(["--sim", "--json", "run"], script)
    assert status == 0, err
    events = [json.loads(line) for line in out.decode().splitlines()]
    assert [e["event"] for e in events] == ["begin"] + ["step"] * 7 + ["end"]
    assert [e["line"] for e in events[1:-1]] == [2, 3, 5, 6, 7, 8, 9]
    assert events[4]["word"] == "0x000003" and events[6]["level"] == 1
    assert events[-1] == {"event": "end", "script": "stdin", "status": 0, "not_run": 0}


def test_report_choices_are_checked():
    status, _, err = run(["--sim", "run", "--report", "html"], b"open\n")
    assert status == 2 and 'vantrel: --report: "html" is not tap or junit=FILE' in err
    status, _, err = run(["--sim", "--json", "run", "--report", "tap"], b"open\n")
    assert status == 2 and "vantrel: --report tap and --json both write on standard output: choose one" in err


class Terminal:
    """vantrel run on a pseudo-terminal, as a user at a shell starts it."""

    def __init__(self, args):
        self.master, slave = pty.openpty()
        environment = dict(os.environ, TERM="xterm", LC_ALL="C")
        environment.pop("ZODA_SIM_CARDS", None)
        self.process = subprocess.Popen([VANTREL, *args], stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                                        env=environment, start_new_session=True)
        os.close(slave)
        self.seen = b""
        self.at = 0

    def expect(self, text, timeout=10):
        """Waits for `text` after what an earlier expect found."""
        deadline = time.monotonic() + timeout
        while text not in self.seen[self.at:]:
            left = deadline - time.monotonic()
            assert left > 0, f"no {text!r} in {self.seen!r}"
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    self.seen += os.read(self.master, 4096)
                except OSError:
                    break
        assert text in self.seen[self.at:], self.seen
        self.at += self.seen[self.at:].index(text) + len(text)

    def type(self, keys):
        os.write(self.master, keys)

    def finish(self, timeout=10):
        try:
            _, err = self.process.communicate(timeout=timeout)
        finally:
            if self.process.poll() is None:
                self.process.kill()
            os.close(self.master)
        return self.process.returncode, err.decode()


def test_prompt_runs_each_line_as_typed_and_holds_the_card():
    terminal = Terminal(["--sim", "--trace", "run"])
    terminal.expect(b"vantrel card 1> ")
    terminal.type(b"card 2\r")
    terminal.expect(b"vantrel card 2> ")
    terminal.type(b"open\r")
    terminal.expect(b"vantrel card 2> ")
    terminal.type(b"direction output\rwrite 0x15\r")
    # Line editing: two letters rubbed out and typed again.
    terminal.type(b"reda\x7f\x7fad\r")
    terminal.expect(b"0x000015")
    terminal.type(b"frob\r")
    terminal.type(b"set 1=1\r")
    # History: the third line back (past the mistyped one), again.
    terminal.type(b"\x1b[A\x1b[A\x1b[A\r")
    terminal.expect(b"0x000017")
    # Ctrl-D ends the prompt at the start of a line it reads: typed while the line before still
    # runs, the terminal in its cooked mode would keep it as a line end instead.
    terminal.expect(b"vantrel card 2> ")
    terminal.type(b"\x04")
    status, err = terminal.finish()
    assert status == 0, err
    assert "vantrel: stdin:6: unknown action \"frob\"" in err
    opens = [line for line in err.splitlines() if OPEN_CALL in line]
    closes = [line for line in err.splitlines() if "QAPIExtCloseCard" in line]
    assert len(opens) == 1 and "QAPIExtOpenCard(92, 1)" in opens[0], err
    assert len(closes) == 1, "the card stays open from line to line and is closed at the end"


def test_prompt_reports_a_failed_check_and_goes_on():
    terminal = Terminal(["--sim", "run"])
    terminal.expect(b"vantrel card 1> ")
    terminal.type(b"open\rexpect 1\rread\r")
    terminal.expect(b"0x000000")
    # Ctrl-D ends the prompt at the start of a line it reads: typed while the line before still
    # runs, the terminal in its cooked mode would keep it as a line end instead.
    terminal.expect(b"vantrel card 1> ")
    terminal.type(b"\x04")
    status, err = terminal.finish()
    assert status == 1
    assert "vantrel: stdin:2: expect 0x000001 failed: read 0x000000" in err


def test_ctrl_c_at_the_prompt_closes_the_card_and_ends():
    terminal = Terminal(["--sim", "--trace", "run"])
    terminal.expect(b"vantrel card 1> ")
    terminal.type(b"open\r")
    terminal.expect(b"vantrel card 1> ")
    terminal.process.send_signal(signal.SIGINT)
    status, err = terminal.finish()
    assert status == 130
    assert "QAPIExtCloseCard" in err


def test_a_signal_ends_a_wait_and_closes_the_card():
    environment = dict(os.environ, LC_ALL="C")
    environment.pop("ZODA_SIM_CARDS", None)
    process = subprocess.Popen([VANTREL, "--sim", "--trace", "run"], stdin=subprocess.PIPE, stderr=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, env=environment)
    process.stdin.write(b"open\nwait 0x000001 within 60000\nwrite 1\n")
    process.stdin.close()
    seen = b""
    deadline = time.monotonic() + 20
    while b"QAPIExtReadDI32" not in seen and time.monotonic() < deadline:
        seen += os.read(process.stderr.fileno(), 4096)
    process.send_signal(signal.SIGTERM)
    try:
        rest = process.stderr.read()
        status = process.wait(timeout=10)
    finally:
        if process.poll() is None:
            process.kill()
    err = (seen + rest).decode()
    assert status == 143, err
    assert "QAPIExtCloseCard" in err and "QAPIExtWriteDO32" not in err


def test_tap_at_the_prompt_has_its_plan_last():
    terminal = Terminal(["--sim", "run", "--report", "tap"])
    terminal.expect(b"TAP version 13")
    terminal.expect(b"vantrel card 1> ")
    terminal.type(b"open\rexpect 0\rexpect 1\r")
    terminal.expect(b"not ok 2 - stdin:3 expect 0x000001")
    # Ctrl-D ends the prompt at the start of a line it reads: typed while the line before still
    # runs, the terminal in its cooked mode would keep it as a line end instead.
    terminal.expect(b"vantrel card 1> ")
    terminal.type(b"\x04")
    terminal.expect(b"1..2")
    status, err = terminal.finish()
    assert status == 1, err
    assert b"ok 1 - stdin:2 expect 0x000000" in terminal.seen


def wait_until_it_catches(process, signal_number, seconds=20):
    """Waits until the process has its own handler for the signal (SigCgt in /proc), so that
    the signal finds the tool and not the default action of a program still starting."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        with open(f"/proc/{process.pid}/status") as status:
            caught = next(int(line.split()[1], 16) for line in status if line.startswith("SigCgt:"))
        if caught & (1 << (signal_number - 1)):
            return
        time.sleep(0.01)
    raise AssertionError(f"the process did not catch signal {signal_number} within {seconds} s")


def test_a_signal_while_the_script_is_read_ends_before_anything_runs():
    environment = dict(os.environ, LC_ALL="C")
    environment.pop("ZODA_SIM_CARDS", None)
    process = subprocess.Popen([VANTREL, "--sim", "--trace", "run"], stdin=subprocess.PIPE, stderr=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, env=environment)
    try:
        # The script is not whole yet: its writer has not closed the pipe.
        process.stdin.write(b"open\nwrite 1\n")
        process.stdin.flush()
        wait_until_it_catches(process, signal.SIGTERM)
        process.send_signal(signal.SIGTERM)
        status = process.wait(timeout=10)
        err = process.stderr.read().decode()
    finally:
        if process.poll() is None:
            process.kill()
        process.stdin.close()
    assert status == 143, err
    assert OPEN_CALL not in err
