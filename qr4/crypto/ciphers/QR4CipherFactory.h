#pragma once
// Internal to the cipher units: makes an instance of a cipher class for its class
// reference.

#include "qr4/crypto/ciphers/QR4Cipher1.h"

namespace qr4 {

struct CipherFactory {
    template <class T>
    static TCipher* New() {
        return new T(T::ClassRef());
    }
};

}  // namespace qr4
