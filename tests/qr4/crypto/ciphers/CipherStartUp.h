#pragma once
// Starts, once per process, the units that the cipher library's tests need: the
// foundation's, then the library's registries in the engine's start-up order.

#include <mutex>

#include "qr4/crypto/ciphers/QR4Cipher.h"
#include "qr4/crypto/ciphers/QR4CryUtil.h"
#include "qr4/crypto/ciphers/QR4Crypto.h"
#include "qr4/crypto/ciphers/QR4Hash.h"
#include "qr4/crypto/ciphers/QR4Rng.h"
#include "tests/qr4/foundation/FoundationStartUp.h"

namespace qr4 {

inline void StartCipherUnits() {
    StartFoundationUnits();
    static std::once_flag once;
    std::call_once(once, [] {
        QR4CryUtilStartUp();
        QR4RngStartUp();
        QR4HashStartUp();
        QR4CipherStartUp();
        QR4CryptoStartUp();
    });
}

}  // namespace qr4
