// TLS through GnuTLS, for the native build.
#include "transport/tls.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

// The largest record the protocol allows on the wire: 2^14 bytes of data and
// the most expansion a cipher may add.
constexpr size_t MAX_RECORD_BODY = 16384 + 2048;
constexpr unsigned char RECORD_TYPE_FIRST = 20, RECORD_TYPE_LAST = 23;

} // namespace

struct TlsSession {
    socket_handle s;
    gnutls_session_t session = nullptr;
    gnutls_certificate_credentials_t credentials = nullptr;
    unsigned char sha256[32] = {};
    std::string protocol;
    TlsKey key;
    // GnuTLS lets one thread send while another receives, not two send: the
    // writer and tls_shutdown take turns.
    std::mutex sending;
    bool shut = false;
    long ended = 1; // the reader's: 0 after the server closed, negative after a failure
    // The reader's own: the records as they come off the socket, followed
    // header by body, so that what is no record is told by its own name.
    unsigned char header[5] = {};
    size_t header_got = 0, body_left = 0;
    std::string alert;  // the body of a record that is an alert in clear
    std::string reason; // why the records ended, once they did
};

// The start of what the server sent instead of a record, from the bytes at
// hand and what more waits in the socket, for the console.
static std::string quote(TlsSession* t, const unsigned char* data, size_t n) {
    std::string bytes(reinterpret_cast<const char*>(data), std::min<size_t>(n, 40));
    char more[40];
    if (bytes.size() < 40) {
        ssize_t got =
            recv(static_cast<int>(t->s), more, 40 - bytes.size(), MSG_PEEK | MSG_DONTWAIT);
        if (got > 0) bytes.append(more, static_cast<size_t>(got));
    }
    for (char& c : bytes)
        if (c < ' ' || c > '~') c = ' ';
    return "\"" + bytes + "\"";
}

// What came off the socket, checked record by record: false, with the
// reason, at bytes that are no TLS record.
static bool follow_records(TlsSession* t, const unsigned char* data, size_t n) {
    for (size_t i = 0; i < n;) {
        if (t->body_left > 0) {
            size_t k = std::min(t->body_left, n - i);
            // A plain alert (before the keys, or one the server did not
            // encrypt) is two bytes, which say what it is.
            if (t->header[0] == 21 && t->header[4] == 2 && t->header[3] == 0) {
                t->alert.append(reinterpret_cast<const char*>(data + i), k);
                if (t->alert.size() == 2) {
                    auto description = static_cast<unsigned char>(t->alert[1]);
                    t->reason = std::string(t->alert[0] == 2 ? "the server sent a fatal TLS alert: "
                                                             : "the server sent a TLS alert: ") +
                                std::to_string(description) + " (" +
                                gnutls_alert_get_name(
                                    static_cast<gnutls_alert_description_t>(description)) +
                                ")";
                }
            }
            t->body_left -= k;
            i += k;
            continue;
        }
        t->header[t->header_got++] = data[i++];
        if (t->header_got == 1 &&
            (t->header[0] < RECORD_TYPE_FIRST || t->header[0] > RECORD_TYPE_LAST)) {
            t->reason = "the server sent plain text where TLS records belong: " +
                        quote(t, data + i - 1, n - (i - 1));
            return false;
        }
        if (t->header_got < 5) continue;
        t->header_got = 0;
        t->alert.clear();
        t->body_left = static_cast<size_t>(t->header[3]) << 8 | t->header[4];
        if (t->body_left > MAX_RECORD_BODY) {
            t->reason = "the server sent a TLS record of " + std::to_string(t->body_left) +
                        " bytes, longer than TLS allows";
            return false;
        }
    }
    return true;
}

static ssize_t pull(gnutls_transport_ptr_t p, void* data, size_t n) {
    auto* t = static_cast<TlsSession*>(p);
    ssize_t got;
    do got = recv(static_cast<int>(t->s), data, n, 0);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        int error = errno;
        t->reason = "receive failed: " + socket_error_text(error);
        gnutls_transport_set_errno(t->session, error);
        return -1;
    }
    if (got == 0 && (t->header_got > 0 || t->body_left > 0))
        t->reason = "the connection closed in the middle of a TLS record";
    if (got > 0 &&
        !follow_records(t, static_cast<unsigned char*>(data), static_cast<size_t>(got))) {
        gnutls_transport_set_errno(t->session, EPROTO);
        return -1;
    }
    return got;
}

