"""What the window examples' drivers share: an Xvfb of their own (stopped
by its process id), the example started on it with its output read line by
line, xdotool input in window coordinates, and screen pixels. Every step has
a time-out."""
import ctypes, os, select, subprocess, sys, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
from xserver import LineReader, start_xvfb, stop_xvfb

LIMIT = 30


def fail(msg):
    print('FAIL: ' + msg)
    sys.exit(1)


class Session:
    def __init__(self):
        try:
            self.xvfb, self.env = start_xvfb('1024x768x24', LIMIT)
        except RuntimeError as e:
            fail(str(e))
        self.apps = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self, argv, cwd=None, env=None):
        app = App(argv, dict(self.env, **(env or {})), cwd)
        self.apps.append(app)
        return app

    def stop(self):
        for app in self.apps:
            app.kill()
        stop_xvfb(self.xvfb)

    def run(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=LIMIT)

    def xdo(self, *args):
        r = self.run('xdotool', *[str(a) for a in args])
        if r.returncode:
            fail('xdotool %s: %s' % (' '.join(map(str, args)), r.stderr))
        return r.stdout

    def window(self, title):
        """The id of the visible window of that exact title, waiting for it."""
        deadline = time.time() + LIMIT
        while time.time() < deadline:
            found = self.run('xdotool', 'search', '--onlyvisible', '--name', '^%s$' % title).stdout.split()
            if found:
                return found[0]
            time.sleep(0.1)
        names = [self.run('xdotool', 'getwindowname', w).stdout.strip()
                 for w in self.run('xdotool', 'search', '--name', '.').stdout.split()]
        report = []
        for app in self.apps:
            if app.proc.stderr.closed:
                continue
            running = app.proc.poll() is None
            app.kill()
            report.append('%s (%s): %s' % (' '.join(app.proc.args[2:]), 'was running' if running else
                                           'status %d' % app.proc.returncode, app.proc.stderr.read()[-1500:]))
        fail('no window titled %r; windows: %r; programs: %s' % (title, names, '; '.join(report)))

    def gone(self, title, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if not self.run('xdotool', 'search', '--onlyvisible', '--name', '^%s$' % title).stdout.split():
                return
            time.sleep(0.1)
        fail('the window %r is still open' % title)

    def origin(self, wid):
        """The screen position of a window's client area."""
        for line in self.xdo('getwindowgeometry', wid).splitlines():
            line = line.strip()
            if line.startswith('Position:'):
                x, y = line.split()[1].split(',')
                return int(x), int(y)
        fail('no geometry for window %s' % wid)

    def focus(self, wid):
        """Gives a window the keyboard, as a window manager would on a click;
        waits until it has it (a newer window may still be taking it)."""
        deadline = time.time() + LIMIT
        while time.time() < deadline:
            self.run('xdotool', 'windowfocus', '--sync', wid)
            time.sleep(0.3)
            if self.run('xdotool', 'getwindowfocus', '-f').stdout.strip() == str(wid):
                return
        fail('window %s does not take the keyboard' % wid)

    def click(self, wid, x, y, pause=0.25):
        """A left click at window coordinates."""
        self.xdo('mousemove', '--window', wid, x, y, 'click', '1')
        time.sleep(pause)

    def type(self, text):
        self.xdo('type', '--delay', '25', text)
        time.sleep(0.2)

    def key(self, *names):
        self.xdo('key', '--delay', '40', *names)
        time.sleep(0.2)

    def close(self, wid):
        """What a window manager sends when the user closes a window."""
        lib = ctypes.CDLL('libX11.so.6')
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        lib.XFlush.argtypes = [ctypes.c_void_p]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        d = lib.XOpenDisplay(self.env['DISPLAY'].encode())
        if not d:
            fail('cannot open the display')
        ev = (ctypes.c_long * 24)()
        ev[0] = 33  # ClientMessage; then serial, send_event, display, window
        ev[4] = int(wid)
        ev[5] = lib.XInternAtom(d, b'WM_PROTOCOLS', 0)
        ev[6] = 32  # format
        ev[7] = lib.XInternAtom(d, b'WM_DELETE_WINDOW', 0)
        lib.XSendEvent(d, int(wid), 0, 0, ctypes.byref(ev))
        lib.XFlush(d)
        lib.XCloseDisplay(d)

    def screenshot(self):
        """The whole screen as (width, height, rgb bytes)."""
        shot = subprocess.run(['import', '-window', 'root', '-depth', '8', 'ppm:-'], env=self.env,
                              capture_output=True, timeout=LIMIT)
        if shot.returncode:
            fail('import failed: ' + shot.stderr.decode('latin-1'))
        return read_ppm(shot.stdout)

    def pixels(self, points):
        w, h, data = self.screenshot()
        return [tuple(data[(y * w + x) * 3:(y * w + x) * 3 + 3]) for x, y in points]

    def wait_pixels(self, points, want, what, timeout=10):
        deadline = time.time() + timeout
        got = None
        while time.time() < deadline:
            got = self.pixels(points)
            if got == want:
                return
            time.sleep(0.1)
        fail('%s: pixels %r, want %r' % (what, got, want))


def read_ppm(data):
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1
    return int(fields[1]), int(fields[2]), data[pos:]


def image_file(path):
    """An image file (PNG...) as (width, height, rgb bytes), through imagemagick."""
    r = subprocess.run(['convert', path, '-depth', '8', 'ppm:-'], capture_output=True, timeout=LIMIT)
    if r.returncode:
        fail('convert %s: %s' % (path, r.stderr.decode('latin-1')))
    return read_ppm(r.stdout)


class App(LineReader):
    """An interpreter process whose standard output is read line by line."""

    def __init__(self, argv, env, cwd):
        super().__init__(subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE))

    def expect(self, want, timeout=LIMIT):
        """Waits for a line that starts with want; returns it."""
        line = self.read_until(lambda line: line.startswith(want), timeout)
        if line is None:
            err = self.stderr()
            self.kill()
            fail('expected a line %r; output so far:\n%s\n%s' % (want, '\n'.join(self.lines), err))
        return line

    def finish(self, timeout=LIMIT):
        """Waits for the end; returns the status and the error output."""
        try:
            out, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            fail('the program did not end; output:\n' + '\n'.join(self.lines))
        self.lines += (self.buf + out).decode('latin-1').splitlines()
        self.buf = b''
        return self.proc.returncode, err.decode('latin-1')

    def stderr(self):
        if self.proc.poll() is None:
            return ''
        return self.proc.stderr.read().decode('latin-1')[-2000:]
