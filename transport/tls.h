// TLS on the client's already connected socket, after the server agreed to
// "STLS": SChannel (secur32) on Windows, GnuTLS natively.
//
// Threads: after tls_connect, one reader thread calls tls_receive and
// tls_pending while one writer thread calls tls_send_all, at the same time.
// tls_shutdown may come from any thread; tls_free only once neither uses the
// session any more.
#pragma once

#include <cstddef>
#include <string>

#include "transport/socket.h"

struct TlsSession;

// The client handshake. The platform validates no certificate (the caller pins
// the server certificate's SHA-256 instead). Bounded: a server that stops
// answering mid-handshake fails it after about timeout_ms. Returns null on
// failure, with a short reason for the console in *error. The socket stays
// the caller's, in either case.
TlsSession* tls_connect(socket_handle s, const char* server_name, int timeout_ms,
                        std::string* error);
// SHA-256 of the server certificate's DER bytes.
void tls_certificate_sha256(const TlsSession* t, unsigned char out[32]);
// The server certificate's public key: its kind ("RSA", "DSA", "EC", or the
// system's name for another) and its size in bits, 0 when the system cannot tell.
struct TlsKey {
    std::string kind;
    unsigned bits;
};
TlsKey tls_certificate_key(const TlsSession* t);
// What was negotiated: "TLS 1.2", "TLS 1.3".
std::string tls_protocol(const TlsSession* t);
// Encrypts and writes all n bytes, in records of at most the maximum size;
// false on failure.
bool tls_send_all(TlsSession* t, const char* data, size_t n);
// Like socket_receive: decrypted bytes (> 0), 0 when the server closed
// (close_notify, or a TCP close between records), negative on failure. Blocks
// until something is there; once it returned 0 or less, it keeps doing so.
long tls_receive(TlsSession* t, char* data, size_t n);
// Once tls_receive returned 0 or less: how the session ended, for the
// console. Empty for close_notify; else what the server did ("closed the
// connection without close_notify", "sent a fatal alert: 20 (bad record
// MAC)", a record that failed to decrypt, one longer than TLS allows, plain
// text, a reset with the socket's error).
std::string tls_end_reason(const TlsSession* t);
// For the reader: bytes a receive would return at once when decrypted bytes
// are held, else socket_pending of the socket (more is on its way).
long tls_pending(TlsSession* t);
// Sends close_notify, best effort: skipped while the writer is inside a send.
// Frees nothing, since the reader may still be inside tls_receive.
void tls_shutdown(TlsSession* t);
void tls_free(TlsSession* t);
