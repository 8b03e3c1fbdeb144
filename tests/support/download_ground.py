#!/usr/bin/env python3
"""A ground on which the engine's real downloader runs without the internet.

    download_ground.py [--padding MB] [--timeout S] [--] COMMAND [ARGS...]

Runs COMMAND, and with it every downloader it starts, in a private network
namespace that has loopback alone and a private mount namespace (`unshare
-mn`, as root), so that no mistake can reach an outside host. Inside, on
127.0.0.1, it serves
  - a rapid repository "test" (versions.gz, packages/<md5>.sdp and
    streamer.cgi) holding the game that tools/real_content makes, as the
    loose files rapid stores (with MB megabytes of incompressible padding in
    one more file when --padding is given);
  - the map search json.php, reached as the downloader reaches it, through an
    HTTPS proxy (https_proxy) that answers CONNECT with a certificate of a CA
    of its own, bind-mounted over /etc/ssl/certs; and the map archive itself
    over plain HTTP, at the mirror the search names.
It seeds an empty write folder with what the downloader fetches before it
reads its options: cacert.pem, and the master list of rapid repositories,
which names only "test".

COMMAND gets, in its environment:
  TOBRAKIN_GROUND_WRITEPATH  the seeded, otherwise empty write folder
  TOBRAKIN_GROUND_REFERENCE  a data folder with the same game and map as
                             plain archives, for the checksums a battle announces
  TOBRAKIN_GROUND_GAME, TOBRAKIN_GROUND_MAP  their names
  TOBRAKIN_GROUND_LOG        one line per request the servers answered
  https_proxy                the proxy
Where the namespaces cannot be made (not root, no unshare), COMMAND runs
without any of it and with TOBRAKIN_GROUND_UNAVAILABLE=<why>, so that it can
skip instead of reaching out. COMMAND is ended after --timeout seconds (300).
"""
import argparse
import gzip
import hashlib
import http.server
import importlib
import io
import json
import os
import random
import select
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
SEARCH_HOST = "springfiles.springrts.com"  # the map search the downloader asks
REPO = "test"
MAP_FILE = "tobrakin_test_map.sdz"


def real_content():
    """The maker of real content archives, from its own folder."""
    folder = os.path.join(ROOT, "tools", "real_content")
    if folder not in sys.path:
        sys.path.insert(0, folder)
    return importlib.import_module("make_real_content")


def padding(megabytes):
    """Incompressible and the same on every run, so that the checksum is too."""
    rng = random.Random(19)
    return rng.randbytes(megabytes * 1024 * 1024)


def gz(data):
    return gzip.compress(data, compresslevel=1, mtime=0)


class Game:
    """The game as rapid keeps it: files by the MD5 of their contents."""

    def __init__(self, name, files):
        self.name = name
        # Rapid's own order: by name.
        self.files = sorted((path.lower(), data) for path, data in files)
        sdp = bytearray()
        package = hashlib.md5()
        for path, data in self.files:
            digest = hashlib.md5(data).digest()
            raw = path.encode()
            sdp += bytes([len(raw)]) + raw + digest
            sdp += struct.pack(">II", zlib.crc32(data), len(data))
            package.update(hashlib.md5(raw).digest() + digest)
        self.md5 = package.hexdigest()
        # Packed once, so that serving a file costs the ground nothing.
        self.packed = [gz(data) for _, data in self.files]
        self.sdp = gz(bytes(sdp))
        self.versions = gz(("%s:stable,%s,,%s\n" % (REPO, self.md5, name)).encode())

    def stream(self, wanted):
        """The streamer's answer for a bit array of wanted files."""
        out = bytearray()
        for i, packed in enumerate(self.packed):
            if i // 8 < len(wanted) and wanted[i // 8] >> (i % 8) & 1:
                out += struct.pack(">I", len(packed)) + packed
        return bytes(out)


class Ground:
    def __init__(self, folder, padding_mb):
        self.folder = folder
        self.log_path = os.path.join(folder, "requests.log")
        self.log_lock = threading.Lock()
        content = real_content()
        game_files = [(path, data.encode()) for path, data in content.game_members()]
        if padding_mb:
            game_files.append(("sounds/padding.bin", padding(padding_mb)))
        self.game = Game("%s %s" % (content.GAME_NAME, content.GAME_VERSION), game_files)
        self.map_name = content.MAP_NAME

        # The same content as plain archives: what the battle's host has.
        self.reference = os.path.join(folder, "reference")
        for sub in ("games", "maps"):
            os.makedirs(os.path.join(self.reference, sub))
        content.write_zip(os.path.join(self.reference, "games", "tobrakin_test_game.sdz"),
                          game_files)
        self.map_path = os.path.join(self.reference, "maps", MAP_FILE)
        content.write_zip(self.map_path, content.map_members())
        with open(self.map_path, "rb") as f:
            self.map_bytes = f.read()

    def log(self, line):
        with self.log_lock, open(self.log_path, "a") as f:
            f.write("%.3f %s\n" % (time.monotonic(), line))

    def seed(self, write_path, http_port):
        """What the downloader would otherwise fetch before it reads its options."""
        masters = os.path.join(write_path, "rapid", "repos.springrts.com")
        os.makedirs(masters)
        with open(os.path.join(masters, "repos.gz"), "wb") as f:
            f.write(gz(("%s,http://127.0.0.1:%d/%s,,\n" % (REPO, http_port, REPO)).encode()))
        with open(os.path.join(write_path, "cacert.pem"), "w") as f:
            f.write("seeded by the test ground; the system's certificates are used\n")

    def search_answer(self, query, http_port):
        names = query.get("springname", [])
        if query.get("category") != ["map"] or names != [self.map_name]:
            return []
        return [{"category": "map", "springname": self.map_name, "filename": MAP_FILE,
                 "mirrors": ["http://127.0.0.1:%d/files/%s" % (http_port, MAP_FILE)],
                 "md5": hashlib.md5(self.map_bytes).hexdigest(), "size": len(self.map_bytes)}]


