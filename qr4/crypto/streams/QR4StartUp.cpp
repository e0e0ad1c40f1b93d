#include "qr4/crypto/streams/QR4StartUp.h"

#include <iterator>
#include <mutex>

#include "qr4/crypto/ciphers/QR4Cipher.h"
#include "qr4/crypto/streams/QR4Compression.h"
#include "qr4/foundation/QR4Const.h"
#include "qr4/crypto/ciphers/QR4CryUtil.h"
#include "qr4/crypto/ciphers/QR4Crypto.h"
#include "qr4/crypto/ciphers/QR4Hash.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/crypto/ciphers/QR4Rng.h"

namespace qr4 {
namespace {

struct UnitLife {
    void (*StartUp)();
    void (*ShutDown)();
};

// The units in start-up order: QR4Const first, the memory manager, then (as they are
// added) the cipher library's registries, the compression unit's temporary folder,
// the lexer, the longest date-format token, the lock unit and the component registries.
constexpr UnitLife Units[] = {
    {QR4ConstStartUp, QR4ConstShutDown},
    {QR4MemoryStartUp, QR4MemoryShutDown},
    {QR4CryUtilStartUp, QR4CryUtilShutDown},
    {QR4RngStartUp, QR4RngShutDown},
    {QR4HashStartUp, QR4HashShutDown},
    {QR4CipherStartUp, QR4CipherShutDown},
    {QR4CryptoStartUp, QR4CryptoShutDown},
    {QR4CompressionStartUp, QR4CompressionShutDown},
};

std::mutex LifeLock;
bool Started = false;

}  // namespace

void StartUp() {
    std::lock_guard guard(LifeLock);
    if (Started) return;
    size_t done = 0;
    try {
        for (; done < std::size(Units); ++done) Units[done].StartUp();
    } catch (...) {
        // Undo what started, newest first, then report the failure.
        while (done > 0) Units[--done].ShutDown();
        throw;
    }
    Started = true;
}

void ShutDown() {
    std::lock_guard guard(LifeLock);
    if (!Started) return;
    for (size_t i = std::size(Units); i > 0; --i) Units[i - 1].ShutDown();
    Started = false;
}

bool IsStartedUp() {
    std::lock_guard guard(LifeLock);
    return Started;
}

}  // namespace qr4