static int pull_timeout(gnutls_transport_ptr_t p, unsigned int ms) {
    auto* t = static_cast<TlsSession*>(p);
    pollfd wait{static_cast<int>(t->s), POLLIN, 0};
    int n;
    do n = poll(&wait, 1, ms == GNUTLS_INDEFINITE_TIMEOUT ? -1 : static_cast<int>(ms));
    while (n < 0 && errno == EINTR);
    return n;
}

static ssize_t push(gnutls_transport_ptr_t p, const void* data, size_t n) {
    auto* t = static_cast<TlsSession*>(p);
    ssize_t sent;
    // A closed peer must show as a failed send, not as SIGPIPE.
    do sent = send(static_cast<int>(t->s), data, n, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent < 0) gnutls_transport_set_errno(t->session, errno);
    return sent;
}

static TlsSession* fail(TlsSession* t, std::string* error, const std::string& reason) {
    *error = reason;
    tls_free(t);
    return nullptr;
}

// The reason a handshake or a record failed, in the client's words where the
// bytes tell more than GnuTLS's code.
static std::string failure_reason(TlsSession* t, int r) {
    if (r == GNUTLS_E_FATAL_ALERT_RECEIVED)
        return "the server sent a fatal TLS alert: " +
               std::to_string(gnutls_alert_get(t->session)) + " (" +
               gnutls_alert_get_name(gnutls_alert_get(t->session)) + ")";
    if (!t->reason.empty()) return t->reason;
    if (r == GNUTLS_E_DECRYPTION_FAILED)
        return std::string("a TLS record from the server failed to decrypt (") +
               gnutls_strerror(r) + ")";
    if (r == GNUTLS_E_REHANDSHAKE)
        return "the server asked to renegotiate TLS, which the client does not do";
    return gnutls_strerror(r);
}

static TlsKey key_of(const gnutls_datum_t& der) {
    TlsKey key{"unknown", 0};
    gnutls_x509_crt_t crt;
    if (gnutls_x509_crt_init(&crt) < 0) return key;
    if (gnutls_x509_crt_import(crt, &der, GNUTLS_X509_FMT_DER) == 0) {
        unsigned bits = 0;
        int algorithm = gnutls_x509_crt_get_pk_algorithm(crt, &bits);
        key.bits = bits;
        key.kind = algorithm == GNUTLS_PK_RSA || algorithm == GNUTLS_PK_RSA_PSS ? "RSA"
                   : algorithm == GNUTLS_PK_DSA                                 ? "DSA"
                   : algorithm == GNUTLS_PK_ECDSA                               ? "EC"
                   : algorithm > 0
                       ? gnutls_pk_get_name(static_cast<gnutls_pk_algorithm_t>(algorithm))
                       : "unknown";
    }
    gnutls_x509_crt_deinit(crt);
    return key;
}

