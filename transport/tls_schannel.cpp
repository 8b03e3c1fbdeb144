// TLS through Windows' own SChannel (secur32).
#include "transport/tls.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#define SECURITY_WIN32
#include <security.h>
#include <schannel.h>

namespace {

// The largest record the protocol allows on the wire: header, 2^14 bytes of
// data and the most expansion a cipher may add.
constexpr size_t MAX_RECORD = 5 + 16384 + 2048;
// The first byte of a record is its content type: 20 to 23, 21 an alert.
constexpr unsigned char RECORD_TYPE_FIRST = 20, RECORD_ALERT = 21, RECORD_TYPE_LAST = 23;
constexpr DWORD CONTEXT_FLAGS = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                ISC_REQ_MANUAL_CRED_VALIDATION | ISC_REQ_EXTENDED_ERROR;

enum Step { DECRYPTED, NEED_MORE, CLOSED, FAILED };

} // namespace

struct TlsSession {
    socket_handle s;
    CredHandle credentials;
    CtxtHandle context;
    bool has_context = false;
    SecPkgContext_StreamSizes sizes = {};
    unsigned char sha256[32] = {};
    std::string protocol;
    TlsKey key;
    // Wine's SChannel breaks when EncryptMessage and DecryptMessage run at once
    // on one context, so every SSPI call on it holds this lock.
    std::mutex sspi;
    // Held by the writer from encrypting a record to its last byte sent, so
    // that records leave in the order they were encrypted in.
    std::mutex sending;
    bool shut = false;
    std::vector<char> out;
    // The reader's own: bytes received and not yet decrypted, starting at a
    // record, and decrypted bytes not yet returned.
    std::vector<char> in = std::vector<char>(MAX_RECORD);
    size_t in_len = 0;
    std::vector<char> plain;
    size_t plain_pos = 0;
    long ended = 1;     // 0 after the server closed, negative after a failure
    std::string reason; // why the records ended, once they did
};

// What the codes that SChannel answers mean, where the system has no text for them.
static const char* status_words(SECURITY_STATUS status) {
    switch (status) {
    case SEC_E_INTERNAL_ERROR:
        return "the TLS library gave up on the server's messages";
    case SEC_E_ILLEGAL_MESSAGE:
        return "the server sent a message that is not valid TLS";
    case SEC_E_ALGORITHM_MISMATCH:
        return "no TLS version or cipher in common with the server";
    case SEC_E_DECRYPT_FAILURE:
    case SEC_E_MESSAGE_ALTERED:
        return "a record failed to decrypt: it was altered or is not the server's";
    case SEC_E_INVALID_TOKEN:
        return "the server's answer is no TLS message";
    case SEC_E_UNSUPPORTED_FUNCTION:
        return "the server asked for what this TLS does not do";
    default:
        return nullptr;
    }
}

static std::string status_text(const char* what, SECURITY_STATUS status) {
    char text[400];
    int n =
        snprintf(text, sizeof text, "%s failed: 0x%08lx", what, static_cast<unsigned long>(status));
    char message[256];
    DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(status), 0, message, sizeof message, nullptr);
    while (length > 0 && (message[length - 1] == '\n' || message[length - 1] == '\r' ||
                          message[length - 1] == '.'))
        length--;
    const char* words = status_words(status);
    if (words && n > 0)
        snprintf(text + n, sizeof text - static_cast<size_t>(n), " (%s)", words);
    else if (length > 0 && n > 0)
        snprintf(text + n, sizeof text - static_cast<size_t>(n), " (%.*s)",
                 static_cast<int>(length), message);
    return text;
}

// The alert descriptions of the TLS standards.
static const char* alert_name(unsigned description) {
    switch (description) {
    case 0:
        return "close notify";
    case 10:
        return "unexpected message";
    case 20:
        return "bad record MAC";
    case 22:
        return "record overflow";
    case 40:
        return "handshake failure";
    case 42:
        return "bad certificate";
    case 47:
        return "illegal parameter";
    case 50:
        return "decode error";
    case 51:
        return "decrypt error";
    case 70:
        return "protocol version";
    case 71:
        return "insufficient security";
    case 80:
        return "internal error";
    case 90:
        return "user canceled";
    case 100:
        return "no renegotiation";
    case 109:
        return "missing extension";
    case 112:
        return "unrecognized name";
    default:
        return "an alert of no known name";
    }
}

