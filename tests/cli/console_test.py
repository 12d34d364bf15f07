#!/usr/bin/env python3
"""The console on a terminal, driven through a pseudo-terminal: editing
keys, history across sessions, completion, multi-line input, Ctrl-C and
Ctrl-D. Every wait has a time-out. Usage: console_test.py EXE"""
import os, pty, select, shutil, signal, sys, tempfile, time, unittest

EXE = os.path.abspath(sys.argv.pop(1))
LEFT, UP, CTRL_A, CTRL_C, CTRL_D, TAB = b'\x1b[D', b'\x1b[A', b'\x01', b'\x03', b'\x04', b'\t'


class Session:
    def __init__(self, state_dir):
        env = dict(os.environ, TERM='xterm', XDG_STATE_HOME=state_dir, HOME=state_dir)
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(EXE, [EXE], env)
        self.out = b''

    def send(self, data):
        os.write(self.fd, data)

    def expect(self, text, timeout=20):
        """Wait until text appears in the output after what was already matched."""
        end = time.time() + timeout
        while text not in self.out:
            left = end - time.time()
            if left <= 0:
                raise AssertionError('timed out waiting for %r; got %r' % (text, self.out[-400:]))
            r, _, _ = select.select([self.fd], [], [], left)
            if r:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b''
                if not chunk:
                    raise AssertionError('session ended waiting for %r; got %r' % (text, self.out[-400:]))
                self.out += chunk
        self.out = self.out[self.out.index(text) + len(text):]

    def line(self, text, answer):
        self.send(text + b'\r')
        self.expect(answer)

    def wait_exit(self, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            try:
                r, _, _ = select.select([self.fd], [], [], 0.1)
                if r:
                    self.out += os.read(self.fd, 4096)
            except OSError:
                pass
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                return os.waitstatus_to_exitcode(status)
        self.kill()
        raise AssertionError('the console did not end')

    def kill(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        except OSError:
            pass
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1


class Console(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='tv-console-')
        self.sessions = []

    def tearDown(self):
        for s in self.sessions:
            s.kill()
        shutil.rmtree(self.dir)

    def start(self):
        s = Session(self.dir)
        self.sessions.append(s)
        s.expect(b'>> ')
        return s

    def test_editing_keys_and_history(self):
        s = self.start()
        s.line(b'print 12' + LEFT + LEFT + b'3', b'312')
        s.line(b'1 + 2', b'== 3')
        s.line(b'10 * 2' + CTRL_A + b'5 + ', b'== 30')
        s.line(UP + UP, b'== 3')  # the line before the last
        s.line(b'zzq-only-word: 5', b'== 5')
        s.line(b'zzq' + TAB + b'+ 1', b'== 6')

    def test_history_is_kept_across_sessions(self):
        s = self.start()
        s.line(b'41 + 1', b'== 42')
        s.expect(b'>> ')
        time.sleep(0.2)
        s.send(CTRL_D)
        self.assertEqual(s.wait_exit(), 0)
        self.assertTrue(os.path.exists(os.path.join(self.dir, 'tavro-view', 'history')))
        s = self.start()
        s.line(UP, b'== 42')

    def test_open_brackets_continue_on_the_next_line(self):
        s = self.start()
        s.send(b'b: [1 2\r')
        s.expect(b'.. ')
        s.send(b'{x\r')
        s.expect(b'.. ')
        s.send(b'y} 3]\r')
        s.expect(b'>> ')
        s.line(b'reduce [length? b b/3]', b'== [4 "x^/y"]')

    def test_ctrl_c_interrupts_evaluation_and_clears_the_line(self):
        s = self.start()
        for loop in [b'forever []', b'n: 0 forever [n: n + 1]', b'attempt [forever [try [1]]]']:
            s.send(loop + b'\r')
            time.sleep(0.3)
            s.send(CTRL_C)
            s.expect(b'(escape)')
            s.expect(b'>> ')
        s.send(b'no-such-word-typed')
        time.sleep(0.2)
        s.send(CTRL_C)
        s.expect(b'>> ')
        s.line(b'2 + 2', b'== 4')
        self.assertNotIn(b'not-defined', s.out)

    def test_ctrl_d_at_an_empty_prompt_quits_with_a_newline(self):
        s = self.start()
        s.line(b'1', b'== 1')
        s.expect(b'>> ')
        time.sleep(0.2)  # let the editor take the terminal before the key
        s.send(CTRL_D)
        self.assertEqual(s.wait_exit(), 0)
        self.assertTrue(s.out.endswith(b'\n'), s.out)


if __name__ == '__main__':
    unittest.main()
