#pragma once
// The stream form of the crypto parameters, as a connect request carries
// them to a peer. Never used to write a file.

#include <cstdint>

#include "qrd/crypto/ciphers/QRDCrypto.h"
#include "qrd/crypto/streams/QRDStreams.h"

namespace qrd {

// Writes, in order: password length and bytes, the key (56 bytes and the
// Int16 key size) — these three only when SkipKey is false —, the 32 vector
// bytes, the cipher choice, the cipher mode and UseInitVector as $FF/$00.
// Any error is raised again with ErrorCode "Error saving crypto params: %s".
// A stream that received the password or key is wiped when it is freed.
void WriteCryptoInfoToStream(const TQRDCryptoInfo& CryptoInfo, TQRDMemoryStream& Stream, int32_t ErrorCode,
                             bool SkipKey);

// Reads what WriteCryptoInfoToStream wrote (the same SkipKey) into CryptoInfo.
// A password length beyond the bytes left or above QRDMaxStreamPasswordLength,
// a key size above 56, an algorithm above 12 or a mode above 8 is refused
// before anything is taken. Any error is raised with ErrorCode; CryptoInfo is
// then cleared. The temporary copies of the password and key are wiped.
inline constexpr int32_t QRDMaxStreamPasswordLength = 1024;
void ReadCryptoInfoFromStream(TQRDCryptoInfo& CryptoInfo, TQRDMemoryStream& Stream, int32_t ErrorCode,
                              bool SkipKey);

}  // namespace qrd
