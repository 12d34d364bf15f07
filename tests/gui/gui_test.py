#!/usr/bin/env python3
"""Window tests on a real X server.

  gui_test.py EXE CASE

CASE is one of:
  window      window.tav: title and size (xdotool), face colours on a
              screenshot, button actions clicked with xdotool (one raising
              an error), unview/all ending do-events
  unview      unview.tav: three windows, show of a changed face, unview,
              unview/only, unview/all, checked window by window
  close       close.tav: the window manager's close request (WM_DELETE_WINDOW
              sent through Xlib), refused by the window's detect, refused
              by an error in it, then accepted
  events      events.tav: clicks hit-tested through nested faces (engage
              with down, up, over, away, offsets in face space), a click
              running an action, an error in a feel, typing into a field,
              named and control keys through the event functions, detect
              and key shortcuts, a face timer's pace
  resize      resize.tav: a window with the resize option takes its new
              size and sends a resize event to detect; one without does not
  soak        soak.tav: 10 000 clicks (20 000 events) sent through XTEST at
              full speed are all seen, each once
  reentry     reentry.tav: a feel that waits (events arrive inside it), one
              that opens a window, one that closes its own window
  ports       ports.tav: a window's face timer keeps running while `wait`
              watches a listening port
  dialogs     dialogs.tav: alerts closed by a key (the box grows with its
              text, face timers wait meanwhile), file requesters answered
              by a typed path, the pre-filled name, several files, Escape,
              a save dialog, a box opened from a feel;
              then dialogs_no_display.tav without a display
  paint       paint.tav: faces painted on screen checked at chosen pixels
              (colour and edge, text ink inside its face and none beside
              it, wrapped text in its box, an image, DRAW, a gradient,
              nested panes clipped, absurd faces painting what they can) and show of a nested face repainting its canvas
  styles      styles.tav: the layout styles used as a user would: button,
              toggle, check, radio, rotary, field, area, slider and scroller
              dragged, the scroller's arrows, text lists (one and several
              lines, scrolled by their scroller's arrow and the wheel, the
              selection moved by Up and Down), choice and
              drop-down pop-ups, a panel's drawn check box, radios and toggle;
              get-face of each; then request-text, request, inform, flash
              and alert answered in their windows
  editor      editor.tav: the editor on a file: typing saved, undo of the
              unsaved typing and of a save, find by Enter and by its button
              placing the caret (wrapping to the top); a text too long for
              the window to hand back refused by Save
  desktop     desktop.tav: the desktop listing a directory: a click picks,
              a double click runs a script (which writes a file), enters a
              directory and opens a text file in the editor
  emailer     emailer.tav: a mail written in the e-mailer (Enter in its
              fields going on to the next) and sent to an SMTP server on
              127.0.0.1 started by the driver, checked as received
  requesters  requesters.tav: request-list, request-color, request-date and
              request-dir answered in their windows; Escape cancelling
  paint_match paint_match.tav: a canvas of faces (stretched, fitted and
              cropped images, DRAW, pipeline effects, transparency, clipped
              panes) compared pixel by pixel with to image! of its face
              saved by the script; tiled and centred images, arrows, text
              shadow, a pane function, feel/redraw and visible? at chosen
              pixels; show of a moved nested face repainting its old and
              new place without running its sibling's redraw
  no_display  no_display.tav with DISPLAY unset, then with a display that
              cannot be opened

Each case starts its own Xvfb on a free display (-displayfd) and stops it
by process id; every step has a time-out, and the scripts end themselves
by a face timer or a bounded loop.
"""
import ctypes, os, select, shutil, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
from xserver import LineReader, start_xvfb, stop_xvfb

HERE = os.path.dirname(os.path.abspath(__file__))
LIMIT = 30


def fail(msg):
    print('FAIL: ' + msg)
    sys.exit(1)


class Xvfb:
    def __init__(self):
        try:
            self.proc, self._env = start_xvfb('800x600x24', LIMIT)
        except RuntimeError as e:
            fail(str(e))
        self.display = self._env['DISPLAY']

    def env(self):
        return dict(self._env)

    def stop(self):
        stop_xvfb(self.proc)


class Script(LineReader):
    """The interpreter running a script, read line by line with time-outs."""

    def __init__(self, exe, path, env, cwd):
        super().__init__(subprocess.Popen([exe, '-q', path], env=env, cwd=cwd, stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE))

    def expect(self, want, timeout=LIMIT):
        if self.read_until(lambda line: line == want, timeout) is None:
            self.kill()
            fail('expected %r; output so far:\n%s' % (want, '\n'.join(self.lines)))

    def finish(self):
        try:
            out, err = self.proc.communicate(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            self.kill()
            fail('the script did not end')
        rest = (self.buf + out).decode('latin-1').splitlines()
        self.lines += rest
        return self.proc.returncode, rest, err.decode('latin-1')


def run(cmd, env):
    return subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=LIMIT)


def windows(x, name, visible_only=True):
    cmd = ['xdotool', 'search'] + (['--onlyvisible'] if visible_only else []) + ['--name', name]
    return run(cmd, x.env()).stdout.split()


def geometry(x, wid):
    out = run(['xdotool', 'getwindowgeometry', wid], x.env()).stdout
    pos = size = None
    for line in out.splitlines():
        line = line.strip()
        if line.startswith('Position:'):
            pos = line.split()[1]
        if line.startswith('Geometry:'):
            size = line.split()[1]
    return pos, size


def pixels(x, points):
    """Colours of the screen at the points, as (r, g, b)."""
    shot = subprocess.run(['import', '-window', 'root', '-depth', '8', 'ppm:-'], env=x.env(), capture_output=True,
                          timeout=LIMIT)
    if shot.returncode:
        fail('import failed: ' + shot.stderr.decode('latin-1'))
    data = shot.stdout
    # P6 header: magic, width, height, maxval, each followed by whitespace
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1
    width = int(fields[1])
    out = []
    for px, py in points:
        i = pos + (py * width + px) * 3
        out.append(tuple(data[i:i + 3]))
    return out


def expect_eq(got, want, what):
    if got != want:
        fail('%s: got %r, want %r' % (what, got, want))


