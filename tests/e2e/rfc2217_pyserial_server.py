#!/usr/bin/python3
"""A device server for the tests: pyserial's RFC 2217 server side
(serial.rfc2217.PortManager) serving a pseudo-terminal on a loopback port.

    rfc2217_pyserial_server.py --tty PATH --ready FILE --state FILE

It listens on 127.0.0.1 on a free port and writes that port's number to
--ready once it listens. It serves one connection at a time, for ever, until
SIGTERM. After every command it writes how the port stands to --state, one
line of NAME=VALUE pairs, so that a test can check what a client asked of it.

A pseudo-terminal has no modem lines: the port here keeps DTR and RTS as they
are set (they show in the state file), reads CTS and DSR high, RI and DCD low.
Whatever else the pseudo-terminal refuses (a word length or parity other than
8N1) pyserial refuses as it would on a real port. pyserial's own log goes to
standard error.
"""

import argparse
import logging
import os
import select
import signal
import socket
import sys
import termios

import serial
import serial.rfc2217


class PtyPort(serial.Serial):
    """A pseudo-terminal as a serial port with modem lines of its own."""

    def _reconfigure_port(self, force_update=False):
        try:
            super()._reconfigure_port(force_update)
        except termios.error:
            # The pseudo-terminal takes the rate but refuses another word
            # length, parity or stop bits: it is set to 8N1, and the port
            # keeps what was asked, as a real one would hold it.
            held = (self._bytesize, self._parity, self._stopbits)
            self._bytesize, self._parity, self._stopbits = 8, "N", 1
            try:
                super()._reconfigure_port(force_update)
            finally:
                self._bytesize, self._parity, self._stopbits = held

    def _update_dtr_state(self):
        pass

    def _update_rts_state(self):
        pass

    @property
    def cts(self):
        return True

    @property
    def dsr(self):
        return True

    @property
    def ri(self):
        return False

    @property
    def cd(self):
        return False


def write_atomically(path, text):
    scratch = path + ".new"
    with open(scratch, "w") as out:
        out.write(text)
    os.rename(scratch, path)


def state_line(port):
    return (
        "dtr=%d rts=%d break=%d xonxoff=%d rtscts=%d baud=%d bytesize=%d parity=%s stopbits=%s\n"
        % (
            port.dtr,
            port.rts,
            port.break_condition,
            port.xonxoff,
            port.rtscts,
            port.baudrate,
            port.bytesize,
            port.parity,
            port.stopbits,
        )
    )


class Connection:
    """What PortManager writes to: the client's socket."""

    def __init__(self, sock):
        self.sock = sock

    def write(self, data):
        self.sock.sendall(data)


def serve(client, port, state_path, log):
    manager = serial.rfc2217.PortManager(port, Connection(client), logger=log)
    pty_fd = port.fileno()
    last_state = None
    while True:
        ready, _, _ = select.select([client, pty_fd], [], [], 0.1)
        if client in ready:
            data = client.recv(4096)
            if not data:
                return
            for to_port in manager.filter(data):
                port.write(to_port)
        if pty_fd in ready:
            data = os.read(pty_fd, 4096)
            if data:
                client.sendall(b"".join(manager.escape(data)))
        manager.check_modem_lines()
        state = state_line(port)
        if state != last_state:
            write_atomically(state_path, state)
            last_state = state


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tty", required=True)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--state", required=True)
    options = parser.parse_args()

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    logging.basicConfig(stream=sys.stderr, level=logging.DEBUG, format="%(message)s")
    log = logging.getLogger("pyserial")

    port = PtyPort(options.tty, 9600, timeout=0)
    # Low until a client raises them, so that what it asks shows.
    port.dtr = False
    port.rts = False
    write_atomically(options.state, state_line(port))

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    write_atomically(options.ready, "%d\n" % listener.getsockname()[1])
    while True:
        client, _ = listener.accept()
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            serve(client, port, options.state, log)
        except Exception as error:  # the connection ends, the server goes on
            log.warning("connection ended: %r", error)
        finally:
            client.close()


if __name__ == "__main__":
    main()
