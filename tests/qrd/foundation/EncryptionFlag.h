#pragma once
// Test helper: keeps the process-wide EncryptionInUse flag at a value for one
// scope and restores the previous value after it.

#include "qrd/foundation/QRDConst.h"

namespace qrd::test_support {

class EncryptionFlag {
public:
    explicit EncryptionFlag(bool on) : FOld(EncryptionInUse.exchange(on)) {}
    ~EncryptionFlag() { EncryptionInUse.store(FOld); }
    EncryptionFlag(const EncryptionFlag&) = delete;
    EncryptionFlag& operator=(const EncryptionFlag&) = delete;

private:
    bool FOld;
};

}  // namespace qrd::test_support
