"""Shared pieces of the protocol client tests: free ports, servers started
and stopped by process id, and the interpreter run under a time-out."""
import contextlib, os, socket, subprocess, sys, time

HERE = os.path.dirname(os.path.abspath(__file__))
PY = sys.executable
LIMIT = 60


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def fail(msg):
    print(msg)
    sys.exit(1)


def start_server(cmd, port, cwd=None, env=None, wait=15, connect_host='127.0.0.1'):
    """Starts a server and waits until it accepts on connect_host:port."""
    p = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.time() + wait
    while time.time() < deadline:
        if p.poll() is not None:
            fail('server %s ended: %s' % (cmd, p.stderr.read().decode('latin-1')))
        try:
            socket.create_connection((connect_host, port), timeout=1).close()
            return p
        except OSError:
            time.sleep(0.05)
    stop(p)
    fail('server %s did not start' % cmd)


def stop(p):
    if p.poll() is None:
        p.kill()
    p.wait(timeout=10)


@contextlib.contextmanager
def servers():
    """A list to append started servers to; every one is stopped on the way out."""
    procs = []
    try:
        yield procs
    finally:
        for p in procs:
            stop(p)


def start_raw(procs, ports, modes):
    """One misbehaving server (raw_server.py) per (mode, key); its port goes in ports[key]."""
    for mode, key in modes:
        ports[key] = free_port()
        procs.append(start_server([PY, os.path.join(HERE, 'raw_server.py'), str(ports[key]), mode], ports[key]))


def fill(text, ports):
    """Puts each port in place of its {KEY}."""
    for k, v in ports.items():
        text = text.replace('{%s}' % k, str(v))
    return text


def run_tav(exe, text, cwd, env=None, limit=LIMIT):
    """Runs a script; returns (status, stdout without the banner, stderr)."""
    path = os.path.join(cwd, 'case.tav')
    with open(path, 'w') as f:
        f.write(text)
    e = dict(os.environ)
    e.update(env or {})
    p = subprocess.Popen([exe, '-q', path], cwd=cwd, env=e, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        out, err = p.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
        fail('interpreter timed out\n%s%s' % (out.decode('latin-1'), err.decode('latin-1')))
    return p.returncode, out.decode('latin-1'), err.decode('latin-1')


def expect(got, want, what):
    if got != want:
        fail('%s:\n--- expected\n%s\n--- got\n%s' % (what, want, got))


def expect_lines(exe, text, want, cwd, env=None, limit=LIMIT):
    rc, out, err = run_tav(exe, text, cwd, env, limit)
    expect(out, want, 'output (status %d, stderr: %s)' % (rc, err))
    return out


def openssl(*args, cwd):
    r = subprocess.run(['openssl'] + list(args), cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=LIMIT)
    if r.returncode != 0:
        fail('openssl %s: %s' % (' '.join(args), r.stdout.decode('latin-1')))


def make_certs(tmp):
    """A throw-away CA and a server certificate it signs for localhost and
    127.0.0.1, plus a self-signed certificate nobody trusts. Returns the
    paths (ca, cert, key, rogue_cert, rogue_key)."""
    ext = os.path.join(tmp, 'san.ext')
    with open(ext, 'w') as f:
        f.write('subjectAltName=DNS:localhost,IP:127.0.0.1\n')
    openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=Test CA',
            '-keyout', 'ca.key', '-out', 'ca.pem', cwd=tmp)
    openssl('req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=localhost', '-keyout', 'server.key',
            '-out', 'server.csr', cwd=tmp)
    openssl('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
            '-days', '2', '-extfile', ext, '-out', 'server.pem', cwd=tmp)
    openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=localhost',
            '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1', '-keyout', 'rogue.key', '-out', 'rogue.pem',
            cwd=tmp)
    j = lambda n: os.path.join(tmp, n)
    return j('ca.pem'), j('server.pem'), j('server.key'), j('rogue.pem'), j('rogue.key')
