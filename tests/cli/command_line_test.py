#!/usr/bin/env python3
"""The command line as the shell and the kernel use it: #! scripts with
arguments, -q, and exit statuses of --do text. Usage: command_line_test.py EXE"""
import os, shutil, subprocess, sys, tempfile, unittest

EXE = os.path.abspath(sys.argv.pop(1))


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60, **kw)


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='tv-cli-')

    def tearDown(self):
        shutil.rmtree(self.dir)

    def script(self, first_line, body):
        path = os.path.join(self.dir, 'hello')
        with open(path, 'w') as f:
            f.write(first_line + '\n' + body)
        os.chmod(path, 0o755)
        return path

    def test_kernel_runs_a_hash_bang_script_with_arguments(self):
        body = 'TAVRO [Title: "hi"]\nprint system/script/title\nprobe system/options/args\nquit/return 3\n'
        # one interpreter argument after the path, and env -S splitting several
        env = dict(os.environ, PATH=os.path.dirname(EXE) + os.pathsep + os.environ['PATH'])
        for line in ['#!%s -q' % EXE, '#!/usr/bin/env -S %s -q' % os.path.basename(EXE)]:
            p = run([self.script(line, body), 'a b', '-x'], env=env)
            self.assertEqual(p.stdout, b'hi\n["a b" "-x"]\n', line)
            self.assertEqual(p.returncode, 3)

    def test_quiet_drops_only_the_banner(self):
        for flag in ['-q', '--quiet']:
            p = run([EXE, flag, '--do', 'print 1 + 1'])
            self.assertEqual((p.stdout, p.returncode), (b'2\n', 0))
        p = run([EXE, '--do', 'print 1'])
        self.assertTrue(p.stdout.startswith(b'TAVRO 2 clone -- '))

    def test_do_text_statuses(self):
        cases = [('print 1', 0, b''), ('1 / 0', 1, b'** Script error: divide-by-zero  \n'
                                                    b'** Where: --do line 1 near: 1 / 0\n'),
                 ('quit/return 7', 7, b''), ('print 1\n\nprint first []', 1, None)]
        for text, status, err in cases:
            p = run([EXE, '-q', '--do', text])
            self.assertEqual(p.returncode, status, text)
            if err is not None:
                self.assertEqual(p.stderr, err, text)

    def test_stdin_script_error_names_its_line(self):
        p = run([EXE, '-q', '-'], input=b'print 1\n\nfoo: 2\nfoo + "x"\n')
        self.assertEqual(p.returncode, 1)
        self.assertIn(b'** Where: stdin line 4 near: foo + "x"\n', p.stderr)

    def test_cmake_install_puts_it_on_the_path(self):
        prefix = os.path.join(self.dir, 'prefix')
        p = run(['cmake', '--install', os.path.dirname(EXE), '--prefix', prefix])
        self.assertEqual(p.returncode, 0, p.stderr)
        env = dict(os.environ, PATH=os.path.join(prefix, 'bin') + os.pathsep + os.environ['PATH'])
        p = run(['tavro-view', '-q', '-'], input=b'print 6 * 7\n', env=env)
        self.assertEqual(p.stdout, b'42\n')


if __name__ == '__main__':
    unittest.main()