// A record at the start of the input that is an alert in clear (two bytes:
// its level and what it is), told in words; empty when it is none.
static std::string plain_alert(const std::vector<char>& in, size_t in_len) {
    if (in_len < 7 || static_cast<unsigned char>(in[0]) != RECORD_ALERT || in[3] != 0 || in[4] != 2)
        return "";
    auto description = static_cast<unsigned char>(in[6]);
    return std::string(in[5] == 2 ? "a fatal TLS alert: " : "a TLS alert: ") +
           std::to_string(description) + " (" + alert_name(description) + ")";
}

static void send_token(TlsSession* t, SecBuffer* token, bool* sent) {
    if (!token->pvBuffer) return;
    if (token->cbBuffer > 0)
        *sent = socket_send_all(t->s, static_cast<char*>(token->pvBuffer), token->cbBuffer);
    FreeContextBuffer(token->pvBuffer);
    token->pvBuffer = nullptr;
}

// Keeps what SSPI left unread (SECBUFFER_EXTRA, always the tail of the input)
// at the start of the buffer.
static void keep_extra(TlsSession* t, const SecBuffer* buffers, int count) {
    size_t extra = 0;
    for (int i = 0; i < count; i++)
        if (buffers[i].BufferType == SECBUFFER_EXTRA) extra = buffers[i].cbBuffer;
    memmove(t->in.data(), t->in.data() + t->in_len - extra, extra);
    t->in_len = extra;
}

// More handshake bytes before the deadline: the socket is blocking, so the
// wait is select's.
static bool receive_handshake(TlsSession* t, std::chrono::steady_clock::time_point deadline,
                              std::string* error) {
    if (t->in_len == t->in.size()) {
        if (t->in.size() >= (1u << 20)) {
            *error = "TLS handshake message too long";
            return false;
        }
        t->in.resize(t->in.size() * 2);
    }
    int ready = 0;
    // select may wake a little early; the deadline is what counts.
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) break;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(static_cast<SOCKET>(t->s), &readable);
        timeval wait = {static_cast<long>(left / 1000000), static_cast<long>(left % 1000000)};
        ready = select(0, &readable, nullptr, nullptr, &wait);
        if (ready != 0) break;
    }
    if (ready == 0) {
        *error = "TLS handshake timed out";
        return false;
    }
    long got =
        ready < 0 ? -1 : socket_receive(t->s, t->in.data() + t->in_len, t->in.size() - t->in_len);
    if (got <= 0) {
        *error = got == 0 ? "the server closed the connection during the TLS handshake"
                          : "receive failed during the TLS handshake: " +
                                std::to_string(socket_last_error());
        return false;
    }
    t->in_len += static_cast<size_t>(got);
    return true;
}

// Wine's SChannel takes any five bytes for a record header and waits for the
// length they name, so a server that answers in plain text (it never switched
// to TLS) would show only as a time-out. Its first words are the better reason.
static bool looks_like_tls(const TlsSession* t, std::string* error) {
    auto type = static_cast<unsigned char>(t->in[0]);
    if (t->in_len == 0 || (type >= RECORD_TYPE_FIRST && type <= RECORD_TYPE_LAST)) return true;
    std::string text;
    for (size_t i = 0; i < t->in_len && i < 40; i++)
        text += t->in[i] >= ' ' && t->in[i] <= '~' ? t->in[i] : ' ';
    *error = "the server's answer is not TLS: \"" + text + "\"";
    return false;
}

static bool handshake(TlsSession* t, const char* server_name, int timeout_ms, std::string* error) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char* name = const_cast<char*>(server_name);
    for (;;) {
        if (!looks_like_tls(t, error)) return false;
        SecBuffer input[2] = {{static_cast<ULONG>(t->in_len), SECBUFFER_TOKEN, t->in.data()},
                              {0, SECBUFFER_EMPTY, nullptr}};
        SecBuffer output[1] = {{0, SECBUFFER_TOKEN, nullptr}};
        SecBufferDesc input_desc = {SECBUFFER_VERSION, 2, input};
        SecBufferDesc output_desc = {SECBUFFER_VERSION, 1, output};
        ULONG got_flags = 0;
        SECURITY_STATUS status = InitializeSecurityContextA(
            &t->credentials, t->has_context ? &t->context : nullptr, name, CONTEXT_FLAGS, 0, 0,
            t->has_context ? &input_desc : nullptr, 0, &t->context, &output_desc, &got_flags,
            nullptr);
        if (!t->has_context) t->has_context = status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK;
        // On a failure the token is an alert for the server, sent as a courtesy.
        bool sent = true;
        send_token(t, &output[0], &sent);
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            if (!receive_handshake(t, deadline, error)) return false;
            continue;
        }
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
            std::string alert = plain_alert(t->in, t->in_len);
            *error = status == SEC_I_INCOMPLETE_CREDENTIALS
                         ? "the server asks for a client certificate"
                     : !alert.empty() ? "TLS handshake failed: the server refused it with " + alert
                                      : status_text("TLS handshake", status);
            return false;
        }
        if (!sent) {
            *error = "send failed during the TLS handshake: " + std::to_string(socket_last_error());
            return false;
        }
        // The rest is the next handshake message or, after the last one, the
        // first application records, which the server may send in the same write.
        keep_extra(t, input, 2);
        if (status == SEC_E_OK) return true;
        if (t->in_len == 0 && !receive_handshake(t, deadline, error)) return false;
    }
}

