#!/usr/bin/env python3
"""Runs flopdup under a pseudo-terminal of its own, as a person at a terminal
runs it: the pty is its controlling terminal, standard input and output.
The caller waits for prompt texts and answers them (swapping image files
before it presses Return). Every wait is bounded."""

import os
import pty
import re
import select
import sys
import time


class SessionError(Exception):
    pass


class Session:
    def __init__(self, argv, env, show=True, timeout=60.0):
        self.timeout = timeout
        self.show = show
        # At a terminal the progress lines overwrite one another; into a
        # file or a pipe each run of them is cut down to its last one.
        self.collapse = not sys.stdout.isatty()
        self.pending = b""
        self.output = b""
        self.seen = 0  # offset after the last text that was waited for
        pid, fd = pty.fork()
        if pid == 0:
            try:
                os.execve(argv[0], argv, env)
            finally:
                os._exit(127)
        self.pid = pid
        self.fd = fd
        self.status = None

    def _read_some(self, deadline):
        """Reads what the program wrote; False at end of output."""
        left = deadline - time.monotonic()
        if left <= 0:
            return True
        ready, _, _ = select.select([self.fd], [], [], left)
        if not ready:
            return True
        try:
            chunk = os.read(self.fd, 65536)
        except OSError:  # EIO: the program closed the terminal
            chunk = b""
        if not chunk:
            return False
        self.output += chunk
        if self.show and not self.collapse:
            sys.stdout.buffer.write(chunk)
            sys.stdout.flush()
        elif self.show:
            self.pending += chunk
            self._show_pending(whole_lines_only=True)
        return True

    def _show_pending(self, whole_lines_only):
        text = self.pending.replace(b"\r\n", b"\n")
        lines = text.split(b"\n")
        rest = lines.pop()
        shown = b"".join(line.rsplit(b"\r", 1)[-1] + b"\n" for line in lines)
        if whole_lines_only:
            self.pending = rest
        else:
            shown += rest.rsplit(b"\r", 1)[-1]
            self.pending = b""
        sys.stdout.buffer.write(shown)
        sys.stdout.flush()

    def expect(self, text):
        """Waits until `text` (a regular expression) appears after the last
        text waited for, and returns the match."""
        pattern = re.compile(text.encode() if isinstance(text, str) else text)
        deadline = time.monotonic() + self.timeout
        while True:
            match = pattern.search(self.output, self.seen)
            if match:
                self.seen = match.end()
                if self.show and self.collapse:
                    self._show_pending(whole_lines_only=False)
                return match
            if time.monotonic() >= deadline:
                raise SessionError("no %r within %.0f s; output so far:\n%s"
                                   % (text, self.timeout,
                                      self.output.decode(errors="replace")))
            if not self._read_some(deadline):
                raise SessionError("the program ended before %r; output:\n%s"
                                   % (text,
                                      self.output.decode(errors="replace")))

    def send(self, data):
        os.write(self.fd, data.encode() if isinstance(data, str) else data)

    def finish(self):
        """Reads the rest of the output and returns the exit status (128 +
        the signal when killed)."""
        deadline = time.monotonic() + self.timeout
        while self._read_some(deadline):
            if time.monotonic() >= deadline:
                os.kill(self.pid, 9)
                break
        if self.show and self.collapse:
            self._show_pending(whole_lines_only=False)
        _, status = os.waitpid(self.pid, 0)
        os.close(self.fd)
        if os.WIFSIGNALED(status):
            return 128 + os.WTERMSIG(status)
        return os.WEXITSTATUS(status)
