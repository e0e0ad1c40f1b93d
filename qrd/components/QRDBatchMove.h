#pragma once
// The batch move: the records of a source dataset moved into a destination table
// by appending, updating the records of the same key, both, creating the
// destination from the source's definition first, or deleting the records of the
// same key. Records the destination refuses can go to a key-violation table,
// records whose values do not arrive unchanged to a problem table, and the
// destination records an update or delete replaces to a changed table. The move
// can run in transactions committed every CommitCount records.
//
// Mappings: each entry is "Destination=Source" or one name for both. Without
// mappings the fields pair by position up to the smaller field count. Update and
// delete find the destination record by the whole key of its active index: every
// index field needs a mapping ("Invalid batch move - index field '%s' has no
// source field"), and a source record with a NULL key value is skipped by update
// and delete and appended by append-update.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/Component.h"
#include "qrd/components/QRDTable.h"

namespace qrd {

enum TQRDBatchMode : uint8_t { batAppend, batUpdate, batAppendUpdate, batCopy, batDelete };

class TQRDBatchMove : public platform::TComponent {
public:
    explicit TQRDBatchMove(platform::TComponent* AOwner);
    ~TQRDBatchMove() override;
    std::string ClassName() const override { return "TQRDBatchMove"; }

    void Notification(platform::TComponent* AComponent, platform::TOperation Operation) override;

    // Runs the move; the counters tell what happened.
    void Execute();

    TQRDTable* Destination() const { return FDestination; }
    void SetDestination(TQRDTable* Value) { FDestination = Value; }
    TQRDDataSet* Source() const { return FSource; }
    void SetSource(TQRDDataSet* Value);
    TQRDBatchMode Mode() const { return FMode; }
    void SetMode(TQRDBatchMode Value) { FMode = Value; }
    bool AbortOnKeyViol() const { return FAbortOnKeyViol; }
    void SetAbortOnKeyViol(bool Value) { FAbortOnKeyViol = Value; }
    bool AbortOnProblem() const { return FAbortOnProblem; }
    void SetAbortOnProblem(bool Value) { FAbortOnProblem = Value; }
    bool UseTransactions() const { return FUseTransactions; }
    void SetUseTransactions(bool Value) { FUseTransactions = Value; }
    int64_t CommitCount() const { return FCommitCount; }
    void SetCommitCount(int64_t Value) { FCommitCount = Value; }
    // 0: every record from the first; otherwise at most that many from the
    // source's current record.
    int64_t RecordCount() const { return FRecordCount; }
    void SetRecordCount(int64_t Value) { FRecordCount = Value; }
    const std::vector<std::u16string>& Mappings() const { return FMappings; }
    void SetMappings(const std::vector<std::u16string>& Value) { FMappings = Value; }
    const std::u16string& KeyViolTableName() const { return FKeyViolTableName; }
    void SetKeyViolTableName(const std::u16string& Value) { FKeyViolTableName = Value; }
    const std::u16string& ProblemTableName() const { return FProblemTableName; }
    void SetProblemTableName(const std::u16string& Value) { FProblemTableName = Value; }
    const std::u16string& ChangedTableName() const { return FChangedTableName; }
    void SetChangedTableName(const std::u16string& Value) { FChangedTableName = Value; }

    int64_t MovedCount() const { return FMovedCount; }
    int64_t KeyViolCount() const { return FKeyViolCount; }
    int64_t ProblemCount() const { return FProblemCount; }
    int64_t ChangedCount() const { return FChangedCount; }

    // Fired once per processed record with the fraction done (records done / total).
    TQRDTableProgress OnProgress;

private:
    // One pair of field numbers (0-based) of a mapping.
    struct FieldPair {
        int32_t Src = 0;
        int32_t Dst = 0;
    };

    void CreateDestinationTable();
    void CreateAuxiliaryTables();
    void BuildMappings();
    // Each field of the destination's active index with the mapping that fills it.
    void CheckKeyMappings();
    void RunRecordLoop();
    bool LoopDone(int64_t i) const;
    void ProcessRecord();
    // Fills the destination's key from the source; false when a key value is NULL.
    bool SetKeyFromSource();
    // Copies the mapped fields of the current source record into the destination's
    // edited record; false when a value did not arrive unchanged.
    bool CopyAndCheck();
    void StoreRecord();
    void DeleteRecord();
    void WriteAuxRecord(TQRDTable* Table, platform::TDataSet& From, int64_t& Counter);
    void CreateAuxTable(TQRDTable*& Table, const std::u16string& Name, const TQRDAdvFieldDefs& Defs);
    void FreeAuxTables() noexcept;
    bool InTransaction() const;
    void RollbackIfActive();
    [[noreturn]] void RaiseKeyViolation(const std::exception& E) const;

    TQRDTable* FDestination = nullptr;
    TQRDDataSet* FSource = nullptr;
    TQRDTable* FProblemTable = nullptr;
    TQRDTable* FChangedTable = nullptr;
    TQRDTable* FKeyViolTable = nullptr;
    TQRDBatchMode FMode = batAppend;
    bool FAbortOnKeyViol = true;
    bool FAbortOnProblem = true;
    bool FUseTransactions = true;
    int64_t FCommitCount = 1000;
    int64_t FRecordCount = 0;
    int64_t FMovedCount = 0;
    int64_t FKeyViolCount = 0;
    int64_t FProblemCount = 0;
    int64_t FChangedCount = 0;
    std::vector<std::u16string> FMappings;
    std::u16string FKeyViolTableName;
    std::u16string FProblemTableName;
    std::u16string FChangedTableName;

    // The working state of one run.
    std::vector<FieldPair> FPairs;
    TQRDBatchMode FRunMode = batAppend;
};

}  // namespace qrd