static bool describe(TlsSession* t, std::string* error) {
    SecPkgContext_ConnectionInfo info = {};
    PCCERT_CONTEXT certificate = nullptr;
    SECURITY_STATUS status =
        QueryContextAttributesA(&t->context, SECPKG_ATTR_STREAM_SIZES, &t->sizes);
    if (status == SEC_E_OK)
        status = QueryContextAttributesA(&t->context, SECPKG_ATTR_CONNECTION_INFO, &info);
    if (status == SEC_E_OK)
        status =
            QueryContextAttributesA(&t->context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate);
    if (status != SEC_E_OK) {
        *error = status_text("QueryContextAttributes", status);
        return false;
    }
    DWORD size = sizeof t->sha256;
    bool hashed =
        CryptHashCertificate2(BCRYPT_SHA256_ALGORITHM, 0, nullptr, certificate->pbCertEncoded,
                              certificate->cbCertEncoded, t->sha256, &size);
    CERT_PUBLIC_KEY_INFO* key = &certificate->pCertInfo->SubjectPublicKeyInfo;
    const char* oid = key->Algorithm.pszObjId ? key->Algorithm.pszObjId : "";
    t->key.kind = strcmp(oid, szOID_RSA_RSA) == 0 || strcmp(oid, szOID_RSA_SSA_PSS) == 0 ? "RSA"
                  : strcmp(oid, szOID_X957_DSA) == 0                                     ? "DSA"
                  : strcmp(oid, szOID_ECC_PUBLIC_KEY) == 0                               ? "EC"
                                                                                         : oid;
    t->key.bits = CertGetPublicKeyLength(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, key);
    CertFreeCertificateContext(certificate);
    if (!hashed) {
        *error = "hashing the server certificate failed";
        return false;
    }
    if (info.dwProtocol & SP_PROT_TLS1_3_CLIENT)
        t->protocol = "TLS 1.3";
    else if (info.dwProtocol & SP_PROT_TLS1_2_CLIENT)
        t->protocol = "TLS 1.2";
    else {
        char name[40];
        snprintf(name, sizeof name, "TLS (protocol 0x%lx)",
                 static_cast<unsigned long>(info.dwProtocol));
        t->protocol = name;
    }
    size_t record = t->sizes.cbHeader + t->sizes.cbMaximumMessage + t->sizes.cbTrailer;
    t->out.resize(record);
    if (t->in.size() < record) t->in.resize(record);
    return true;
}

TlsSession* tls_connect(socket_handle s, const char* server_name, int timeout_ms,
                        std::string* error) {
    auto* t = new TlsSession;
    t->s = s;
    SCHANNEL_CRED wanted = {};
    wanted.dwVersion = SCHANNEL_CRED_VERSION;
    wanted.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    // TLS 1.3 where the system has it; one that refuses the bit gets 1.2 alone.
    wanted.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
    SECURITY_STATUS status = SEC_E_INTERNAL_ERROR;
    for (int attempt = 0; attempt < 2 && status != SEC_E_OK; attempt++) {
        if (attempt == 1) wanted.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
        status = AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A),
                                           SECPKG_CRED_OUTBOUND, nullptr, &wanted, nullptr, nullptr,
                                           &t->credentials, nullptr);
    }
    if (status != SEC_E_OK) {
        *error = status_text("AcquireCredentialsHandle", status);
        delete t;
        return nullptr;
    }
    if (!handshake(t, server_name, timeout_ms, error) || !describe(t, error)) {
        tls_free(t);
        return nullptr;
    }
    return t;
}

