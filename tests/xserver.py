"""An Xvfb of a test's own on a free display (-displayfd), for the window
tests and the window examples' drivers."""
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
