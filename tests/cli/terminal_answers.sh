# A terminal that answers velhist's questions late, as over a slow link: the
# device attributes come 0.6 s after they were asked for, when the picture is
# already up and waiting for its key. The answer is not that key:
# - a late plain answer: the picture stays and still follows two resizes,
#   then a key ends the run with exit code 0;
# - a late answer that offers sixel graphics (or kitty graphics): the picture
#   is drawn again in sixels (as a kitty image), and a key ends it;
# - a real key, or a lone Escape, still ends the run at once.
# Through a pseudo-terminal of the test's own. Exit 77 without python3.
source "$(dirname "$0")/lib.bash"
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
cd "$WORK" || exit 1
python3 - "$VELHIST" "$SOURCE_DIR/samples/small.vel" <<'PYTHON'
import fcntl, os, pty, select, signal, struct, sys, termios, time

velhist, fixture = sys.argv[1], sys.argv[2]
PATIENCE = 20.0  # seconds for each thing to happen


def resize(fd, rows, columns):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


class Run:
    def __init__(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "NO_COLOR", "COLORTERM")}
        env.update(TERM="xterm-256color", LANG="C.UTF-8")
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(velhist, [velhist, "--display=terminal"], env)
        resize(self.fd, 25, 80)
        self.out = b""
        self.seen = 0  # output already matched

    def read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return True
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            return False  # the program has ended and the terminal is gone
        if not data:
            return False
        self.out += data
        return True

    def expect(self, what, text):
        """Waits for text in the output after what was matched before."""
        deadline = time.monotonic() + PATIENCE
        while True:
            at = self.out.find(text, self.seen)
            if at >= 0:
                self.seen = at + len(text)
                return
            left = deadline - time.monotonic()
            if left <= 0 or not self.read(left):
                self.fail(f"{what}: no {text!r}")

    def send(self, data):
        os.write(self.fd, data)

    def finish(self, what):
        """The run must end, with exit code 0."""
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                if os.waitstatus_to_exitcode(status) != 0:
                    self.fail(f"{what}: exit code {os.waitstatus_to_exitcode(status)}")
                return
            self.read(0.1)
        self.fail(f"{what}: the run did not end")

    def alive(self, what):
        pid, status = os.waitpid(self.pid, os.WNOHANG)
        if pid:
            self.pid = None
            self.fail(f"{what}: the run ended (exit code {os.waitstatus_to_exitcode(status)})")

    def fail(self, message):
        if self.pid:
            os.kill(self.pid, signal.SIGKILL)
        sys.stderr.write(f"FAIL: {message}\nlast output: {self.out[-400:]!r}\n")
        sys.exit(1)

    def to_key_wait(self):
        self.expect("the prompt", b"Please input a file name:")
        self.send(fixture.encode() + b"\r")
        # the picture comes up only after the question, on the alternate screen
        self.expect("the question", b"\x1b[c")


# A late plain answer: the picture stays up through two resizes.
LEAVE = b"\x1b[?1049l"  # off the alternate screen
run = Run()
run.to_key_wait()
run.expect("the picture", b"Velocity")
time.sleep(0.6)  # the slow link: the answer comes after velhist stopped waiting for it
run.send(b"\x1b[?62;22c")
answered = len(run.out)
for rows, columns in ((40, 120), (30, 100)):
    resize(run.fd, rows, columns)
    run.expect(f"a redraw at {columns}x{rows}", b"Velocity")
    if LEAVE in run.out[answered:]:
        run.fail(f"the late answer ended the picture")
    run.alive(f"after a late answer and a resize to {columns}x{rows}")
run.send(b"x")
run.finish("a key after a late answer")

# A late answer that offers sixel graphics: the picture comes in sixels.
run = Run()
run.to_key_wait()
time.sleep(0.6)
run.send(b"\x1b[?62;4;22c")
run.expect("sixels after a late answer", b"\x1bPq")
run.alive("after a late sixel answer")
run.send(b"q")
run.finish("a key after sixels")

# Late kitty graphics: its reply, then the attributes, bring a kitty image.
run = Run()
run.to_key_wait()
time.sleep(0.6)
run.send(b"\x1b_Gi=31;OK\x1b\\\x1b[?62;22c")
run.expect("a kitty image after a late answer", b"\x1b_Ga=T,f=24,s=640,v=480")
run.alive("after a late kitty answer")
run.send(b"q")
run.finish("a key after a kitty image")

# Keys after the answers end the run.
for key, name in ((b"y", "a letter"), (b"\x1b", "a lone Escape"), (b"\x1b[A", "an arrow key")):
    run = Run()
    run.to_key_wait()
    run.send(b"\x1b[?62;22c")
    run.expect("the picture", b"Velocity")
    run.send(key)
    run.finish(name)
PYTHON