TlsSession* tls_connect(socket_handle s, const char* server_name, int timeout_ms,
                        std::string* error) {
    auto* t = new TlsSession;
    t->s = s;
    int r = gnutls_certificate_allocate_credentials(&t->credentials);
    if (r == 0) r = gnutls_init(&t->session, GNUTLS_CLIENT | GNUTLS_NO_SIGNAL);
    if (r == 0) r = gnutls_set_default_priority(t->session);
    if (r == 0) r = gnutls_credentials_set(t->session, GNUTLS_CRD_CERTIFICATE, t->credentials);
    // A name, not an address, goes into the server name extension.
    if (r == 0 && server_name[strspn(server_name, "0123456789.:")] != '\0')
        r = gnutls_server_name_set(t->session, GNUTLS_NAME_DNS, server_name, strlen(server_name));
    if (r < 0) return fail(t, error, std::string("TLS set-up failed: ") + gnutls_strerror(r));
    gnutls_transport_set_ptr(t->session, t);
    gnutls_transport_set_pull_function(t->session, pull);
    gnutls_transport_set_pull_timeout_function(t->session, pull_timeout);
    gnutls_transport_set_push_function(t->session, push);
    // The whole handshake, read with poll by GnuTLS; records later wait for ever.
    gnutls_handshake_set_timeout(t->session, static_cast<unsigned>(std::max(timeout_ms, 1)));
    do r = gnutls_handshake(t->session);
    while (r < 0 && !gnutls_error_is_fatal(r));
    if (r == GNUTLS_E_TIMEDOUT) return fail(t, error, "TLS handshake timed out");
    if (r < 0) return fail(t, error, "TLS handshake failed: " + failure_reason(t, r));
    unsigned count = 0;
    const gnutls_datum_t* chain = gnutls_certificate_get_peers(t->session, &count);
    if (!chain || count == 0) return fail(t, error, "the server sent no certificate");
    gnutls_hash_fast(GNUTLS_DIG_SHA256, chain[0].data, chain[0].size, t->sha256);
    t->key = key_of(chain[0]);
    gnutls_protocol_t version = gnutls_protocol_get_version(t->session);
    t->protocol = version == GNUTLS_TLS1_3   ? "TLS 1.3"
                  : version == GNUTLS_TLS1_2 ? "TLS 1.2"
                                             : gnutls_protocol_get_name(version);
    t->reason.clear();
    return t;
}

bool tls_send_all(TlsSession* t, const char* data, size_t n) {
    std::lock_guard<std::mutex> hold(t->sending);
    while (n > 0 && !t->shut) {
        // GnuTLS takes at most one record's worth per call.
        ssize_t sent = gnutls_record_send(t->session, data, n);
        if (sent == GNUTLS_E_AGAIN || sent == GNUTLS_E_INTERRUPTED) continue;
        if (sent <= 0) return false;
        data += sent;
        n -= static_cast<size_t>(sent);
    }
    return n == 0;
}

long tls_receive(TlsSession* t, char* data, size_t n) {
    while (t->ended > 0) {
        ssize_t got = gnutls_record_recv(t->session, data, n);
        if (got > 0) return static_cast<long>(got);
        if (got == GNUTLS_E_AGAIN || got == GNUTLS_E_INTERRUPTED) continue;
        if (got == GNUTLS_E_WARNING_ALERT_RECEIVED) {
            t->reason.clear();
            continue;
        }
        // 0 is close_notify; a TCP close without it is the end too. Anything
        // else, a request to renegotiate included, is a failure.
        if (got == 0) {
            t->ended = 0;
            t->reason.clear();
        } else if (got == GNUTLS_E_PREMATURE_TERMINATION && t->reason.empty()) {
            t->ended = 0;
            t->reason = "the server closed the connection without close_notify";
        } else {
            t->ended = -1;
            t->reason = failure_reason(t, static_cast<int>(got));
        }
    }
    return t->ended;
}

std::string tls_end_reason(const TlsSession* t) { return t->reason; }

long tls_pending(TlsSession* t) {
    if (t->ended <= 0) return 0;
    // GnuTLS reads a record's header and then exactly its length, so whatever
    // follows the record it returned is still in the socket.
    size_t held = gnutls_record_check_pending(t->session);
    return held > 0 ? static_cast<long>(held) : socket_pending(t->s);
}

void tls_shutdown(TlsSession* t) {
    std::unique_lock<std::mutex> sending(t->sending, std::try_to_lock);
    if (!sending.owns_lock() || t->shut) return;
    t->shut = true;
    gnutls_bye(t->session, GNUTLS_SHUT_WR);
}

void tls_free(TlsSession* t) {
    if (!t) return;
    if (t->session) gnutls_deinit(t->session);
    if (t->credentials) gnutls_certificate_free_credentials(t->credentials);
    delete t;
}

void tls_certificate_sha256(const TlsSession* t, unsigned char out[32]) {
    memcpy(out, t->sha256, sizeof t->sha256);
}

TlsKey tls_certificate_key(const TlsSession* t) { return t->key; }

std::string tls_protocol(const TlsSession* t) { return t->protocol; }
