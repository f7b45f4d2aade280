#!/usr/bin/env python3
"""Drives the installer's real window under a private X server.

Starts the window build with --elevated, waits for the page to load, checks
the window's size and that it cannot be resized, takes a screenshot of the
Welcome screen, clicks Get Started, sees the Configuration screen, then closes
the window with its close button (WM_DELETE_WINDOW, as a window manager sends
it) and expects a prompt exit with status 0 and no web view process left over.

With --demo-port it drives the demo build through a whole installation
instead: the Configuration form typed in, Next, the script's lines and the
completion line delivered to the page through the window's event channel,
the Done screen asked for by the page itself, and Close ending the process
with status 0 and no script process left over.

With UPDATE_SCREENSHOTS=1 the two screenshots are copied to --screenshots.
Exit status 77 means a tool the test needs is missing (CTest reports a skip).
"""
import argparse
import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

TITLE = "Tarnwick Labs Agent Installer"
WIDTH, HEIGHT = 700, 500
# Where things sit on the 700x500 Welcome screen, as x, y, width, height.
HEADING = (40, 22, 540, 40)
GET_STARTED = (533, 436, 127, 40)
# On the Configuration screen: the two text fields and Next; on Done: Close.
TOKEN_FIELD = (350, 202)
BACKEND_FIELD = (350, 320)
NEXT = (624, 456)
CLOSE = (624, 456)
TOKEN = "1.0.0," + "w" * 54
# Upper bound on any single wait; each normally ends within a second or two.
BOUND = 30.0
TOOLS = ("Xvfb", "xdotool", "xprop", "import", "identify", "compare")


class Failure(Exception):
    pass


class Lines:
    """The lines of one of the installer's output pipes, read on a thread of
    their own; wait_for blocks until one matches or the pipe closes."""

    def __init__(self, name, stream):
        self.name = name
        self.lines = []
        self.closed = False
        self.cond = threading.Condition()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in stream:
            with self.cond:
                self.lines.append(raw.decode(errors="replace").rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            self.closed = True
            self.cond.notify_all()

    def wait_for(self, pattern, what):
        regex = re.compile(pattern)
        deadline = time.monotonic() + BOUND
        with self.cond:
            while True:
                for line in self.lines:
                    if regex.search(line):
                        return line
                if self.closed:
                    raise Failure(f"{self.name} closed without {what}")
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise Failure(f"no {what} on {self.name} within {BOUND:.0f} s")
                self.cond.wait(remaining)

    def text(self):
        with self.cond:
            return "\n".join(self.lines)


def run(*command, env=None):
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=BOUND)
    if done.returncode != 0:
        raise Failure(f"{' '.join(command)} failed ({done.returncode}): {done.stderr.strip()}")
    return done.stdout


def poll(check, what):
    """Retries check() until it returns a true value; for what has no event
    to wait on, such as the page painting after its content was swapped in."""
    deadline = time.monotonic() + BOUND
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure(f"{what} did not happen within {BOUND:.0f} s")
        time.sleep(0.1)


def start_x_server():
    """Starts Xvfb on the first free display; returns (process, display)."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()  # Xvfb writes it once it accepts clients
    if not number.isdigit():
        server.kill()
        raise Failure("Xvfb did not report a display")
    return server, f":{number}"


def descendants(pid):
    """Pids of every process below pid (WebKit's web and network processes)."""
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as children:
                for child in children.read().split():
                    found.append(int(child))
                    found.extend(descendants(int(child)))
    except OSError:  # ended meanwhile
        pass
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def find_window(env):
    # xdotool exits 1 while no window matches.
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"],
                           env=env, capture_output=True, text=True, timeout=BOUND)
    windows = found.stdout.split()
    if len(windows) > 1:
        raise Failure(f"{len(windows)} windows titled {TITLE!r}, expected one")
    return windows[0] if windows else None


def measure(image, box, expression):
    x, y, w, h = box
    return float(run("identify", "-format", f"%[fx:{expression}]", f"{image}[{w}x{h}+{x}+{y}]"))


