#pragma once
// The batch move: the records of a source dataset moved into a destination table in one
// of five modes (append, update, append-or-update, copy, delete). Records the destination
// rejects (key violations), records whose values do not arrive intact (problems) and
// destination records that are replaced or deleted (changed) are counted and, when a
// table name is given, written into a table of that name made in the destination's
// database; the move can stop at the first rejected or problem record. It runs inside
// transactions of the destination's database committed every CommitCount records; an
// error rolls back only the open transaction, so that earlier commits stay. Progress is
// the fraction of records handled, from 0 to 1.
//
// Update, append-or-update and delete find the destination record by the whole key: an
// index field of the destination without a mapped source field is refused before the
// loop, and a source record with a NULL key value is passed over by update and delete
// (counted nowhere) and inserted by append-or-update.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Component.h"
#include "qr4/components/QR4Database.h"

namespace qr4 {

class TQR4DataSet;
class TQR4Table;

enum TQR4BatchMode : uint8_t { batAppend, batUpdate, batAppendUpdate, batCopy, batDelete };

class TQR4BatchMove : public platform::TComponent {
public:
    explicit TQR4BatchMove(platform::TComponent* AOwner);
    ~TQR4BatchMove() override;
    std::string ClassName() const override { return "TQR4BatchMove"; }

    void Execute();

    // ---- Properties --------------------------------------------------------------------
    bool AbortOnKeyViol() const { return FAbortOnKeyViol; }
    void SetAbortOnKeyViol(bool Value) { FAbortOnKeyViol = Value; }
    bool AbortOnProblem() const { return FAbortOnProblem; }
    void SetAbortOnProblem(bool Value) { FAbortOnProblem = Value; }
    int64_t CommitCount() const { return FCommitCount; }
    void SetCommitCount(int64_t Value) { FCommitCount = Value; }
    const std::string& ChangedTableName() const { return FChangedTableName; }
    void SetChangedTableName(const std::string& Value) { FChangedTableName = Value; }
    TQR4Table* Destination() const { return FDestination; }
    void SetDestination(TQR4Table* Value);
    const std::string& KeyViolTableName() const { return FKeyViolTableName; }
    void SetKeyViolTableName(const std::string& Value) { FKeyViolTableName = Value; }
    // One line per mapping: the destination name, "=", the source name (at most 255
    // characters); a line without "=" names the same field on both sides.
    const std::vector<std::string>& Mappings() const { return FMappings; }
    void SetMappings(const std::vector<std::string>& Value) { FMappings = Value; }
    TQR4BatchMode Mode() const { return FMode; }
    void SetMode(TQR4BatchMode Value) { FMode = Value; }
    TQR4TableProgress OnProgress;
    const std::string& ProblemTableName() const { return FProblemTableName; }
    void SetProblemTableName(const std::string& Value) { FProblemTableName = Value; }
    // 0: every record from the first; more: at most that many from the current one.
    int64_t RecordCount() const { return FRecordCount; }
    void SetRecordCount(int64_t Value) { FRecordCount = Value; }
    TQR4DataSet* Source() const { return FSource; }
    void SetSource(TQR4DataSet* Value);
    bool UseTransactions() const { return FUseTransactions; }
    void SetUseTransactions(bool Value) { FUseTransactions = Value; }
    // The results of the last Execute.
    int64_t ChangedCount() const { return FChangedCount; }
    int64_t KeyViolCount() const { return FKeyViolCount; }
    int64_t MovedCount() const { return FMovedCount; }
    int64_t ProblemCount() const { return FProblemCount; }

    void Notification(platform::TComponent* AComponent, platform::TOperation Operation) override;

    // Test hook: runs after every commit of a move with the records handled so far and
    // whether the commit flushed the file buffers.
    using TCommitHook = std::function<void(int64_t Handled, bool FlushFileBuffers)>;
    static void SetCommitHook(TCommitHook Hook);

private:
    friend class TBatchMoveRun;

    TQR4Table* FDestination = nullptr;
    TQR4DataSet* FSource = nullptr;
    std::unique_ptr<TQR4Table> FProblemTable;
    std::unique_ptr<TQR4Table> FChangedTable;
    std::unique_ptr<TQR4Table> FKeyViolTable;
    TQR4BatchMode FMode = batAppend;
    bool FAbortOnKeyViol = true;
    bool FAbortOnProblem = true;
    bool FUseTransactions = true;
    int64_t FCommitCount = 1000;
    int64_t FRecordCount = 0;
    int64_t FMovedCount = 0;
    int64_t FKeyViolCount = 0;
    int64_t FProblemCount = 0;
    int64_t FChangedCount = 0;
    std::vector<std::string> FMappings;
    std::string FKeyViolTableName;
    std::string FProblemTableName;
    std::string FChangedTableName;
};

}  // namespace qr4
