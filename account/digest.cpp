/*
 * Hashes bytes to a 16-byte MD5 digest and turns 16 bytes into base64 text, with one
 * implementation per platform picked at compile time. The two functions share no state; a caller
 * that wants a digest as text passes the result of the first to the second. On Windows a failed
 * system call ends the process, so callers have no error to check.
 */
#include "account/digest.h"

#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include "process/process_end.h"

[[noreturn]] static void crypto_failed(const char* what) {
    printf("%s failed\n", what);
    end_process(1);
}

void md5_of(const void* data, size_t n, unsigned char digest[16]) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The chain stops at the first failure, so a handle that was never made stays null and is
    // skipped below.
    bool ok =
        BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0)) &&
        BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
        BCRYPT_SUCCESS(BCryptHashData(hash, static_cast<PUCHAR>(const_cast<void*>(data)),
                                      static_cast<ULONG>(n), 0)) &&
        BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, 16, 0));
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!ok) crypto_failed("MD5");
}

void base64_encode_16(const unsigned char bytes[16], char out[25]) {
    // Five groups of three bytes and one byte over make 6 * 4 = 24 characters, plus the NUL.
    DWORD size = 25;
    if (!CryptBinaryToStringA(bytes, 16, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, out, &size))
        crypto_failed("base64");
    out[24] = '\0';
}

#else
#include <nettle/base64.h>
#include <nettle/md5.h>

void md5_of(const void* data, size_t n, unsigned char digest[16]) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, n, static_cast<const uint8_t*>(data));
    md5_digest(&ctx, 16, digest);
}

void base64_encode_16(const unsigned char bytes[16], char out[25]) {
    // The raw encoder writes no terminator.
    base64_encode_raw(out, 16, bytes);
    out[24] = '\0';
}
#endif
