"""A small blocking WebSocket client for the tests of serve's stream: the
handshake, then the server's text messages one at a time. It asks for no
extension, so the frames come uncompressed; the server's pings are
answered, as a browser answers them."""
from __future__ import absolute_import, division, print_function

import base64
import os
import socket
import struct

TEXT, CLOSE, PING, CONTINUATION = 0x1, 0x8, 0x9, 0x0
PONG = 0xA


class Refused(Exception):
    """The server answered the handshake with another status than 101."""

    def __init__(self, status):
        Exception.__init__(self, 'handshake answered with %d' % status)
        self.status = status


class Stream(object):
    """A WebSocket opened on 127.0.0.1:port at `path`, with the Host header
    `host` (the server's own by default) and an Origin when given."""

    def __init__(self, port, path, host=None, origin=None, timeout=10.0):
        self.connection = socket.create_connection(('127.0.0.1', port), timeout=timeout)
        self.buffered = b''
        key = base64.b64encode(os.urandom(16)).decode('ascii')
        lines = ['GET %s HTTP/1.1' % path, 'Host: %s' % (host or '127.0.0.1:%d' % port),
                 'Upgrade: websocket', 'Connection: Upgrade', 'Sec-WebSocket-Key: ' + key,
                 'Sec-WebSocket-Version: 13']
        if origin is not None:
            lines.append('Origin: ' + origin)
        self.connection.sendall(('\r\n'.join(lines) + '\r\n\r\n').encode('ascii'))
        head = self.read_until(b'\r\n\r\n')
        status = int(head.split(b' ', 2)[1])
        if status != 101:
            self.close()
            raise Refused(status)

    def read_until(self, end):
        while end not in self.buffered:
            self.fill()
        head, _, self.buffered = self.buffered.partition(end)
        return head

    def fill(self):
        read = self.connection.recv(1 << 16)
        if not read:
            raise EOFError('the stream ended')
        self.buffered += read

    def read_exactly(self, count):
        while len(self.buffered) < count:
            self.fill()
        read, self.buffered = self.buffered[:count], self.buffered[count:]
        return read

    def frame(self):
        """(opcode, whether it ends its message, payload) of the next frame."""
        first, second = struct.unpack('!BB', self.read_exactly(2))
        length = second & 0x7F
        if length == 126:
            length = struct.unpack('!H', self.read_exactly(2))[0]
        elif length == 127:
            length = struct.unpack('!Q', self.read_exactly(8))[0]
        return first & 0x0F, bool(first & 0x80), self.read_exactly(length)

    def send(self, opcode, payload):
        """A frame from the client, masked as the protocol asks of clients."""
        mask = os.urandom(4)
        masked = bytes(bytearray(byte ^ mask[index % 4]
                                 for index, byte in enumerate(bytearray(payload))))
        self.connection.sendall(struct.pack('!BB', 0x80 | opcode, 0x80 | len(payload)) +
                                mask + masked)

    def next_text(self):
        """The next text message; EOFError once the server closed the stream."""
        parts = []
        while True:
            opcode, final, payload = self.frame()
            if opcode == PING:
                self.send(PONG, payload)
                continue
            if opcode == CLOSE:
                raise EOFError('the stream was closed')
            if opcode in (TEXT, CONTINUATION):
                parts.append(payload)
                if final:
                    return b''.join(parts).decode('utf-8')

    def close(self):
        self.connection.close()
