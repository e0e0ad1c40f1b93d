#pragma once
// A session whose transaction the test sets (nil outside one), as the local session
// answers the disk table. Header-only and free of the test framework, so that the
// benchmark uses it too.

#include <memory>

#include "qr4/core/base/QR4Transaction.h"
#include "tests/qr4/core/base/SessionDoubles.h"

namespace qr4_tables_test {

class TTransactionSession : public qr4::core_test::TSessionDouble {
public:
    bool GetInTransaction() override { return Transaction != nullptr; }
    qr4::TQR4Transaction* GetTransaction() override { return Transaction.get(); }
    std::unique_ptr<qr4::TQR4Transaction> Transaction;
};

}  // namespace qr4_tables_test
