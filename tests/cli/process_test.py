#!/usr/bin/env python3
"""launch, run and the environment seen by started processes. A launched
child inherits the output pipes, so reading them to their end waits for it.
Usage: process_test.py EXE"""
import os, shutil, subprocess, sys, tempfile, unittest

EXE = os.path.abspath(sys.argv.pop(1))


class Processes(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='tv-proc-')
        with open(os.path.join(self.dir, 'child.tav'), 'w') as f:
            f.write('print ["child" mold system/options/args get-env "TV_FROM_PARENT"]\n')

    def tearDown(self):
        shutil.rmtree(self.dir)

    def run_tv(self, code, env=None):
        return subprocess.run([EXE, '-q', '--do', code], cwd=self.dir, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60, env=env)

    def test_launch_passes_text_and_environment_to_a_new_interpreter(self):
        p = self.run_tv('set-env "TV_FROM_PARENT" "yes" launch/as-is "child.tav a b" print "parent"')
        self.assertIn(b'parent\n', p.stdout)
        self.assertIn(b'child ["a" "b"] yes\n', p.stdout)
        self.assertEqual(p.returncode, 0)
        # without /as-is the text is the one script name
        p = self.run_tv('launch "child.tav a b"')
        self.assertIn(b'cannot-open child.tav a b', p.stderr)

    def test_a_launched_child_writes_a_file(self):
        with open(os.path.join(self.dir, 'writer.tav'), 'w') as f:
            f.write('write %from-child.txt rejoin ["written by " first system/options/args]\n')
        # the child holds the output pipe, so reading it to its end waits for the child
        p = self.run_tv('launch/as-is "writer.tav kid"')
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(os.path.join(self.dir, 'from-child.txt')) as f:
            self.assertEqual(f.read(), 'written by kid')

    def test_no_shell_sees_the_text(self):
        os.mkdir(os.path.join(self.dir, 'x'))
        for code in ['launch "; rm -rf x"', 'launch/as-is "; rm -rf x"', 'launch "$(rm -rf x)"',
                     'run "; rm -rf x"']:
            env = dict(os.environ, PATH=self.dir)  # no xdg-open: run does nothing
            self.run_tv(code, env=env)
            self.assertTrue(os.path.isdir(os.path.join(self.dir, 'x')), code)

    def test_launch_quit_ends_the_parent(self):
        p = self.run_tv('launch/quit "child.tav" print "not reached"')
        self.assertEqual(p.returncode, 0)
        self.assertNotIn(b'not reached', p.stdout)
        self.assertIn(b'child', p.stdout)

    def test_run_hands_the_text_to_the_opener_without_waiting(self):
        log = os.path.join(self.dir, 'opened')
        opener = os.path.join(self.dir, 'xdg-open')
        with open(opener, 'w') as f:
            # each opener writes its own part file: two run at once
            f.write('#!/bin/sh\nprintf "%%s|" "$@" > %s.$$ && mv %s.$$ %s\n' % (log, log, log))
        os.chmod(opener, 0o755)
        env = dict(os.environ, PATH=self.dir + os.pathsep + os.environ['PATH'])
        p = self.run_tv('probe run %a/b.txt probe run "x y" probe run none', env=env)
        self.assertEqual(p.stdout, b'none\nnone\nnone\n')
        p.returncode == 0 or self.fail(p.stderr)
        # the last opener started wins the log; each got exactly one argument
        with open(log) as f:
            self.assertIn(f.read(), ['a/b.txt|', 'x y|'])

    def test_environment_round_trips(self):
        p = self.run_tv('''
            set-env "TV_A" "one two" print get-env "TV_A"
            set-env 'TV_A 42 probe get-env 'TV_A
            e: list-env probe select e "TV_A" probe even? length? e
            set-env "TV_A" none probe get-env "TV_A" probe find list-env "TV_A"
            probe error? try [set-env "A=B" 1] probe error? try [get-env ""]
        ''')
        self.assertEqual(p.stdout, b'one two\n"42"\n"42"\ntrue\nnone\nnone\ntrue\ntrue\n', p.stderr)


if __name__ == '__main__':
    unittest.main()
