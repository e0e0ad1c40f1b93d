/*
 * Makes and checks connect cookies and rations log lines. A cookie is a mark, a time stamp and a
 * keyed code; checking computes the code again from the stamp in the cookie and the sender's
 * identity, so nothing is stored per sender. Both directions use one secret drawn at construction,
 * so a cookie is good only with the object that made it. The log limiter is separate: it counts
 * the lines of a running second and later reports how many it refused.
 */
#include "qrd/server/QRDServerAdmission.h"

#include <string.h>

#include <cstring>
#include <string>

#include "platform/os/Random.h"
#include "qrd/crypto/ciphers/QRDCryHash.h"
#include "qrd/foundation/QRDValueBytes.h"

namespace qrd {

namespace {

// The key is padded to this length; the 32 secret bytes change only the first half of each pad.
constexpr std::size_t HashBlockSize = 64;
constexpr std::size_t StampOffset = 4;
constexpr std::size_t CodeOffset = 8;
constexpr std::size_t CodeSize = ConnectCookieSize - CodeOffset;

std::string Digest(const std::string& bytes) {
    return THash_RipeMD256::ClassRef()->CalcBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

}  // namespace

TQRDConnectCookies::TQRDConnectCookies() { platform::RandomBytes(FSecret, sizeof FSecret); }

// A plain memset on an object about to die may be optimised away; explicit_bzero is not.
TQRDConnectCookies::~TQRDConnectCookies() { ::explicit_bzero(FSecret, sizeof FSecret); }

// Each field has a fixed place (4 + 2 + 4 + 4 + 4 + 4 = 22 bytes), so two different identities
// cannot give the same message.
void TQRDConnectCookies::Code(const TIdentity& identity, uint32_t stamp, uint8_t* out) const {
    uint8_t message[22];
    WriteUInt32LE(message, identity.From.Address);
    message[4] = static_cast<uint8_t>(identity.From.Port & 0xFF);
    message[5] = static_cast<uint8_t>(identity.From.Port >> 8);
    WriteUInt32LE(message + 6, static_cast<uint32_t>(identity.SourceID));
    WriteUInt32LE(message + 10, static_cast<uint32_t>(identity.ConnectionID));
    WriteUInt32LE(message + 14, static_cast<uint32_t>(identity.SessionID));
    WriteUInt32LE(message + 18, stamp);
    // HMAC: the digest of the outer-padded key and the digest of the inner-padded key and
    // the message.
    std::string inner(HashBlockSize, '\x36');
    std::string outer(HashBlockSize, '\x5C');
    for (std::size_t i = 0; i < sizeof FSecret; ++i) {
        inner[i] = static_cast<char>(inner[i] ^ FSecret[i]);
        outer[i] = static_cast<char>(outer[i] ^ FSecret[i]);
    }
    inner.append(reinterpret_cast<const char*>(message), sizeof message);
    const std::string code = Digest(outer + Digest(inner));
    std::memcpy(out, code.data(), CodeSize);
    ::explicit_bzero(inner.data(), inner.size());
    ::explicit_bzero(outer.data(), outer.size());
}

TQRDConnectCookie TQRDConnectCookies::Make(const TIdentity& identity, uint32_t nowSeconds) const {
    TQRDConnectCookie cookie{};
    std::memcpy(cookie.data(), ConnectCookieMark.data(), ConnectCookieMark.size());
    WriteUInt32LE(cookie.data() + StampOffset, nowSeconds);
    Code(identity, nowSeconds, cookie.data() + CodeOffset);
    return cookie;
}

bool TQRDConnectCookies::Check(const uint8_t* cookie, const TIdentity& identity, uint32_t nowSeconds) const {
    if (!StartsWithConnectCookie(cookie, ConnectCookieSize)) return false;
    const uint32_t stamp = ReadUInt32LE(cookie + StampOffset);
    // At 100 s a stamp of 70 passes (30) and 69 fails (31); a stamp of 101 wraps to 4294967295 and
    // fails too.
    if (nowSeconds - stamp > LifetimeSeconds) return false;  // also a stamp from the future
    uint8_t expected[CodeSize];
    Code(identity, stamp, expected);
    // Compared in constant time: the comparison tells nothing of where a guess went wrong.
    uint8_t difference = 0;
    for (std::size_t i = 0; i < CodeSize; ++i) difference |= static_cast<uint8_t>(expected[i] ^ cookie[CodeOffset + i]);
    return difference == 0;
}

// A second starts with the first line after the previous one ran out, not on a clock boundary.
// Unsigned subtraction keeps this right when the tick counter wraps.
bool TQRDLogLimiter::Allow(uint32_t now) {
    if (!FStarted || now - FSecondStart >= 1000) {
        FStarted = true;
        FSecondStart = now;
        FInSecond = 0;
    }
    if (FInSecond < FPerSecond) {
        ++FInSecond;
        return true;
    }
    ++FHeldBack;
    return false;
}

// For a second begun at 5000, a call at 5999 gives 0 and one at 6000 gives the count and clears
// it. Counts not fetched add up over several seconds.
uint64_t TQRDLogLimiter::TakeHeldBack(uint32_t now) {
    if (FHeldBack == 0 || (FStarted && now - FSecondStart < 1000)) return 0;
    const uint64_t held = FHeldBack;
    FHeldBack = 0;
    return held;
}

}  // namespace qrd