bool tls_send_all(TlsSession* t, const char* data, size_t n) {
    std::lock_guard<std::mutex> hold(t->sending);
    const size_t header = t->sizes.cbHeader, most = t->sizes.cbMaximumMessage;
    while (n > 0 && !t->shut) {
        size_t chunk = std::min(n, most);
        char* record = t->out.data();
        memcpy(record + header, data, chunk);
        SecBuffer buffers[4] = {
            {t->sizes.cbHeader, SECBUFFER_STREAM_HEADER, record},
            {static_cast<ULONG>(chunk), SECBUFFER_DATA, record + header},
            {t->sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record + header + chunk},
            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
        SECURITY_STATUS status;
        {
            std::lock_guard<std::mutex> sspi(t->sspi);
            status = EncryptMessage(&t->context, 0, &desc, 0);
        }
        if (status != SEC_E_OK ||
            !socket_send_all(t->s, record,
                             buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer))
            return false;
        data += chunk;
        n -= chunk;
    }
    return n == 0;
}

// A post-handshake message (a TLS 1.3 ticket or key update) goes back through
// InitializeSecurityContext; a real renegotiation, which would need more round
// trips, is not supported.
static bool renegotiate(TlsSession* t) {
    SecBuffer input[2] = {{static_cast<ULONG>(t->in_len), SECBUFFER_TOKEN, t->in.data()},
                          {0, SECBUFFER_EMPTY, nullptr}};
    SecBuffer output[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc input_desc = {SECBUFFER_VERSION, 2, input};
    SecBufferDesc output_desc = {SECBUFFER_VERSION, 1, output};
    ULONG got_flags = 0;
    bool sent = true;
    SECURITY_STATUS status;
    {
        // An answer (a key update) must leave before any record encrypted after it.
        std::lock_guard<std::mutex> sending(t->sending);
        {
            std::lock_guard<std::mutex> sspi(t->sspi);
            status = InitializeSecurityContextA(&t->credentials, &t->context, nullptr,
                                                CONTEXT_FLAGS, 0, 0, &input_desc, 0, &t->context,
                                                &output_desc, &got_flags, nullptr);
        }
        send_token(t, &output[0], &sent);
    }
    if (status != SEC_E_OK || !sent) return false;
    keep_extra(t, input, 2);
    return true;
}

// The record at the start of the input, as far as its header shows: false,
// with the reason, when it is no TLS record or longer than TLS allows.
static bool record_looks_right(TlsSession* t) {
    auto type = static_cast<unsigned char>(t->in[0]);
    if (type < RECORD_TYPE_FIRST || type > RECORD_TYPE_LAST) {
        std::string text;
        for (size_t i = 0; i < t->in_len && i < 40; i++)
            text += t->in[i] >= ' ' && t->in[i] <= '~' ? t->in[i] : ' ';
        t->reason = "the server sent plain text where TLS records belong: \"" + text + "\"";
        return false;
    }
    if (t->in_len < 5) return true;
    size_t length = static_cast<size_t>(static_cast<unsigned char>(t->in[3])) << 8 |
                    static_cast<unsigned char>(t->in[4]);
    if (5 + length > MAX_RECORD) {
        t->reason = "the server sent a TLS record of " + std::to_string(length) +
                    " bytes, longer than TLS allows";
        return false;
    }
    return true;
}

static Step decrypt_one(TlsSession* t) {
    if (!record_looks_right(t)) return FAILED;
    std::string alert_in_clear = plain_alert(t->in, t->in_len);
    SecBuffer buffers[4] = {{static_cast<ULONG>(t->in_len), SECBUFFER_DATA, t->in.data()},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
    // Decrypted in place, so the record's type is read first.
    bool alert = t->in[0] == RECORD_ALERT;
    SECURITY_STATUS status;
    {
        std::lock_guard<std::mutex> sspi(t->sspi);
        status = DecryptMessage(&t->context, &desc, 0, nullptr);
    }
    if (status == SEC_E_INCOMPLETE_MESSAGE) return NEED_MORE;
    if (status == SEC_I_CONTEXT_EXPIRED) return CLOSED; // close_notify
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
        // An encrypted alert does not say here what it is.
        char code[48];
        snprintf(code, sizeof code, " (DecryptMessage: 0x%08lx)",
                 static_cast<unsigned long>(status));
        t->reason = !alert_in_clear.empty() ? "the server sent " + alert_in_clear
                    : alert                 ? std::string("the server sent a TLS alert") + code
                            : std::string("a TLS record from the server failed to decrypt") + code;
        return FAILED;
    }
    t->plain.clear();
    t->plain_pos = 0;
    for (const SecBuffer& b : buffers)
        if (b.BufferType == SECBUFFER_DATA && b.pvBuffer)
            t->plain.insert(t->plain.end(), static_cast<char*>(b.pvBuffer),
                            static_cast<char*>(b.pvBuffer) + b.cbBuffer);
    keep_extra(t, buffers, 4);
    // Wine 8 answers close_notify with SEC_E_OK and no data rather than
    // SEC_I_CONTEXT_EXPIRED; a TLS 1.2 alert record that is no error is the end.
    if (status == SEC_E_OK && alert && t->plain.empty()) return CLOSED;
    if (status == SEC_I_RENEGOTIATE && !renegotiate(t)) {
        t->reason = "the server asked to renegotiate TLS, which the client does not do";
        return FAILED;
    }
    return DECRYPTED;
}

long tls_receive(TlsSession* t, char* data, size_t n) {
    for (;;) {
        if (t->plain_pos < t->plain.size()) {
            size_t k = std::min(n, t->plain.size() - t->plain_pos);
            memcpy(data, t->plain.data() + t->plain_pos, k);
            t->plain_pos += k;
            return static_cast<long>(k);
        }
        if (t->ended <= 0) return t->ended;
        Step step = t->in_len > 0 ? decrypt_one(t) : NEED_MORE;
        if (step == CLOSED) t->ended = 0;
        if (step == FAILED) t->ended = -1;
        if (step != NEED_MORE) continue;
        if (t->in_len == t->in.size()) {
            t->reason = "the server sent a TLS record longer than TLS allows";
            t->ended = -1;
            continue;
        }
        // The long wait, without the lock, so that the writer goes on meanwhile.
        long got = socket_receive(t->s, t->in.data() + t->in_len, t->in.size() - t->in_len);
        if (got > 0) {
            t->in_len += static_cast<size_t>(got);
        } else if (got < 0) {
            t->reason = "receive failed: " + socket_error_text(socket_last_error());
            t->ended = -1;
        } else if (t->in_len >
                   0) { // a TCP close inside a record is a failure, between records the end
            t->reason = "the connection closed in the middle of a TLS record";
            t->ended = -1;
        } else {
            t->reason = "the server closed the connection without close_notify";
            t->ended = 0;
        }
    }
}

std::string tls_end_reason(const TlsSession* t) { return t->reason; }

long tls_pending(TlsSession* t) {
    // Whole records already received are decrypted now, so that they count.
    while (t->plain_pos == t->plain.size() && t->ended > 0 && t->in_len > 0) {
        Step step = decrypt_one(t);
        if (step == NEED_MORE) break;
        if (step == CLOSED) t->ended = 0;
        if (step == FAILED) t->ended = -1;
    }
    if (t->plain_pos < t->plain.size()) return static_cast<long>(t->plain.size() - t->plain_pos);
    return t->ended > 0 ? socket_pending(t->s) : 0;
}

void tls_shutdown(TlsSession* t) {
    std::unique_lock<std::mutex> sending(t->sending, std::try_to_lock);
    if (!sending.owns_lock() || t->shut) return;
    t->shut = true;
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer control = {sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc control_desc = {SECBUFFER_VERSION, 1, &control};
    SecBuffer output[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc output_desc = {SECBUFFER_VERSION, 1, output};
    ULONG got_flags = 0;
    {
        std::lock_guard<std::mutex> sspi(t->sspi);
        if (ApplyControlToken(&t->context, &control_desc) == SEC_E_OK)
            InitializeSecurityContextA(&t->credentials, &t->context, nullptr, CONTEXT_FLAGS, 0, 0,
                                       nullptr, 0, &t->context, &output_desc, &got_flags, nullptr);
    }
    bool sent = true;
    send_token(t, &output[0], &sent);
}

void tls_free(TlsSession* t) {
    if (!t) return;
    if (t->has_context) DeleteSecurityContext(&t->context);
    FreeCredentialsHandle(&t->credentials);
    delete t;
}

void tls_certificate_sha256(const TlsSession* t, unsigned char out[32]) {
    memcpy(out, t->sha256, sizeof t->sha256);
}

TlsKey tls_certificate_key(const TlsSession* t) { return t->key; }

std::string tls_protocol(const TlsSession* t) { return t->protocol; }