def welcome_drawn(image):
    """The heading and the button stand out from the page: not a blank
    window, nor the window's background colour before the page painted."""
    size = run("identify", "-format", "%w %h", image).split()
    if size != [str(WIDTH), str(HEIGHT)]:
        raise Failure(f"screenshot is {'x'.join(size)}, expected {WIDTH}x{HEIGHT}")
    colours = int(run("identify", "-format", "%k", image))
    return (colours > 50 and measure(image, HEADING, "standard_deviation") > 0.1
            and measure(image, GET_STARTED, "standard_deviation") > 0.05)


def pixels_differing(first, second):
    # compare exits 1 when the images differ; the count goes to stderr.
    done = subprocess.run(["compare", "-metric", "AE", "-fuzz", "10%", first, second, "null:"],
                          capture_output=True, text=True, timeout=BOUND)
    if done.returncode not in (0, 1):
        raise Failure(f"compare failed: {done.stderr.strip()}")
    return int(float(done.stderr.split()[0]))


@contextlib.contextmanager
def installer_running(program, env, work):
    """Starts the installer with --elevated; yields it and the readers of its
    two pipes. On a failure its output is printed; it never outlives the test."""
    installer = subprocess.Popen([program, "--elevated"], env=env, cwd=work,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = Lines("stdout", installer.stdout), Lines("stderr", installer.stderr)
    try:
        yield installer, out, err
    except Failure:
        print(f"--- installer stdout ---\n{out.text()}\n--- installer stderr ---\n{err.text()}", file=sys.stderr)
        raise
    finally:
        if installer.poll() is None:
            installer.kill()
            installer.wait()


def expect_exit_zero(installer, after):
    try:
        status = installer.wait(timeout=BOUND)
    except subprocess.TimeoutExpired:
        raise Failure(f"still running {BOUND:.0f} s after {after}")
    if status != 0:
        raise Failure(f"exit status {status} after {after}")


def drive(args, env, work):
    with installer_running(args.installer, env, work) as (installer, out, err):
        err.wait_for(r" INFO dom is ready fsm=welcome ", "page-loaded line")
        out.wait_for(r'"GET http://app/initial HTTP/1\.1" .* - 200 ', "request for the first screen")

        window = poll(lambda: find_window(env), "the window being mapped")
        geometry = run("xdotool", "getwindowgeometry", "--shell", window, env=env)
        if f"WIDTH={WIDTH}\n" not in geometry or f"HEIGHT={HEIGHT}\n" not in geometry:
            raise Failure(f"window geometry is not {WIDTH}x{HEIGHT}:\n{geometry}")
        hints = run("xprop", "-id", window, "WM_NORMAL_HINTS", env=env)
        for bound in ("minimum", "maximum"):
            if f"{bound} size: {WIDTH} by {HEIGHT}" not in hints:
                raise Failure(f"window is resizable: no {bound} size of {WIDTH}x{HEIGHT}:\n{hints}")

        welcome = os.path.join(work, "window-welcome.png")
        configuration = os.path.join(work, "window-configuration.png")
        get_started(window, env, out, welcome, configuration)

        web_processes = descendants(installer.pid)
        if not web_processes:
            raise Failure("the installer has no web view processes")
        run(args.close_window, window, env=env)
        expect_exit_zero(installer, "its window was closed")
        poll(lambda: not any(alive(pid) for pid in web_processes), "web view processes ending")

        if os.environ.get("UPDATE_SCREENSHOTS") == "1":
            os.makedirs(args.screenshots, exist_ok=True)
            for shot in (welcome, configuration):
                shutil.copy(shot, args.screenshots)
                print(f"updated {os.path.join(args.screenshots, os.path.basename(shot))}")


def shoot(window, env, path):
    run("import", "-silent", "-window", window, path, env=env)
    return path


def get_started(window, env, out, welcome, configuration):
    """From the drawn Welcome screen to the drawn Configuration screen,
    leaving a screenshot of each at the two paths."""
    poll(lambda: welcome_drawn(shoot(window, env, welcome)), "drawing the Welcome screen")
    x, y, w, h = GET_STARTED
    click(window, env, (x + w // 2, y + h // 2))
    out.wait_for(r'"POST http://app/fsm/go/next_configure HTTP/1\.1" .* - 200 ', "Get Started request")
    # Off the window, so that no button is shown hovered.
    run("xdotool", "mousemove", "0", "0", env=env)
    # A changed screen differs from the Welcome one in far more than the
    # pressed button's pixels.
    poll(lambda: pixels_differing(welcome, shoot(window, env, configuration)) > 5000,
         "drawing the Configuration screen")


def click(window, env, at):
    run("xdotool", "mousemove", "--window", window, str(at[0]), str(at[1]), "click", "1", env=env)


def type_text(text, env):
    # Typed at a human pace: faster, the web view drops keys under load.
    run("xdotool", "type", "--delay", "30", text, env=env)


def start_script_server(demo, port):
    """Serves demo/install.ps1 on 127.0.0.1:port, as scripts/demo.sh does."""
    server = subprocess.Popen([sys.executable, "-m", "http.server", "--bind", "127.0.0.1", str(port),
                               "--directory", demo], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    poll(lambda: subprocess.run([sys.executable, "-c", f"import socket; socket.create_connection(('127.0.0.1', {port}), 0.2)"],
                                capture_output=True).returncode == 0 or server.poll() is not None,
         "the script server listening")
    if server.poll() is not None:
        raise Failure(f"the script server could not listen on 127.0.0.1:{port}")
    return server


def drive_installation(args, env, work):
    env = dict(env, PATH=f"{os.path.join(args.demo, 'bin')}:{env['PATH']}", TARNWICK_DEMO_FAST="1")
    server = start_script_server(args.demo, args.demo_port)
    try:
        with installer_running(args.installer, env, work) as (installer, out, err):
            err.wait_for(r" INFO dom is ready fsm=welcome ", "page-loaded line")
            window = poll(lambda: find_window(env), "the window being mapped")
            screen = os.path.join(work, "window.png")
            get_started(window, env, out, os.path.join(work, "welcome.png"), screen)

            click(window, env, TOKEN_FIELD)
            type_text(TOKEN, env)
            click(window, env, BACKEND_FIELD)
            type_text("https://backend.example.com", env)
            click(window, env, NEXT)
            out.wait_for(r'"POST http://app/fsm/go/next_install HTTP/1\.1" .* - 200 ', "Next request")
            # Only the page asks for Done: once the completion line, sent through
            # the window's event channel after every output line, is in the log.
            out.wait_for(r'"POST http://app/fsm/go/next_done HTTP/1\.1" .* - 200 ', "next_done request from the page")
            scripts = [pid for pid in descendants(installer.pid) if "powershell" in command_line(pid)]
            if scripts:
                raise Failure(f"script processes still running after the installation: {scripts}")

            # Close is drawn where the Installation screen has nothing.
            x, y = CLOSE
            poll(lambda: measure(shoot(window, env, screen), (x - 20, y - 10, 40, 20), "standard_deviation") > 0.05,
                 "drawing the Done screen")
            click(window, env, CLOSE)
            out.wait_for(r'"POST http://app/fsm/go/finish HTTP/1\.1" .* - 200 ', "Close request")
            expect_exit_zero(installer, "Close")
            err.wait_for(r"Installing with form data", "the installation's start")
            for name, lines in (("stdout", out), ("stderr", err)):
                if TOKEN in lines.text():
                    raise Failure(f"the token is on {name}")
    finally:
        server.terminate()
        server.wait()


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            return cmdline.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--installer", required=True, help="the window build of the installer")
    parser.add_argument("--close-window", required=True, help="the close_window helper")
    parser.add_argument("--screenshots", help="where UPDATE_SCREENSHOTS=1 puts the screenshots")
    parser.add_argument("--demo", help="the demo folder (install.ps1, bin/powershell)")
    parser.add_argument("--demo-port", type=int, help="drive a whole installation of the demo build, "
                        "serving its script on this port")
    args = parser.parse_args()

    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        print(f"skipped: missing {', '.join(missing)} (scripts/setup.sh installs them)")
        return 77

    server, display = start_x_server()
    work = tempfile.mkdtemp(prefix="tarnwick-window-test-")
    env = dict(os.environ, DISPLAY=display, TMPDIR=work)
    env.pop("WAYLAND_DISPLAY", None)
    try:
        if args.demo_port:
            drive_installation(args, env, work)
        else:
            drive(args, env, work)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)
    print("window test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
