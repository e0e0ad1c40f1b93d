// Passwords, keys and init vectors as the converter takes them from the user: key and
// vector files read whole, and the older engine's fixed-size vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qr4/components/QR4Main.h"
#include "qrd/crypto/streams/QRDStreams.h"

namespace converter {

// The message for a password that the ANSI code page cannot hold.
extern const char* const PasswordOutsideAnsiText;

// Reads a key or init-vector file whole into Buffer, which wipes its bytes when freed.
// A file that cannot be opened or read raises.
void ReadSecretFile(const std::string& FileName, qrd::TQRDMemoryStream& Buffer);

// Gives the older editor its 32-byte init vector from Size bytes: a shorter value is
// followed by zeros, a longer one gives its first 32 bytes. UseInitVector is not changed.
void SetOlderInitVector(qr4::TQR4CryptoParamsEditor& Editor, const uint8_t* Data, size_t Size);

}  // namespace converter