def handler_for(ground, ports):
    from urllib.parse import parse_qs, urlsplit

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self, status, body=b"", kind="application/octet-stream"):
            ground.log("%s %s %d %d" % (self.command, self.path, status, len(body)))
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            url = urlsplit(self.path)
            game = ground.game
            if isinstance(self.connection, ssl.SSLSocket):
                if url.path == "/json.php":
                    found = ground.search_answer(parse_qs(url.query), ports["http"])
                    return self.answer(200, json.dumps(found).encode(), "application/json")
                return self.answer(404)
            if url.path == "/%s/versions.gz" % REPO:
                return self.answer(200, game.versions)
            if url.path == "/%s/packages/%s.sdp" % (REPO, game.md5):
                return self.answer(200, game.sdp)
            if url.path == "/files/" + MAP_FILE:
                return self.answer(200, ground.map_bytes)
            self.answer(404)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            url = urlsplit(self.path)
            if url.path != "/%s/streamer.cgi" % REPO or url.query != ground.game.md5:
                return self.answer(404)
            try:
                wanted = gzip.decompress(body)
            except (OSError, EOFError):
                return self.answer(400)
            self.answer(200, ground.game.stream(wanted))

        def do_CONNECT(self):
            host, _, port = self.path.partition(":")
            if host != SEARCH_HOST or port != "443":
                return self.answer(403)
            ground.log("CONNECT %s 200" % self.path)
            self.send_response(200, "Connection established")
            self.end_headers()
            self.wfile.flush()
            tls = ports["tls"].wrap_socket(self.connection, server_side=True)
            # The tunnel's own requests, answered by this same handler.
            Handler(tls, self.client_address, self.server)
            self.close_connection = True

    return Handler


def make_certificates(folder):
    """A CA of the ground's own, the search host's certificate signed by it,
    and a folder laid out as /etc/ssl/certs."""
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, cert = (os.path.join(folder, n) for n in ("host.key", "host.csr", "host.pem"))
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
            "/CN=Tobrakin test ground CA", "-keyout", ca_key, "-out", ca)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + SEARCH_HOST,
            "-keyout", key, "-out", csr)
    extensions = os.path.join(folder, "host.ext")
    with open(extensions, "w") as f:
        f.write("subjectAltName=DNS:%s\n" % SEARCH_HOST)
    openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
            "-days", "2", "-extfile", extensions, "-out", cert)
    certs = os.path.join(folder, "certs")
    os.makedirs(certs)
    shutil.copy(ca, os.path.join(certs, "tobrakin-ground-ca.pem"))
    shutil.copy(ca, os.path.join(certs, "ca-certificates.crt"))  # the bundle curl reads
    openssl("rehash", certs)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return certs, context


def inside(options):
    """In the namespaces: loopback up, the CA in place, the servers, COMMAND."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    folder = tempfile.mkdtemp(prefix="tobrakin-ground.")
    try:
        certs, tls = make_certificates(folder)
        subprocess.run(["mount", "--bind", certs, "/etc/ssl/certs"], check=True)
        ground = Ground(folder, options.padding)
        ports = {"tls": tls}
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler_for(ground, ports))
        server.daemon_threads = True
        ports["http"] = server.server_address[1]
        threading.Thread(target=server.serve_forever, daemon=True).start()

        write_path = os.path.join(folder, "write")
        os.makedirs(write_path)
        ground.seed(write_path, ports["http"])
        env = dict(os.environ)
        env.update({
            "TOBRAKIN_GROUND_WRITEPATH": write_path,
            "TOBRAKIN_GROUND_REFERENCE": ground.reference,
            "TOBRAKIN_GROUND_GAME": ground.game.name,
            "TOBRAKIN_GROUND_MAP": ground.map_name,
            "TOBRAKIN_GROUND_LOG": ground.log_path,
            "https_proxy": "http://127.0.0.1:%d" % ports["http"],
        })
        return run(options.command, env, options.timeout)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def run(command, env, timeout):
    try:
        return subprocess.run(command, env=env, timeout=timeout).returncode
    except subprocess.TimeoutExpired:
        sys.stderr.write("download_ground: %s ran longer than %d s and was ended\n"
                         % (command[0], timeout))
        return 124


def unavailable():
    """Why the namespaces cannot be made here, or None."""
    if os.geteuid() != 0:
        return "the test ground needs root for its network namespace (unshare -mn)"
    for tool in ("unshare", "ip", "mount", "openssl"):
        if not shutil.which(tool):
            return "the test ground needs %s" % tool
    probe = subprocess.run(["unshare", "-mn", "true"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    if probe.returncode != 0:
        return "unshare -mn is not allowed here"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--padding", type=int, default=0, metavar="MB")
    parser.add_argument("--timeout", type=int, default=300, metavar="S")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    if options.command[:1] == ["--"]:
        options.command = options.command[1:]
    if not options.command:
        parser.error("no COMMAND")
    if options.inside:
        return inside(options)
    why = unavailable()
    if why:
        env = dict(os.environ, TOBRAKIN_GROUND_UNAVAILABLE=why)
        return run(options.command, env, options.timeout)
    args = ["unshare", "-mn", "--", sys.executable, os.path.abspath(__file__), "--inside",
            "--padding", str(options.padding), "--timeout", str(options.timeout), "--",
            *options.command]
    return subprocess.run(args).returncode


if __name__ == "__main__":
    sys.exit(main())
