#!/usr/bin/env python3
"""Golden script test: run NAME.tav and compare its output with NAME.out.

The banner (first stdout line) is dropped. Optional files beside the script:
  NAME.err     expected standard error
  NAME.status  expected exit status (default 0)
  NAME.args    command-line arguments, one per line; {script} stands for the
               script path. When the arguments do not name the script, its
               text is fed to standard input instead (console tests).
  NAME.env     KEY=VALUE lines added to the environment; {exe_dir} in a
               value stands for the interpreter's directory
  NAME.timeout seconds the script may run (default 110): scripts that once
               hung or slowed down without bound fail fast. T2_SCRIPT_TIMEOUT,
               when set, overrides it (the collector stress mode is many
               times slower).
In standard error the script's path reads {script}.
"""
import difflib, os, subprocess, sys

def read(path):
    with open(path, 'rb') as f:
        return f.read()

def main():
    exe, script = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    base = script[:-4]
    args, stdin = [script], None
    if os.path.exists(base + '.args'):
        lines = read(base + '.args').decode().splitlines()
        args = [a.replace('{script}', script) for a in lines]
        if not any('{script}' in a for a in lines):
            stdin = read(script)
    env = dict(os.environ)
    if os.path.exists(base + '.env'):
        for line in read(base + '.env').decode().splitlines():
            if '=' in line:
                k, v = line.split('=', 1)
                env[k] = v.replace('{exe_dir}', os.path.dirname(exe))
    limit = 110
    if os.path.exists(base + '.timeout'):
        limit = float(read(base + '.timeout').strip())
    limit = float(os.environ.get('T2_SCRIPT_TIMEOUT', limit))
    try:
        p = subprocess.run([exe] + args, input=stdin if stdin is not None else b'',
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           cwd=os.path.dirname(script), env=env, timeout=limit)
    except subprocess.TimeoutExpired:
        print('--- still running after %g s' % limit)
        sys.exit(1)
    p.stderr = p.stderr.replace(script.encode(), b'{script}')
    out = p.stdout.split(b'\n', 1)[1] if b'\n' in p.stdout else b''
    ok = True
    def compare(label, got, want):
        nonlocal ok
        if got != want:
            ok = False
            sys.stdout.write('--- %s differs:\n' % label)
            sys.stdout.writelines(difflib.unified_diff(
                want.decode('latin-1').splitlines(True), got.decode('latin-1').splitlines(True),
                'expected', 'actual'))
            sys.stdout.write('\n')
    compare('stdout', out, read(base + '.out') if os.path.exists(base + '.out') else b'')
    if os.path.exists(base + '.err'):
        compare('stderr', p.stderr, read(base + '.err'))
    want_status = int(read(base + '.status').strip()) if os.path.exists(base + '.status') else 0
    if p.returncode != want_status:
        ok = False
        print('--- exit status %d, expected %d' % (p.returncode, want_status))
        sys.stdout.write(p.stderr.decode('latin-1')[-4000:])
    sys.exit(0 if ok else 1)

main()
