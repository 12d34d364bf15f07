"""What the window tests and the window examples' drivers share: an Xvfb
of a test's own on a free display (-displayfd), and a program's output
read line by line with time-outs."""
import os, select, subprocess, time


def start_xvfb(screen, limit=30):
    """Starts Xvfb with one screen of that geometry (e.g. '800x600x24').
    Returns (process, environment with DISPLAY set); raises RuntimeError,
    with the server stopped, when it does not come up within limit seconds."""
    r, w = os.pipe()
    # -noreset: the server would reset whenever its last client left,
    # refusing whoever connects meanwhile.
    proc = subprocess.Popen(['Xvfb', '-displayfd', str(w), '-screen', '0', screen, '-noreset', '-nolisten', 'tcp'],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    got = b''
    deadline = time.time() + limit
    try:
        while not got.endswith(b'\n'):
            if not select.select([r], [], [], max(deadline - time.time(), 0))[0]:
                raise RuntimeError('Xvfb did not start')
            chunk = os.read(r, 64)
            if not chunk:
                raise RuntimeError('Xvfb exited at start')
            got += chunk
    except RuntimeError:
        stop_xvfb(proc)
        raise
    finally:
        os.close(r)
    env = dict(os.environ, DISPLAY=':' + got.decode().strip())
    env.pop('WAYLAND_DISPLAY', None)
    return proc, env


def stop_xvfb(proc):
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class LineReader:
    """A process whose standard output is read line by line; every line
    read is kept in lines."""

    def __init__(self, proc):
        self.proc = proc
        self.buf = b''
        self.lines = []

    def read_until(self, matches, timeout):
        """The first new line for which matches(line) holds, or None when
        the output ends or the time runs out first."""
        deadline = time.time() + timeout
        while True:
            while b'\n' in self.buf:
                line, self.buf = self.buf.split(b'\n', 1)
                line = line.decode('latin-1')
                self.lines.append(line)
                if matches(line):
                    return line
            ready = select.select([self.proc.stdout], [], [], max(deadline - time.time(), 0))[0]
            chunk = os.read(self.proc.stdout.fileno(), 4096) if ready else b''
            if not chunk:
                return None
            self.buf += chunk

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
