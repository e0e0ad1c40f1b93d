#pragma once
// OpenSSL's EVP AES-CBC as the reference beside our page ciphers. Only benchmarks
// that CMake links with OpenSSL see QRD_BENCH_OPENSSL; without it the peer rows are
// left out and the header declares nothing.

#ifdef QRD_BENCH_OPENSSL

#include <openssl/evp.h>

#include <cstdint>
#include <stdexcept>

namespace bench {

// One EVP context keyed once; every Run restarts from the same vector, as a page
// cipher does for every page. No padding: pages are whole blocks.
class OpenSSLCBC {
public:
    OpenSSLCBC(const uint8_t* key, int keyBytes, bool encrypt) : FEncrypt(encrypt) {
        FContext = EVP_CIPHER_CTX_new();
        if (FContext == nullptr) throw std::runtime_error("EVP_CIPHER_CTX_new failed");
        const EVP_CIPHER* cipher = keyBytes == 16   ? EVP_aes_128_cbc()
                                   : keyBytes == 24 ? EVP_aes_192_cbc()
                                                    : EVP_aes_256_cbc();
        if (EVP_CipherInit_ex(FContext, cipher, nullptr, key, FVector, encrypt ? 1 : 0) != 1)
            throw std::runtime_error("EVP_CipherInit_ex failed");
        EVP_CIPHER_CTX_set_padding(FContext, 0);
    }
    ~OpenSSLCBC() { EVP_CIPHER_CTX_free(FContext); }
    OpenSSLCBC(const OpenSSLCBC&) = delete;
    OpenSSLCBC& operator=(const OpenSSLCBC&) = delete;

    // size bytes of data in place, chaining from the vector.
    void Run(uint8_t* data, int size) {
        EVP_CipherInit_ex(FContext, nullptr, nullptr, nullptr, FVector, FEncrypt ? 1 : 0);
        int written = 0;
        EVP_CipherUpdate(FContext, data, &written, data, size);
    }

private:
    EVP_CIPHER_CTX* FContext = nullptr;
    uint8_t FVector[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    bool FEncrypt;
};

}  // namespace bench

#endif  // QRD_BENCH_OPENSSL
