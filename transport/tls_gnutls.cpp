// TLS through GnuTLS, for the native build.
#include "transport/tls.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

struct TlsSession {
    socket_handle s;
    gnutls_session_t session = nullptr;
    gnutls_certificate_credentials_t credentials = nullptr;
    unsigned char sha256[32] = {};
    std::string protocol;
    // GnuTLS lets one thread send while another receives, not two send: the
    // writer and tls_shutdown take turns.
    std::mutex sending;
    bool shut = false;
    long ended = 1; // the reader's: 0 after the server closed, negative after a failure
};

static TlsSession* fail(TlsSession* t, std::string* error, const std::string& reason) {
    *error = reason;
    tls_free(t);
    return nullptr;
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
    gnutls_transport_set_int(t->session, static_cast<int>(s));
    // The whole handshake, read with poll by GnuTLS; records later wait for ever.
    gnutls_handshake_set_timeout(t->session, static_cast<unsigned>(std::max(timeout_ms, 1)));
    do r = gnutls_handshake(t->session);
    while (r < 0 && !gnutls_error_is_fatal(r));
    if (r == GNUTLS_E_TIMEDOUT) return fail(t, error, "TLS handshake timed out");
    if (r < 0) return fail(t, error, std::string("TLS handshake failed: ") + gnutls_strerror(r));
    unsigned count = 0;
    const gnutls_datum_t* chain = gnutls_certificate_get_peers(t->session, &count);
    if (!chain || count == 0) return fail(t, error, "the server sent no certificate");
    gnutls_hash_fast(GNUTLS_DIG_SHA256, chain[0].data, chain[0].size, t->sha256);
    gnutls_protocol_t version = gnutls_protocol_get_version(t->session);
    t->protocol = version == GNUTLS_TLS1_3   ? "TLS 1.3"
                  : version == GNUTLS_TLS1_2 ? "TLS 1.2"
                                             : gnutls_protocol_get_name(version);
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
        if (got == GNUTLS_E_AGAIN || got == GNUTLS_E_INTERRUPTED ||
            got == GNUTLS_E_WARNING_ALERT_RECEIVED)
            continue;
        // 0 is close_notify; a TCP close without it is the end too. Anything
        // else, a request to renegotiate included, is a failure.
        t->ended = got == 0 || got == GNUTLS_E_PREMATURE_TERMINATION ? 0 : -1;
    }
    return t->ended;
}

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

std::string tls_protocol(const TlsSession* t) { return t->protocol; }