def wait_for(pred, what, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if pred():
            return
        time.sleep(0.05)
    fail('timed out waiting for ' + what)


def click(x, px, py):
    r = run(['xdotool', 'mousemove', str(px), str(py), 'click', '1'], x.env())
    if r.returncode:
        fail('xdotool click failed: ' + r.stderr)


def case_window(exe, x, tmp):
    s = Script(exe, os.path.join(HERE, 'window.tav'), x.env(), tmp)
    try:
        s.expect('viewing')
        started = time.time()
        s.expect('shown')
        if time.time() - started > 3:
            fail('view/no-wait did not return at once')
        wait_for(lambda: windows(x, '^TAVRO - Reri Test$'), 'the window')
        wid = windows(x, '^TAVRO - Reri Test$')[0]
        expect_eq(geometry(x, wid), ('40,30', '320x240'), 'window position and client size')
        # The window face's colour, a canvas child's colour, the button face.
        want = [(200, 40, 40), (30, 60, 220), (90, 160, 90)]
        pts = [(40 + 5, 30 + 200), (40 + 20 + 30, 30 + 20 + 25), (40 + 120 + 8, 30 + 20 + 5)]
        wait_for(lambda: pixels(x, pts) == want, 'the painted faces %r (last %r)' % (want, pixels(x, pts)))
        # An action that raises is reported and the loop goes on.
        click(x, 40 + 170, 30 + 85)
        s.expect('bad action')
        s.expect('** Reri action error: zero-divide ')
        click(x, 40 + 170, 30 + 35)
        s.expect('clicked 1')
        click(x, 40 + 170, 30 + 35)
        s.expect('clicked 2')
        status, rest, err = s.finish()
    finally:
        s.kill()
    expect_eq(rest, ['events done, windows left: 0'], 'after unview/all')
    expect_eq(status, 0, 'exit status (stderr: %s)' % err)
    expect_eq(windows(x, '^TAVRO( - .*)?$', visible_only=False), [], 'windows left over')


def case_unview(exe, x, tmp):
    path = os.path.join(tmp, 'unview.tav')
    shutil.copy(os.path.join(HERE, 'unview.tav'), path)
    s = Script(exe, path, x.env(), tmp)

    def go(n):
        open(os.path.join(tmp, 'go-%d' % n), 'w').close()

    def visible():
        return {n for n in ('First', 'Second', 'Third') if windows(x, '^TAVRO - %s$' % n)}

    try:
        s.expect('3')
        s.expect('step 1')
        wait_for(lambda: visible() == {'First', 'Second', 'Third'}, 'three windows (%r)' % visible())
        # A 10x5 face opens a 20x20 client area.
        expect_eq(geometry(x, windows(x, '^TAVRO - Third$')[0])[1], '20x20', 'smallest client size')
        go(1)
        s.expect('2')
        s.expect('step 2')
        wait_for(lambda: visible() == {'First', 'Second'}, 'unview hiding the last window (%r)' % visible())
        # show of a window face repaints it with its new colour.
        wait_for(lambda: pixels(x, [(300 + 75, 40)]) == [(200, 200, 0)], 'the second window repainted')
        go(2)
        s.expect('1')
        s.expect('1')
        s.expect('step 3')
        wait_for(lambda: visible() == {'Second'}, 'unview/only hiding the first window (%r)' % visible())
        go(3)
        s.expect('all closed 0')
        s.expect('step 4')
        expect_eq(windows(x, '^TAVRO( - .*)?$', visible_only=False), [], 'windows left after unview/all')
        go(4)
        status, rest, err = s.finish()
    finally:
        s.kill()
    expect_eq(status, 0, 'exit status (stderr: %s)' % err)


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('l', ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [('xclient', XClientMessageEvent), ('pad', ctypes.c_long * 24)]


def wm_close(x, wid):
    """What a window manager sends when the user closes a window."""
    lib = ctypes.CDLL('libX11.so.6')
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XInternAtom.restype = ctypes.c_ulong
    lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    lib.XFlush.argtypes = [ctypes.c_void_p]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    d = lib.XOpenDisplay(x.display.encode())
    if not d:
        fail('cannot open ' + x.display)
    ev = XEvent()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = int(wid)
    ev.xclient.message_type = lib.XInternAtom(d, b'WM_PROTOCOLS', 0)
    ev.xclient.format = 32
    ev.xclient.l[0] = lib.XInternAtom(d, b'WM_DELETE_WINDOW', 0)
    lib.XSendEvent(d, int(wid), 0, 0, ctypes.byref(ev))
    lib.XFlush(d)
    lib.XCloseDisplay(d)


def case_close(exe, x, tmp):
    s = Script(exe, os.path.join(HERE, 'close.tav'), x.env(), tmp)
    try:
        s.expect('shown')
        wait_for(lambda: windows(x, '^TAVRO - Close Me$'), 'the window')
        wid = windows(x, '^TAVRO - Close Me$')[0]
        wm_close(x, wid)
        s.expect('close asked 1')
        wm_close(x, wid)
        s.expect('close asked 2')
        expect_eq(windows(x, '^TAVRO - Close Me$'), [wid], 'the window after two refusals')
        wm_close(x, wid)
        s.expect('close asked 3')
        status, rest, err = s.finish()
    finally:
        s.kill()
    expect_eq(rest, ['closed, windows left: 0'], 'after the accepted close')
    expect_eq(status, 0, 'exit status (stderr: %s)' % err)
    if '** Reri event error: zero-divide' not in err:
        fail('the error in detect was not reported: %r' % err)
    expect_eq(windows(x, '^TAVRO( - .*)?$', visible_only=False), [], 'windows left over')


def xdo(x, *args):
    r = run(['xdotool'] + [str(a) for a in args], x.env())
    if r.returncode:
        fail('xdotool %s failed: %s' % (' '.join(args), r.stderr))


def case_events(exe, x, tmp):
    s = Script(exe, os.path.join(HERE, 'events.tav'), x.env(), tmp)
    try:
        s.expect('shown')
        wait_for(lambda: windows(x, '^TAVRO - Events$'), 'the window')
        # The window's client area is at 40,30; the outer canvas at 10x10
        # in it, its nested face at 20x20 in the canvas.
        wait_for(lambda: pixels(x, [(40 + 10 + 5, 30 + 10 + 5)]) == [(0, 0, 200)], 'the outer canvas painted')
        click(x, 40 + 10 + 20 + 5, 30 + 10 + 20 + 7)
        s.expect('inner down 5x7 true down')
        s.expect('inner up 5x7 true up')
        # A double click is two clicks: the system's double-click report adds nothing.
        xdo(x, 'click', '--repeat', '2', '--delay', '40', '1')
        click(x, 40 + 10 + 100, 30 + 10 + 60)
        s.expect('outer over 100x60')
        s.expect('outer down 100x60')
        s.expect('outer up 100x60')
        for act in ('down', 'up'):
            expect_eq(s.lines.count('inner %s 5x7 true %s' % (act, act)), 3, 'inner %s events' % act)
        # Leaving the canvas for a face with only an action, which keeps
        # the script busy while two more clicks arrive.
        click(x, 40 + 150 + 10, 30 + 10 + 10)
        s.expect('outer away 150x10')
        s.expect('plain action 1')
        click(x, 40 + 150 + 10, 30 + 10 + 10)
        click(x, 40 + 150 + 10, 30 + 10 + 10)
        s.expect('plain action 3')
        # An error in a feel is reported and the window goes on working.
        click(x, 40 + 150 + 10, 30 + 60 + 10)
        click(x, 40 + 150 + 10, 30 + 10 + 10)
        s.expect('plain action 4')
        # A face answered by a pane function: the third row, at 0x40 in it.
        click(x, 40 + 150 + 10, 30 + 110 + 45)
        s.expect('row 3 10x5 true')
        # Typing into the field; Enter runs its action.
        click(x, 40 + 10 + 20, 30 + 120 + 12)
        xdo(x, 'type', '--delay', '20', 'hi')
        xdo(x, 'key', 'Return')
        s.expect('field "hi" true true')
        # Tab is a key for detect, then moves the focus to the next field.
        xdo(x, 'key', 'Tab')
        s.expect('key #"^-" false false true')
        xdo(x, 'type', '--delay', '20', 'yo')
        xdo(x, 'key', 'Return')
        s.expect('second field "yo" true')
        # Named and control keys reach the window's detect; printable ones do not.
        for keys, want in (('ctrl+c', ['key #"^C" true false true']),
                           ('shift+Left', ['key left false true true']),
                           ('F5', ['key f5 false false true']),
                           ('Escape', ['escape taken first']),
                           ('ctrl+s', ['key #"^S" true false true', 'shortcut'])):
            start = len(s.lines)
            xdo(x, 'key', keys)
            for line in want:
                s.expect(line)
            # The face timer's line comes when its 25 ticks are done, which
            # may fall between any two keys.
            expect_eq([l for l in s.lines[start:] if 'ticks took' not in l], want, 'output for ' + keys)
        xdo(x, 'key', 'a')
        xdo(x, 'key', 'ctrl+q')
        s.expect('key #"^Q" true false true')
        s.expect('shortcut')
        status, rest, err = s.finish()
    finally:
        s.kill()
    expect_eq(rest[-1:], ['keys seen: [#"^-" #"^C" left f5 #"^S" #"^Q"]'], 'after unview/all')
    # The face timer ran meanwhile, at its pace or slower.
    if '25 ticks took at least 0.96 s: true time true' not in s.lines:
        fail('no timer report in %r' % s.lines)
    expect_eq(status, 0, 'exit status (stderr: %s)' % err)
    expect_eq(err.count('** Reri event error: zero-divide'), 1, 'the error in engage reported once (%r)' % err)


def case_resize(exe, x, tmp):
    # Copied beside the file the driver makes: the script looks in its own folder.
    path = os.path.join(tmp, 'resize.tav')
    shutil.copy(os.path.join(HERE, 'resize.tav'), path)
    s = Script(exe, path, x.env(), tmp)
    try:
        s.expect('shown')
        wait_for(lambda: windows(x, '^TAVRO - Grow$') and windows(x, '^TAVRO - Fixed$'), 'the windows')
        xdo(x, 'windowsize', windows(x, '^TAVRO - Fixed$')[0], '260', '150')
        xdo(x, 'windowsize', windows(x, '^TAVRO - Grow$')[0], '300', '220')
        s.expect('grow resized 300x220 300x220 true false')
        # The child face followed the new size: red at 250..290 x 170..210.
        wait_for(lambda: pixels(x, [(10 + 270, 10 + 190), (10 + 170, 10 + 70)]) == [(200, 0, 0), (0, 0, 200)],
                 'the child moved (%r)' % pixels(x, [(10 + 270, 10 + 190), (10 + 170, 10 + 70)]))
        open(os.path.join(tmp, 'go'), 'w').close()
        status, rest, err = s.finish()
    finally:
        s.kill()
    expect_eq(rest, ['sizes 300x220 200x100'], 'face sizes after the resizes')
    if 'fixed resized' in s.lines:
        fail('a window without the resize option got a resize event')
    expect_eq(status, 0, 'exit status (stderr: %s)' % err)


class XTest:
    """Input made at full speed through the XTEST extension."""

    def __init__(self, x):
        self.x11 = ctypes.CDLL('libX11.so.6')
        self.xt = ctypes.CDLL('libXtst.so.6')
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xt.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xt.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.d = self.x11.XOpenDisplay(x.display.encode())
        if not self.d:
            fail('cannot open ' + x.display)

    def click(self):
        self.xt.XTestFakeButtonEvent(self.d, 1, 1, 0)
        self.xt.XTestFakeButtonEvent(self.d, 1, 0, 0)

    def key(self, name):
        code = self.x11.XKeysymToKeycode(self.d, self.x11.XStringToKeysym(name.encode()))
        self.xt.XTestFakeKeyEvent(self.d, code, 1, 0)
        self.xt.XTestFakeKeyEvent(self.d, code, 0, 0)

    def close(self):
        self.x11.XSync(self.d, 0)
        self.x11.XCloseDisplay(self.d)


def case_soak(exe, x, tmp):
    clicks = 10000
    s = Script(exe, os.path.join(HERE, 'soak.tav'), x.env(), tmp)
    try:
        s.expect('ready')
        wait_for(lambda: pixels(x, [(100, 75)]) == [(90, 120, 200)], 'the canvas painted')
        xdo(x, 'mousemove', '100', '75')
        inp = XTest(x)
        for i in range(clicks):
            inp.click()
            if i % 500 == 0:
                inp.x11.XSync(inp.d, 0)
        inp.key('F3')
        inp.close()
        s.expect('seen %d %d' % (clicks, clicks), timeout=60)
        status, rest, err = s.finish()
    finally:
        s.kill()
    expect_eq(status, 0, 'exit status (stderr: %s)' % err)


def case_reentry(exe, x, tmp):
    s = Script(exe, os.path.join(HERE, 'reentry.tav'), x.env(), tmp)
    try:
        s.expect('shown')
        wait_for(lambda: pixels(x, [(20 + 50, 20 + 50)]) == [(0, 0, 200)], 'the window painted')
        # The second click arrives while the first one's engage pumps.
        xdo(x, 'mousemove', '70', '70', 'click', '--repeat', '2', '--delay', '100', '1')
        s.expect('nested wait over')
        expect_eq(s.lines[-4:], ['down 1', 'nested wait', 'down 2', 'nested wait over'], 'nested events')
        click(x, 20 + 150, 20 + 50)
        s.expect('opened')
        wait_for(lambda: windows(x, '^TAVRO - Extra$'), 'the window opened by a feel')
        click(x, 20 + 250, 20 + 50)
        s.expect('closed own window')
        s.expect('main gone')
        status, rest, err = s.finish()
    finally:
        s.kill()
    expect_eq(rest, ['windows left: 0'], 'after the last window closed')
    expect_clean_exit(status, err)
    expect_eq(windows(x, '^TAVRO( - .*)?$', visible_only=False), [], 'windows left over')


def case_ports(exe, x, tmp):
    s = Script(exe, os.path.join(HERE, 'ports.tav'), x.env(), tmp)
    try:
        status, rest, err = s.finish()
    finally:
        s.kill()
    expect_eq(rest, ['nothing arrived: true', 'timer ran meanwhile: true'], 'output')
    expect_eq(status, 0, 'exit status (stderr: %s)' % err)


def case_no_display(exe, x, tmp):
    path = os.path.join(HERE, 'no_display.tav')
    env = dict(os.environ)
    env.pop('DISPLAY', None)
    env.pop('WAYLAND_DISPLAY', None)
    for display, reason in ((None, 'no display (neither DISPLAY nor WAYLAND_DISPLAY is set)'),
                            (':4711', 'the display cannot be opened')):
        if display:
            env['DISPLAY'] = display
        r = subprocess.run([exe, '-q', path], env=env, capture_output=True, text=True, timeout=LIMIT)
        want = ['1024x768', 'true', 'access cannot-open', reason, 'none', 'still running']
        expect_eq(r.stdout.splitlines(), want, 'output with DISPLAY=%s' % display)
        expect_eq(r.returncode, 1, 'exit status of the untrapped error')
        if 'cannot-open a window: ' + reason not in r.stderr:
            fail('no clear message on standard error: %r' % r.stderr)


def dialog(x, title):
    """The dialog window of that title, focused for the keys that follow."""
    wait_for(lambda: windows(x, '^%s$' % title), 'the dialog ' + title)
    wid = windows(x, '^%s$' % title)[0]
    run(['xdotool', 'windowfocus', '--sync', wid], x.env())
    time.sleep(0.3)  # GTK sees the focus change before the first key
    return wid


def keys(x, *args):
    r = run(['xdotool'] + list(args), x.env())
    if r.returncode:
        fail('xdotool %s failed: %s' % (' '.join(args), r.stderr))


def gone(x, title):
    wait_for(lambda: not windows(x, '^%s$' % title), title + ' closed')


def type_path(x, title, path, location=True):
    dialog(x, title)
    if location:  # the save dialog's name entry has the focus already
        keys(x, 'key', 'ctrl+l')
        time.sleep(0.2)
    keys(x, 'type', '--delay', '15', path)
    time.sleep(0.3)  # let the entry's completion settle
    keys(x, 'key', 'Return')
    gone(x, title)


def case_dialogs(exe, x, tmp):
    for name in ('a.txt', 'b.txt'):
        open(os.path.join(tmp, name), 'w').close()
    a, b = os.path.join(tmp, 'a.txt'), os.path.join(tmp, 'b.txt')
    s = Script(exe, os.path.join(HERE, 'dialogs.tav'), x.env(), tmp)
    try:
        widths = []
        for first, after in (('short alert', 'none'), ('long alert', 'alert closed')):
            s.expect(first)
            wid = dialog(x, 'TAVRO/Reri')
            pos, size = geometry(x, wid)
            widths.append(int(size.split('x')[0]))
            # Painted: its corner shows the light dialog background.
            corner = tuple(int(n) + 3 for n in pos.split(','))
            wait_for(lambda: min(pixels(x, [corner])[0]) > 180, 'the box painted')
            keys(x, 'key', 'Return')
            s.expect(after)
            gone(x, 'TAVRO/Reri')
        if widths[1] <= widths[0]:
            fail('the box does not grow with its text: widths %r' % widths)
        expect_eq(s.lines[s.lines.index('none') + 1:][:2], ['ticks during alert: 0', 'ticks after alert: true'],
                  'face timers held while the box is open')
        s.expect('open one')
        type_path(x, 'Pick one', a)
        s.expect('%' + a)
        # The pre-filled name is selected: Enter takes it.
        s.expect('open several')
        dialog(x, 'Pick several')
        keys(x, 'key', 'Return')
        s.expect('[%' + b + ']')
        # Several files at once, in the order shown.
        s.expect('open all')
        dialog(x, 'Pick all')
        keys(x, 'key', 'ctrl+a')
        time.sleep(0.2)
        keys(x, 'key', 'Return')
        s.expect('[%%%s %%%s]' % (a, b))
        s.expect('cancel')
        dialog(x, 'Pick none')
        keys(x, 'key', 'Escape')
        s.expect('none')
        s.expect('local cancel')
        dialog(x, 'Local pick')
        keys(x, 'key', 'Escape')
        s.expect('false true')
        s.expect('local choose')
        type_path(x, 'Local pick', b)
        s.expect('true')
        s.expect('%' + tmp)
        s.expect('[%' + b + ']')
        s.expect('save')
        new = os.path.join(tmp, 'new.txt')
        type_path(x, 'Save as', new, location=False)
        s.expect('%' + new)
        s.expect('bad blocks: false false')
        wait_for(lambda: windows(x, '^TAVRO - Feel alert$'), 'the window')
        wait_for(lambda: pixels(x, [(350, 350)]) == [(0, 200, 0)], 'the window painted')
        click(x, 350, 350)
        s.expect('down 1')
        dialog(x, 'TAVRO/Reri')
        keys(x, 'key', 'Return')
        s.expect('none')
        gone(x, 'TAVRO/Reri')
        click(x, 350, 350)
        s.expect('down 2')
        s.expect('view returned')
        status, _, err = s.finish()
        expect_eq(status, 0, 'exit status (stderr: %s)' % err)
    finally:
        s.kill()
    env = dict(os.environ)
    env.pop('DISPLAY', None)
    env.pop('WAYLAND_DISPLAY', None)
    r = subprocess.run([exe, '-q', os.path.join(HERE, 'dialogs_no_display.tav')], env=env, capture_output=True,
                       text=True, timeout=LIMIT)
    reason = 'no display (neither DISPLAY nor WAYLAND_DISPLAY is set)'
    expect_eq(r.stdout.splitlines(), ['bad block still false: false'] + ['cannot-open ' + reason] * 3,
              'output without a display')


def case_paint(exe, x, tmp):
    path = os.path.join(tmp, 'paint.tav')
    shutil.copy(os.path.join(HERE, 'paint.tav'), path)
    s = Script(exe, path, x.env(), tmp)
    white, green, grey = (255, 255, 255), (0, 200, 0), (90, 90, 90)
    # Where each face lies on the screen (the window's client area is at 0x0).
    tx, ty = 130, 10
    checks = [
        ((10, 10), (30, 60, 220)), ((11, 11), (250, 250, 0)), ((60, 11), (250, 250, 0)),
        ((108, 40), (250, 250, 0)), ((109, 40), (30, 60, 220)), ((50, 40), (30, 60, 220)),
        ((15, 95), (250, 0, 0)), ((65, 125), (250, 0, 0)),
        ((100, 95), (255, 0, 255)), ((100, 97), (0, 0, 0)),
        ((10 + 10 + 5, 150 + 10 + 5), (0, 150, 0)), ((10 + 10 + 35, 150 + 10 + 25), (255, 128, 0)),
        ((10 + 10 + 45, 150 + 10 + 25), grey), ((10 + 10 + 35, 150 + 10 + 35), grey),
        ((10 + 99, 150 + 2), grey),
        ((250 + 20, 150 + 20), (120, 0, 120)), ((250 + 50, 150 + 50), (10, 200, 200)),
        ((130, 150), (0, 0, 0)), ((189, 170), (0, 0, 130)), ((150, 189), (0, 0, 255)),
    ]
    text_box = [(tx + px, ty + py) for px in range(0, 80, 2) for py in range(0, 40)]
    beside = [(tx + px, ty + py) for px in range(80, 140) for py in range(0, 40)]
    below = [(tx + px, ty + py) for px in range(0, 80) for py in range(41, 50)]
    wrapped = [(tx + px, ty + py) for px in range(0, 140) for py in range(50, 100)]

    def screen_ok():
        pts = [p for p, _ in checks]
        return pixels(x, pts) == [c for _, c in checks]

    try:
        s.expect('step 1')
        wait_for(lambda: windows(x, '^TAVRO - Paint$'), 'the window')
        wait_for(screen_ok, 'the painted faces')
        got = pixels(x, text_box + beside + below + wrapped)
        ink = [c for c in got[:len(text_box)] if c != white]
        if len(ink) < 50 or not any(max(c) < 80 for c in ink):
            fail('no dark text ink inside the text face (%d non-white pixels)' % len(ink))
        n = len(text_box)
        spill = [p for p, c in zip(beside, got[n:n + len(beside)]) if c != green]
        if spill:
            fail('text drawn over the face beside it at %r' % spill[:5])
        n += len(beside)
        under = [p for p, c in zip(below, got[n:n + len(below)]) if c != white]
        if under:
            fail('text drawn below its face at %r' % under[:5])
        n += len(below)
        red = [p for p, c in zip(wrapped, got[n:]) if c[0] > 120 and c[1] < 90 and c[2] < 90]
        if not red:
            fail('no wrapped text ink')
        # origin/margin 4x4: ink starts at the origin and stays above the bottom margin;
        # the real font may run a little past the right margin, never past the face
        out = [p for p in red if not (tx + 4 <= p[0] < tx + 140 and ty + 54 <= p[1] < ty + 96)]
        if out:
            fail('wrapped text outside its margins at %r' % out[:5])
        # right aligned, bottom aligned: the ink reaches near the right margin and the bottom lines
        if max(p[0] for p in red) < tx + 120 or max(p[1] for p in red) < ty + 85:
            fail('wrapped text not aligned right and bottom (ink up to %r)' % (max(red),))
        lines = {p[1] for p in red}
        if max(lines) - min(lines) < 20:
            fail('long text was not wrapped onto several lines')
        open(os.path.join(tmp, 'go-1'), 'w').close()
        s.expect('step 2')
        leaf = (10 + 10 + 35, 150 + 10 + 25)
        wait_for(lambda: pixels(x, [leaf]) == [(0, 0, 255)], 'show of a nested face repainting it')
        open(os.path.join(tmp, 'go-2'), 'w').close()
        status, rest, err = s.finish()
    finally:
        s.kill()
    expect_eq(rest, ['done'], 'after unview/all')
    expect_eq(status, 0, 'exit status (stderr: %s)' % err)


def case_styles(exe, x, tmp):
    s = Script(exe, os.path.join(HERE, 'styles.tav'), x.env(), tmp)
    at = {}
    try:
        while len(at) < 24:
            line = next_line(s)
            if line.startswith('at '):
                _, name, off, size = line.split()
                at[name] = tuple(map(int, off.split('x'))) + tuple(map(int, size.split('x')))
        if not any(windows(x, '^TAVRO - Styles$') or time.sleep(0.1) for _ in range(300)):
            names = [run(['xdotool', 'getwindowname', w], x.env()).stdout.strip()
                     for w in windows(x, '.', visible_only=False)]
            fail('no window; windows: %r; script: %s' % (names, s.proc.poll()))
        wid = windows(x, '^TAVRO - Styles$')[0]
        ox, oy = map(int, geometry(x, wid)[0].split(','))
        px, py = at['p'][:2]
        for n in ('pc', 'pr1', 'pr2', 'pt'):  # faces in the panel: panel space
            at[n] = (at[n][0] + px, at[n][1] + py) + at[n][2:]

        def point(name, fx=0.5, fy=0.5):
            fx0, fy0, w, h = at[name]
            return ox + fx0 + int(w * fx), oy + fy0 + int(h * fy)

        def press(name, fx=0.5, fy=0.5):
            click(x, *point(name, fx, fy))

        wait_for(lambda: pixels(x, [point('s', 0.95)]) == [(180, 180, 180)], 'the slider painted')
        press('b')
        s.expect('button pressed')
        press('t')
        s.expect('toggle "On" true')
        press('c')
        s.expect('check true')
        press('r2')
        s.expect('radio 2')
        press('ro')
        s.expect('rotary B')
        press('ro')
        s.expect('rotary C')
        press('f')
        xdo(x, 'type', '--delay', '20', 'hello')
        xdo(x, 'key', 'Return')
        s.expect('field "hello"')
        press('a')
        xdo(x, 'type', '--delay', '20', 'two')
        xdo(x, 'key', 'Return')
        xdo(x, 'type', '--delay', '20', 'lines')
        # The slider: a press at three quarters; moving over it with the
        # button up changes nothing. The scroller dragged by its knob.
        press('s', 0.75)
        s.expect('slider moved')
        xdo(x, 'mousemove', *point('s', 0.2))
        time.sleep(0.3)
        # The scroller: its down arrow steps it by a tenth, twice, and its
        # up arrow back once; then its knob dragged over the down arrow to
        # the end (a drag that passes the arrow goes on dragging).
        for fy in (0.95, 0.95, 0.05):
            press('sc', 0.5, fy)
        xdo(x, 'key', 'ctrl+r')
        while not next_line(s).startswith('value sc '):
            pass
        stepped = float(s.lines[-1].split()[2])
        if abs(stepped - 0.1) > 1e-9:
            fail('scroller after two steps down and one up: %r' % stepped)
        xdo(x, 'mousemove', *point('sc', 0.5, 0.3), 'mousedown', '1')
        xdo(x, 'mousemove', *point('sc', 0.5, 0.5))
        xdo(x, 'mousemove', *point('sc', 0.5, 0.97), 'mouseup', '1')
        time.sleep(0.3)
        # Lists: one line picked, then another; several in a multi list.
        press('tl', 0.5, 18 / 100)
        s.expect('list two')
        press('tl', 0.5, 50 / 100)
        s.expect('list four')
        # Seven lines in a list of six: its scroller's down arrow shows the
        # last six, so the first line shown is the second.
        press('tl', 0.93, 0.95)
        press('tl', 0.3, 10 / 100)
        s.expect('list two')
        # Down and Up move the selection of the list clicked last; moving
        # past the end stays on the last line.
        xdo(x, 'key', 'Down', 'Down', 'Up', 'Down')
        xdo(x, 'key', 'ctrl+r')
        while not next_line(s).startswith('value tl '):
            pass
        expect_eq(s.lines[-1], 'value tl ["four"]', 'the list after Down, Down, Up, Down')
        xdo(x, 'key', *(['Down'] * 5))
        # The wheel over the list: a notch up shows the first line at the top
        # again; a click there picks it.
        xdo(x, 'mousemove', *point('tl', 0.4, 0.5), 'click', '4')
        time.sleep(0.3)
        xdo(x, 'key', 'ctrl+r')
        while not next_line(s).startswith('value tl '):
            pass
        expect_eq(s.lines[-1], 'value tl ["seven"]', 'the list after Down past its end')
        press('tl', 0.3, 10 / 100)
        s.expect('list one')
        xdo(x, 'mousemove', *point('tl', 0.4, 0.5), 'click', '5')
        press('tl', 0.3, 10 / 100)
        s.expect('list two')
        press('ml', 0.5, 10 / 100)
        press('ml', 0.5, 42 / 100)
        # The panel's own check box, radio buttons and toggle (drawn, not native).
        press('pc')
        press('pr1')
        press('pt')
        # A choice opens a list in a pop-up window: its second line picked.
        for name, want in (('ch', 'choice Green'), ('dd', 'drop-down beta')):
            press(name)
            wait_for(lambda: windows(x, '^TAVRO$'), 'the pop-up list')
            pop = windows(x, '^TAVRO$')[0]
            qx, qy = map(int, geometry(x, pop)[0].split(','))
            col = [(qx + 40, qy + k) for k in range(0, 120)]
            list_top = lambda: next((k for k, c in enumerate(pixels(x, col)) if c == (240, 240, 240)), None)
            wait_for(lambda: list_top() is not None, 'the list painted in the pop-up')
            top = list_top()
            click(x, qx + 40, qy + top + 16 + 8)
            s.expect(want)
            wait_for(lambda: not windows(x, '^TAVRO$'), 'the pop-up closed')
        xdo(x, 'key', 'ctrl+r')
        while not next_line(s).startswith('value pt '):
            pass
        values = {l.split()[1]: l.split(' ', 2)[2] for l in s.lines if l.startswith('value ')}
        expect_eq([values[n] for n in ('b', 't', 'c', 'r1', 'r2', 'ro', 'f', 'a')],
                  ['"Press"', 'true', 'true', 'false', 'true', '"C"', '"hello"', '"two^/lines"'],
                  'button, toggle, check, radios, rotary, field and area')
        slider, scroller = float(values['s']), float(values['sc'])
        if not 0.7 <= slider <= 0.85 or scroller < 0.95:
            fail('slider %r (pressed at 3/4), scroller %r (dragged to the end)' % (slider, scroller))
        expect_eq([values[n] for n in ('tl', 'ml', 'ch', 'dd')], ['["two"]', '["x" "z"]', '"Green"', '"beta"'],
                  'lists and choices')
        expect_eq([values[n] for n in ('pc', 'pr1', 'pr2', 'pt')], ['true', 'true', 'false', 'true'],
                  'faces inside the panel')
        if 'pc: true' not in values['p'] or 'pr2: false' not in values['p']:
            fail('the panel value does not hold its faces: %r' % values['p'])
        # Requesters answered in their windows.
        press('ask')
        wait_for(lambda: windows(x, '^TAVRO$'), 'the text requester')
        time.sleep(0.3)
        xdo(x, 'type', '--delay', '20', 'Ada')
        xdo(x, 'key', 'Return')
        s.expect('request-text "Ada"')
        wait_for(lambda: not windows(x, '^TAVRO$'), 'the requester closed')
        press('q')
        wait_for(lambda: windows(x, '^TAVRO$'), 'the question')
        time.sleep(0.3)
        xdo(x, 'key', 'Tab', 'Tab', 'space')
        s.expect('request false')
        # Each pop-up is gone before the next click: it lay over the buttons.
        wait_for(lambda: not windows(x, '^TAVRO$'), 'the question closed')
        press('inf')
        wait_for(lambda: windows(x, '^TAVRO$'), 'the informing window')
        time.sleep(0.3)
        xdo(x, 'key', 'Tab', 'space')
        s.expect('inform closed')
        wait_for(lambda: not windows(x, '^TAVRO$'), 'the informing window closed')
        press('fl')
        s.expect('flash up')
        if not windows(x, '^TAVRO$'):
            fail('no flash window')
        s.expect('flash down')
        wait_for(lambda: not windows(x, '^TAVRO$'), 'the flash window closed')
        press('al')
        dialog(x, 'TAVRO/Reri')
        keys(x, 'key', 'Return')
        s.expect('alert closed')
        xdo(x, 'windowfocus', '--sync', wid)
        xdo(x, 'key', 'ctrl+q')
        status, rest, err = s.finish()
    finally:
        s.kill()
    expect_eq(rest, ['ended'], 'after Ctrl+Q')
    expect_clean_exit(status, err)


def case_requesters(exe, x, tmp):
    os.mkdir(os.path.join(tmp, 'sub'))
    s = Script(exe, os.path.join(HERE, 'requesters.tav'), dict(x.env(), TV_REQUEST_DIR=tmp), tmp)

    seen = set()

    def popup():
        # each requester opens as soon as the last one answered: a new window
        fresh = lambda: [w for w in windows(x, '^TAVRO$') if w not in seen]
        wait_for(fresh, 'the requester')
        pop = fresh()[0]
        seen.add(pop)
        return pop, tuple(map(int, geometry(x, pop)[0].split(',')))

    def first_row(qx, qy, colour, fx=40):
        """Screen y of the first pixel of that colour down the pop-up at qx + fx."""
        col = [(qx + fx, qy + k) for k in range(0, 300)]
        top = lambda: next((k for k, c in enumerate(pixels(x, col)) if c == colour), None)
        wait_for(lambda: top() is not None, 'the requester painted')
        return qy + top()

    def focus(pop):
        xdo(x, 'windowfocus', '--sync', pop)
        time.sleep(0.3)

    try:
        # A list: its second line clicked.
        s.expect('list')
        pop, (qx, qy) = popup()
        top = first_row(qx, qy, (240, 240, 240))
        click(x, qx + 40, top + 16 + 8)
        s.expect('list "two"')
        # A colour: the red slider pressed at its right end, then Enter.
        s.expect('color')
        pop, (qx, qy) = popup()
        top = first_row(qx, qy, (180, 180, 180), 20 + 190)
        click(x, qx + 20 + 190, top + 8)
        focus(pop)
        keys(x, 'key', 'Return')
        s.expect('color 255.100.200')
        # A date typed over the one given; Enter in the field answers.
        s.expect('date')
        pop, _ = popup()
        focus(pop)
        keys(x, 'key', 'ctrl+a')
        keys(x, 'type', '--delay', '20', '3-Mar-2024')
        keys(x, 'key', 'Return')
        s.expect('date 3-Mar-2024')
        # A directory: its list holds ../ then sub/; sub/ entered, then OK.
        s.expect('dir')
        pop, (qx, qy) = popup()
        top = first_row(qx, qy, (240, 240, 240))
        click(x, qx + 40, top + 16 + 8)
        time.sleep(0.3)
        focus(pop)
        keys(x, 'key', 'Return')
        want = 'dir %' + os.path.join(os.path.realpath(tmp), 'sub') + '/'
        line = next_line(s)
        if line != want and line != 'dir %' + os.path.join(tmp, 'sub') + '/':
            fail('directory requester: got %r, want %r' % (line, want))
        # Escape cancels.
        s.expect('cancel')
        pop, _ = popup()
        focus(pop)
        keys(x, 'key', 'Escape')
        s.expect('cancelled none')
        wait_for(lambda: not windows(x, '^TAVRO$'), 'the requesters closed')
        status, rest, err = s.finish()
    finally:
        s.kill()
    expect_clean_exit(status, err)


def expect_clean_exit(status, err):
    """The script ended with status 0 and wrote nothing to standard error."""
    expect_eq(status, 0, 'exit status (stderr: %s)' % err)
    expect_eq(err, '', 'error output')


def faces_at(s, names):
    """The 'at NAME XxY WxH' lines the script prints: name -> (x, y, w, h)."""
    out = {}
    for n in names:
        line = next((l for l in s.lines if l.startswith('at %s ' % n)), None)
        if line is None:
            fail('no position printed for ' + n)
        (x, y), (w, h) = [map(int, p.split('x')) for p in line.split()[2:4]]
        out[n] = (x, y, w, h)
    return out


def faces_window(x, s, names, title, what, focus=True):
    """Waits for the window whose title matches; returns its id, its origin,
    the printed face positions and a press(name) that clicks a face's middle.
    With focus the window is given the keyboard (there is no window manager)."""
    f = faces_at(s, names)
    wait_for(lambda: windows(x, title), what)
    wid = windows(x, title)[0]
    wx, wy = map(int, geometry(x, wid)[0].split(','))
    if focus:
        xdo(x, 'windowfocus', '--sync', wid)

    def press(n):
        fx, fy, fw, fh = f[n]
        click(x, wx + fx + fw // 2, wy + fy + fh // 2)

    return wid, wx, wy, f, press


def case_editor(exe, x, tmp):
    # Copied: the script's relative files are its own directory's.
    path = os.path.join(tmp, 'editor.tav')
    shutil.copy(os.path.join(HERE, 'editor.tav'), path)
    notes = os.path.join(tmp, 'notes.txt')
    s = Script(exe, path, x.env(), tmp)

    def text():
        with open(notes) as f:
            return f.read()

    def saved(want, what):
        deadline = time.time() + 10
        while text() != want:
            if time.time() > deadline:
                fail('%s: the file holds %r, want %r; output:\n%s' % (what, text(), want, '\n'.join(s.lines)))
            time.sleep(0.05)

    try:
        s.expect('ready')
        wid, wx, wy, f, press = faces_window(x, s, ('save', 'undo', 'query', 'find', 'area'),
                                             '^TAVRO - notes.txt$', 'the editor window')

        # Typed at the end of the text, then saved. The pause lets a slow
        # (sanitizer) build give the area the focus before the keys arrive.
        press('area')
        time.sleep(0.5)
        xdo(x, 'windowfocus', '--sync', wid)
        time.sleep(0.3)
        keys(x, 'key', 'ctrl+End')
        keys(x, 'type', '--delay', '20', 'delta')
        press('save')
        saved('alpha beta gamma\ndelta', 'the typed text saved')
        # Typing undone back to what was saved, then the save itself undone.
        press('area')
        keys(x, 'type', '--delay', '20', 'XYZ')
        press('undo')
        press('save')
        saved('alpha beta gamma\ndelta', 'the unsaved typing undone')
        press('undo')
        press('save')
        saved('alpha beta gamma\n', 'the saved step undone')
        # Enter in the find field puts the caret before the match; the Find
        # button goes on after it, and wraps to the top.
        press('query')
        keys(x, 'type', '--delay', '20', 'a ')
        keys(x, 'key', 'Return')
        keys(x, 'type', '--delay', '20', '1')
        press('find')
        keys(x, 'type', '--delay', '20', '2')
        press('find')
        keys(x, 'type', '--delay', '20', '3')
        press('save')
        saved('alph13a bet2a gamma\n', 'typing at the matches')
        wm_close(x, wid)
        wait_for(lambda: not windows(x, '^TAVRO - notes.txt$'), 'the editor closed')
        wm_close(x, windows(x, '^TAVRO - Guard$')[0])
        s.expect('ended')
        # A 5500-character file: Save says it cannot and leaves the file.
        s.expect('long ready')
        long_txt = os.path.join(tmp, 'long.txt')
        with open(long_txt) as fh:
            before = fh.read()
        expect_eq(len(before), 5500, 'the long file')
        wait_for(lambda: windows(x, '^TAVRO - long.txt$'), 'the editor on long.txt')
        wid = windows(x, '^TAVRO - long.txt$')[0]
        xdo(x, 'windowfocus', '--sync', wid)
        press('save')
        wait_for(lambda: windows(x, '^TAVRO$'), 'the too-long message')
        xdo(x, 'windowfocus', '--sync', windows(x, '^TAVRO$')[0])
        time.sleep(0.3)
        keys(x, 'key', 'Tab', 'space')
        wait_for(lambda: not windows(x, '^TAVRO$'), 'the message closed')
        with open(long_txt) as fh:
            expect_eq(fh.read() == before, True, 'the long file left as it was')
        wm_close(x, wid)
        wait_for(lambda: not windows(x, '^TAVRO - long.txt$'), 'the editor closed')
        wm_close(x, windows(x, '^TAVRO - Guard$')[0])
        s.expect('long ended')
        status, rest, err = s.finish()
    finally:
        s.kill()
    expect_clean_exit(status, err)
    if 'timed out' in s.lines:
        fail('the script timed out')


def case_desktop(exe, x, tmp):
    path = os.path.join(tmp, 'desktop.tav')
    shutil.copy(os.path.join(HERE, 'desktop.tav'), path)
    launched = os.path.join(tmp, 'home', 'launched.txt')
    s = Script(exe, path, x.env(), tmp)
    try:
        s.expect('ready')
        wid, wx, wy, f, _ = faces_window(x, s, ('list', 'close'), '^TAVRO - Desktop$', 'the desktop window',
                                         focus=False)
        lx, ly = wx + f['list'][0] + 40, wy + f['list'][1] + 2 + 8

        def line(n, clicks):
            xdo(x, 'mousemove', lx, ly + 16 * (n - 1))
            xdo(x, 'click', '--repeat', clicks, '--delay', 80, 1)

        # The lines: hello.tav, notes.txt, sub/. A click only picks a line;
        # a slow second click picks it again; a double click runs the script.
        line(1, 1)
        time.sleep(0.8)
        line(1, 2)
        wait_for(lambda: os.path.exists(launched), 'the double-clicked script run')
        time.sleep(0.5)
        with open(launched) as fh:
            expect_eq(fh.read(), 'ran\n', 'runs of the script')
        # A directory is entered; a text file in it opens in the editor.
        line(3, 2)
        time.sleep(0.3)
        line(1, 2)
        title = '^TAVRO - .*/sub/inner.txt$'
        wait_for(lambda: windows(x, title), 'the editor on sub/inner.txt')
        wm_close(x, windows(x, title)[0])
        wait_for(lambda: not windows(x, title), 'the editor closed')
        # the pointer enters the button uncovered a moment ago before it presses
        cx, cy, cw, ch = f['close']
        xdo(x, 'mousemove', wx + cx + cw // 2, wy + cy + ch // 2)
        time.sleep(0.3)
        xdo(x, 'click', 1)
        wait_for(lambda: not windows(x, '^TAVRO - Desktop$'), 'the desktop closed')
        wm_close(x, windows(x, '^TAVRO - Guard$')[0])
        s.expect('ended')
        status, rest, err = s.finish()
    finally:
        s.kill()
    expect_clean_exit(status, err)


def case_emailer(exe, x, tmp):
    sys.path.insert(0, os.path.join(os.path.dirname(HERE), 'net'))
    import json, netlib
    port, log = netlib.free_port(), os.path.join(tmp, 'mail.log')
    server = netlib.start_server([sys.executable, os.path.join(os.path.dirname(HERE), 'net', 'smtp_server.py'),
                                  '127.0.0.1', str(port), log], port)
    path = os.path.join(tmp, 'emailer.tav')
    shutil.copy(os.path.join(HERE, 'emailer.tav'), path)
    s = Script(exe, path, dict(x.env(), TV_SMTP_PORT=str(port)), tmp)
    try:
        s.expect('ready')
        wid, wx, wy, f, press = faces_window(x, s, ('to', 'subject', 'body', 'send'),
                                             '^TAVRO - E-mail$', 'the e-mail window')

        # Nothing to send to: a message says so, the window stays.
        press('send')
        wait_for(lambda: windows(x, '^TAVRO$'), 'the could-not-send message')
        pop = windows(x, '^TAVRO$')[0]
        xdo(x, 'windowfocus', '--sync', pop)
        time.sleep(0.3)
        keys(x, 'key', 'Tab', 'space')
        wait_for(lambda: not windows(x, '^TAVRO$'), 'the message closed')
        expect_eq(windows(x, '^TAVRO - E-mail$'), [wid], 'the e-mail window after a failed send')
        xdo(x, 'windowfocus', '--sync', wid)
        # Enter in To and in Subject goes on to the next face, sending nothing.
        press('to')
        keys(x, 'type', '--delay', '20', 'you@there.net')
        keys(x, 'key', 'Return')
        keys(x, 'type', '--delay', '20', 'Greetings')
        keys(x, 'key', 'Return')
        keys(x, 'type', '--delay', '20', 'First line')
        keys(x, 'key', 'Return')
        keys(x, 'type', '--delay', '20', 'second')
        time.sleep(0.3)
        if os.path.exists(log):
            fail('mail sent before Send was pressed')
        press('send')
        wait_for(lambda: os.path.exists(log) and open(log).read().endswith('\n'), 'the mail received')
        with open(log) as fh:
            got = [json.loads(l) for l in fh]
        expect_eq(len(got), 1, 'messages received')
        expect_eq((got[0]['from'], got[0]['to']), ('me@here.net', ['you@there.net']), 'envelope')
        data = got[0]['data'].replace('\r\n', '\n')
        head, _, body = data.partition('\n\n')
        if 'Subject: Greetings' not in head.split('\n'):
            fail('no subject line in %r' % head)
        expect_eq(body.rstrip('\n'), 'First line\nsecond', 'message body')
        wait_for(lambda: not windows(x, '^TAVRO - E-mail$'), 'the e-mail window closed after sending')
        wm_close(x, windows(x, '^TAVRO - Guard$')[0])
        s.expect('ended')
        status, rest, err = s.finish()
    finally:
        s.kill()
        netlib.stop(server)
    expect_clean_exit(status, err)


def next_line(s, timeout=LIMIT):
    """The next line the script prints."""
    line = s.read_until(lambda line: True, timeout)
    if line is None:
        s.kill()
        fail('the script stopped printing; output so far:\n' + '\n'.join(s.lines))
    return line


def screenshot(x):
    """The screen as (width, rows of (r, g, b))."""
    shot = subprocess.run(['import', '-window', 'root', '-depth', '8', 'ppm:-'], env=x.env(), capture_output=True,
                          timeout=LIMIT)
    if shot.returncode:
        fail('import failed: ' + shot.stderr.decode('latin-1'))
    data, fields, pos = shot.stdout, [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1
    w, h = int(fields[1]), int(fields[2])
    return [[tuple(data[pos + (y * w + i) * 3:pos + (y * w + i) * 3 + 3]) for i in range(w)] for y in range(h)]


def png_rgb(path, w, h):
    raw = subprocess.run(['convert', 'png:' + path, '-depth', '8', 'rgb:-'], capture_output=True,
                         timeout=LIMIT).stdout
    if len(raw) != w * h * 3:
        fail('%s is not a %dx%d image (%d bytes)' % (path, w, h, len(raw)))
    return [[tuple(raw[(y * w + i) * 3:(y * w + i) * 3 + 3]) for i in range(w)] for y in range(h)]


def case_paint_match(exe, x, tmp):
    path = os.path.join(tmp, 'paint_match.tav')
    shutil.copy(os.path.join(HERE, 'paint_match.tav'), path)
    s = Script(exe, path, x.env(), tmp)
    try:
        s.expect('step 1')
        wait_for(lambda: windows(x, '^TAVRO - Match$'), 'the window')
        # The window's client area is at 0x0; the reference canvas at 10x10.
        wait_for(lambda: pixels(x, [(12, 12), (10 + 250 + 5, 10 + 180 + 5)]) == [(255, 255, 255), (90, 0, 90)],
                 'the canvases painted')
        ref = png_rgb(os.path.join(tmp, 'ref.png'), 300, 200)
        screen = screenshot(x)
        diff = [(i, y, screen[10 + y][10 + i], ref[y][i]) for y in range(200) for i in range(300)
                if screen[10 + y][10 + i] != ref[y][i]]
        if diff:
            fail('%d pixels differ from to image!, first (x, y, screen, image): %r' % (len(diff), diff[:4]))
        if len(set(ref[y][i] for y in range(200) for i in range(300))) < 100:
            fail('the reference image is too plain to compare')

        def at(px, py):
            return screen[10 + py][320 + px]
        # tiled at its own size from the corner; centred when larger than its face
        want = {(i, y): ((i % 4 + 1) * 60, (y % 3 + 1) * 80, 30) for i in range(50) for y in range(30)}
        want.update({(60 + i, y): ((i + 6) * 12, (y + 6) * 12, 100) for i in range(10) for y in range(10)})
        # arrows pointing up, and right when turned by 90 degrees
        red, blue, white = (200, 0, 0), (0, 0, 200), (255, 255, 255)
        want.update({(100, 20): red, (100, 9): red, (85, 5): white, (100, 36): white,
                     (161, 20): blue, (150, 20): blue, (150, 9): white, (135, 5): white})
        # a pane function's three faces, then none; a redraw that recolours its face; a hidden face
        want.update({(10, 60): (0, 0, 80), (40, 60): (0, 0, 160), (70, 60): (0, 0, 240), (25, 60): (200, 200, 200),
                     (95, 60): (200, 200, 200), (120, 60): (0, 200, 0), (150, 60): white})
        bad = [(p, at(*p), c) for p, c in sorted(want.items()) if at(*p) != c]
        if bad:
            fail('screen-only faces (point, got, want): %r' % bad[:6])
        # text in 0.0.240 with its shadow 4x4 away in a quarter of that colour
        box = [(i, y, at(i, y)) for i in range(180, 290) for y in range(0, 40)]
        ink = [(i, y) for i, y, c in box if c[0] < 30 and c[1] < 30 and c[2] > 210]
        shade = [(i, y) for i, y, c in box if c[0] < 30 and c[1] < 30 and 45 <= c[2] <= 75]
        if len(ink) < 30 or len(shade) < 30:
            fail('text %d and shadow %d pixels' % (len(ink), len(shade)))
        if max(shade)[0] <= max(ink)[0] or max(p[1] for p in shade) <= max(p[1] for p in ink):
            fail('the shadow is not below and right of its text')
        open(os.path.join(tmp, 'go-1'), 'w').close()
        s.expect('step 2')
        line = [l for l in s.lines if l.startswith('pane calls')]
        calls = int(line[0].split()[2]) if line else 0
        if not line or calls < 4 or calls % 4 or line[0].split()[-1] != 'draw':
            fail('pane function calls and redraw action: %r' % line)
        # the moved leaf shows at its new place and its old place is repainted
        wait_for(lambda: pixels(x, [(10 + 110 + 5, 220 + 25 + 5), (10 + 70 + 5, 220 + 10 + 5)]) ==
                 [(0, 0, 255), (0, 150, 0)], 'show of a moved nested face')
        open(os.path.join(tmp, 'go-2'), 'w').close()
        s.expect('sibling redraws 0')
        status, rest, err = s.finish()
    finally:
        s.kill()
    expect_eq(rest, ['done'], 'after unview/all')
    expect_eq(status, 0, 'exit status (stderr: %s)' % err)


CASES = {'window': case_window, 'events': case_events, 'resize': case_resize, 'soak': case_soak,
         'reentry': case_reentry, 'unview': case_unview, 'close': case_close, 'ports': case_ports,
         'no_display': case_no_display, 'dialogs': case_dialogs, 'paint': case_paint,
         'styles': case_styles, 'paint_match': case_paint_match, 'requesters': case_requesters,
         'editor': case_editor, 'desktop': case_desktop,
         'emailer': case_emailer}


def main():
    exe, case = os.path.abspath(sys.argv[1]), sys.argv[2]
    tmp = tempfile.mkdtemp(prefix='tv-gui-')
    x = None if case == 'no_display' else Xvfb()
    try:
        CASES[case](exe, x, tmp)
    finally:
        if x:
            x.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    print('ok')


if __name__ == '__main__':
    main()
