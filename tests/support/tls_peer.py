#!/usr/bin/env python3
"""A TLS line server for the TLS seam's tests, and the wrapper that runs a test beside it.

    tls_peer.py [--] COMMAND [ARGS...]   serve while COMMAND runs; exit with its status
    tls_peer.py --serve [--end COMMAND]  serve until interrupted; with --end, each
                                         connection runs COMMAND (below) a second
                                         after it accepted a LOGIN

It makes a self-signed certificate (openssl) in a temporary folder, listens on
127.0.0.1 and gives COMMAND TOBRAKIN_TLS_PEER=127.0.0.1:PORT and
TOBRAKIN_TLS_PEER_SHA256=<hex of the certificate's SHA-256>. Wine passes both
on to a Windows test program.

Each connection goes as on the lobby server: the greeting, plain lines until
"STLS", "OK cmd=STLS", the handshake, the greeting again inside TLS. Before
STLS, "PEERMODE MODE" (answered "OK cmd=PEERMODE") chooses how the handshake goes:
    normal      the greeting goes in the same write as the end of the handshake
    tls1.2      the same, TLS 1.2 only
    tls1.3      the same, TLS 1.3 only
    stall       half of the server's first flight, then silence
    garbage     a plain-text answer to the client hello, the connection left open
    hangup      the connection closed once the client hello is in
    weak        TLS 1.2 with a certificate of an RSA key of 512 bits
Lines inside TLS:
    VERSION     "VERSION TLSv1.2" (what the server negotiated)
    CLOSES      "CLOSES N": how many connections so far ended with the client's close_notify
    BURST N     the lines burst_line(0) .. burst_line(N - 1), sent while reading on
    LOGIN NAME ...  "ACCEPTED NAME", as a lobby server that takes the login
Each of these sends "BYE" and then ends the connection its way; the TCP
connection stays open unless said, so that only the TLS bytes can end it:
    CLOSE       close_notify
    ABORT       a TCP close without close_notify
    RESET       a TCP reset
    MIDLINE     "half a line" without its line end, then close_notify
    CORRUPT     a record with one byte changed, which fails to decrypt
    ALERT       a fatal alert (bad record MAC), encrypted as records are
    PLAINALERT  a fatal alert (handshake failure) in clear
    OVERSIZED   a record header that announces 65535 bytes
    PLAINTEXT   a line of plain text where records belong
    HALFRECORD  the first half of a record, then a TCP close
    other       echoed back
"""
import hashlib
import os
import select
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time

GREETING = b"TASSERVER 0.38-tls-peer * 8201 0\n"
ALPHABET = "abcdefghijklmnopqrstuvwxyz" * 2000  # longer than any burst line
# Bytes queued for the client before the burst stops adding more.
BURST_QUEUE = 256 * 1024
# Burst lines go into TLS in writes of about this size, so that records
# (16 KiB at most) cut lines at any point.
BURST_WRITE = 40 * 1024
IDLE_LIMIT = 120  # seconds: a client that went away without closing

closes_lock = threading.Lock()
closes = 0  # connections that the client ended with close_notify


def burst_line(i):
    """Line i of a burst; tests/net/tls_test.cpp makes the same bytes."""
    length = 16384 + (i * 131) % 30000 if i % 97 == 0 else (i * 37) % 300
    start = i % 26
    return ("B%d %s\n" % (i, ALPHABET[start:start + length])).encode()


def make_certificate(folder, bits=2048):
    cert, key = (os.path.join(folder, f"{name}-{bits}.pem") for name in ("cert", "key"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", f"rsa:{bits}", "-nodes", "-days", "2",
                    "-subj", "/CN=localhost", "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(cert) as f:
        der = ssl.PEM_cert_to_DER_cert(f.read())
    return cert, key, hashlib.sha256(der).hexdigest()


def context(certificates, mode):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    if mode == "weak":
        # OpenSSL refuses so small a key unless told that nothing is too weak;
        # a signature of TLS 1.3 (RSA-PSS) does not fit in it at all.
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
        ctx.maximum_version = ssl.TLSVersion.TLSv1_2
        ctx.load_cert_chain(*certificates["weak"])
        return ctx
    ctx.load_cert_chain(*certificates["normal"])
    if mode == "tls1.2":
        ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    if mode == "tls1.3":
        ctx.minimum_version = ssl.TLSVersion.TLSv1_3
    return ctx


def wait_for_close(sock):
    """Keeps the connection until the client ends it (or stays away too long)."""
    sock.setblocking(True)
    sock.settimeout(IDLE_LIMIT)
    try:
        while sock.recv(65536):
            pass
    except OSError:
        pass


class Connection:
    def __init__(self, sock, certificates, end):
        self.sock, self.certificates, self.end = sock, certificates, end
        self.plain = b""  # received before TLS and not yet used

    def read_plain_line(self):
        while b"\n" not in self.plain:
            data = self.sock.recv(4096)
            if not data:
                return None
            self.plain += data
        line, self.plain = self.plain.split(b"\n", 1)
        return line.decode(errors="replace").rstrip("\r")

    def serve(self):
        self.sock.sendall(GREETING)
        mode = "normal"
        while True:
            line = self.read_plain_line()
            if line is None:
                return
            if line.startswith("PEERMODE "):
                mode = line.split(" ", 1)[1]
                self.sock.sendall(b"OK cmd=PEERMODE\n")
            elif line == "STLS":
                self.sock.sendall(b"OK cmd=STLS\n")
                break
            else:
                self.sock.sendall(b"SERVERMSG plain line before STLS\n")
        if mode in ("garbage", "hangup"):
            if not self.plain and not self.sock.recv(65536):  # the client hello
                return
            if mode == "garbage":
                self.sock.sendall(b"HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
                wait_for_close(self.sock)
            return
        tls = TlsConnection(self.sock, context(self.certificates, mode), self.plain, self.end)
        if tls.handshake(stall=mode == "stall"):
            tls.run()


class TlsConnection:
    """TLS through memory buffers, so that the peer decides what goes in which TCP write."""

    def __init__(self, sock, ctx, received, end=None):
        self.sock = sock
        self.incoming, self.outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        self.tls = ctx.wrap_bio(self.incoming, self.outgoing, server_side=True)
        self.incoming.write(received)
        self.queue = bytearray()  # encrypted, not yet sent
        self.burst_next = self.burst_end = 0
        self.lines = b""
        self.end = end  # the command that ends the connection a while after a LOGIN
        self.end_at = None

    def handshake(self, stall):
        while True:
            try:
                self.tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                flight = self.outgoing.read()
                if stall and flight:
                    self.sock.sendall(flight[:len(flight) // 2])
                    wait_for_close(self.sock)
                    return False
                if flight:
                    self.sock.sendall(flight)
                data = self.sock.recv(65536)
                if not data:
                    return False
                self.incoming.write(data)
            except (ssl.SSLError, OSError):
                return False
        # The end of the handshake and the first application record in one
        # write, as a server may do: the client must keep what follows its
        # last handshake message.
        self.tls.write(GREETING)
        self.sock.sendall(self.outgoing.read())
        return True

    def write(self, data):
        self.tls.write(data)
        self.queue += self.outgoing.read()

    def flush(self):
        self.sock.setblocking(True)
        self.sock.sendall(self.queue)
        self.queue.clear()

    def top_up_burst(self):
        while self.burst_next < self.burst_end and len(self.queue) < BURST_QUEUE:
            chunk = []
            size = 0
            while self.burst_next < self.burst_end and size < BURST_WRITE:
                line = burst_line(self.burst_next)
                chunk.append(line)
                size += len(line)
                self.burst_next += 1
            self.write(b"".join(chunk))

    def end_connection(self, how):
        """Ends the connection as the command `how` says, after "BYE"."""
        if how == b"MIDLINE":
            self.write(b"BYE\nhalf a line")
        else:
            self.write(b"BYE\n")
        self.flush()
        if how in (b"CLOSE", b"MIDLINE"):
            try:
                self.tls.unwrap()
            except ssl.SSLWantReadError:  # the client's close_notify is not awaited
                pass
            self.sock.sendall(self.outgoing.read())
        elif how == b"CORRUPT":
            self.tls.write(b"a line that never arrives\n")
            record = bytearray(self.outgoing.read())
            record[-1] ^= 0x55
            self.sock.sendall(record)
        elif how == b"ALERT":
            # A record that fails OpenSSL's own check makes it answer with a
            # fatal alert, encrypted as every record is by now.
            self.incoming.write(b"\x17\x03\x03\x00\x40" + bytes(64))
            try:
                self.tls.read(1)
            except ssl.SSLError:
                pass
            self.sock.sendall(self.outgoing.read())
        elif how == b"PLAINALERT":
            self.sock.sendall(b"\x15\x03\x03\x00\x02\x02\x28")
        elif how == b"OVERSIZED":
            self.sock.sendall(b"\x17\x03\x03\xff\xff" + bytes(1000))
        elif how == b"PLAINTEXT":
            self.sock.sendall(b"SERVERMSG plain text after the handshake\n")
        elif how == b"HALFRECORD":
            self.tls.write(b"a line cut off with its record\n")
            record = self.outgoing.read()
            self.sock.sendall(record[:len(record) // 2])
        if how == b"RESET":
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        if how not in (b"ABORT", b"RESET", b"HALFRECORD"):
            wait_for_close(self.sock)
        self.sock.close()

    def command(self, line):
        """False when the connection is over."""
        if line.startswith(b"LOGIN "):
            self.write(b"ACCEPTED " + line.split()[1] + b"\n")
            if self.end:
                self.end_at = time.monotonic() + 1
        elif line == b"VERSION":
            self.write(b"VERSION " + self.tls.version().encode() + b"\n")
        elif line == b"CLOSES":
            with closes_lock:
                self.write(b"CLOSES %d\n" % closes)
        elif line.startswith(b"BURST "):
            self.burst_next, self.burst_end = 0, int(line.split()[1])
        elif line in ENDS:
            self.end_connection(line)
            return False
        else:
            self.write(line + b"\n")
        return True

    def run(self):
        self.sock.setblocking(False)
        try:
            while True:
                self.top_up_burst()
                if self.end_at is not None and time.monotonic() >= self.end_at:
                    self.end_connection(self.end)
                    return
                wait = IDLE_LIMIT if self.end_at is None else max(0, self.end_at - time.monotonic())
                readable, writable, _ = select.select(
                    [self.sock], [self.sock] if self.queue else [], [], wait)
                if not readable and not writable:
                    if self.end_at is not None:
                        continue
                    return
                if writable:
                    sent = self.sock.send(self.queue)
                    del self.queue[:sent]
                if readable:
                    data = self.sock.recv(65536)
                    if not data:
                        return
                    self.incoming.write(data)
                    if not self.read_lines():
                        return
        except (ssl.SSLError, OSError):
            return

    def read_lines(self):
        global closes
        while True:
            try:
                data = self.tls.read(65536)
            except ssl.SSLWantReadError:
                break
            if not data:  # the client's close_notify, counted before the TCP close
                with closes_lock:
                    closes += 1
                return False
            self.lines += data
        *complete, self.lines = self.lines.split(b"\n")
        for line in complete:
            if not self.command(line):
                return False
        return True


ENDS = (b"CLOSE", b"ABORT", b"RESET", b"MIDLINE", b"CORRUPT", b"ALERT", b"PLAINALERT",
        b"OVERSIZED", b"PLAINTEXT", b"HALFRECORD")


def serve(listener, certificates, end):
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=serve_one, args=(sock, certificates, end), daemon=True).start()


def serve_one(sock, certificates, end):
    try:
        Connection(sock, certificates, end).serve()
    except OSError:
        pass
    finally:
        sock.close()


def main(argv):
    if argv and argv[0] == "--":
        argv = argv[1:]
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    end = None
    if argv[:1] == ["--serve"] and len(argv) == 3 and argv[1] == "--end":
        end = argv[2].encode()
        argv = ["--serve"]
    with tempfile.TemporaryDirectory(prefix="tls-peer.") as folder:
        cert, key, sha256 = make_certificate(folder)
        weak_cert, weak_key, weak_sha256 = make_certificate(folder, 512)
        certificates = {"normal": (cert, key), "weak": (weak_cert, weak_key)}
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(64)
        address = "127.0.0.1:%d" % listener.getsockname()[1]
        threading.Thread(target=serve, args=(listener, certificates, end), daemon=True).start()
        if argv == ["--serve"]:
            print("TOBRAKIN_TLS_PEER=%s TOBRAKIN_TLS_PEER_SHA256=%s" % (address, sha256), flush=True)
            threading.Event().wait()
        env = dict(os.environ, TOBRAKIN_TLS_PEER=address, TOBRAKIN_TLS_PEER_SHA256=sha256,
                   TOBRAKIN_TLS_PEER_WEAK_SHA256=weak_sha256)
        return subprocess.call(argv, env=env)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
