#pragma once
// The provider-support interface: the operations through which a data provider
// drives a dataset (its SQL text and parameters, statements, transactions, keys,
// default order and the application of changes), the error a provider reports for
// a change that failed, and the provider's SQL helpers (the table of a SELECT text
// and the order of its ORDER BY clause).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/db/DBTypes.h"
#include "platform/db/Variant.h"
#include "platform/text/Exception.h"

namespace platform {

class TDataSet;
class TField;
class TIndexDef;
class TIndexDefs;
class TParams;

// The error of one change that a provider could not apply: the message of the error
// that stopped it, a context text, an error code and the code of the error before it
// (0 when none).
class EUpdateError : public EDatabaseError {
public:
    EUpdateError(std::u16string Message, std::u16string Context, int32_t ErrorCode, int32_t PreviousError)
        : EDatabaseError(std::move(Message)),
          FContext(std::move(Context)),
          FErrorCode(ErrorCode),
          FPreviousError(PreviousError) {}
    const std::u16string& Context() const { return FContext; }
    int32_t ErrorCode() const { return FErrorCode; }
    int32_t PreviousError() const { return FPreviousError; }

private:
    std::u16string FContext;
    int32_t FErrorCode;
    int32_t FPreviousError;
};

// Name and value pairs a dataset adds to the provider's data packet.
using TPacketAttributes = std::vector<std::pair<std::u16string, Variant>>;

// Every operation has the data-access layer's behaviour in TDataSet, which a
// dataset class replaces where it does more.
class IProviderSupport {
public:
    virtual ~IProviderSupport() = default;

    virtual void PSStartTransaction() = 0;
    virtual void PSEndTransaction(bool Commit) = 0;
    virtual bool PSInTransaction() = 0;
    // Runs ASQL with AParams; returns the records it changed. With ResultSet, the
    // dataset that ran the statement is handed over there.
    virtual int64_t PSExecuteStatement(const std::u16string& ASQL, TParams* AParams,
                                       std::unique_ptr<TDataSet>* ResultSet) = 0;
    virtual void PSExecute() = 0;
    virtual bool PSIsSQLBased() = 0;
    virtual bool PSIsSQLSupported() = 0;
    virtual std::u16string PSGetQuoteChar() = 0;
    virtual std::u16string PSGetTableName() = 0;
    virtual void PSSetCommandText(const std::u16string& CommandText) = 0;
    virtual TParams* PSGetParams() = 0;
    virtual void PSSetParams(TParams* AParams) = 0;
    // A new list of the indexes whose options share one of IndexTypes (all for an
    // empty set); nil when the dataset has no index list.
    virtual std::unique_ptr<TIndexDefs> PSGetIndexDefs(TIndexOptions IndexTypes) = 0;
    // The order of the records as a free-standing list of one index; nil for none.
    virtual std::unique_ptr<TIndexDefs> PSGetDefaultOrder() = 0;
    // ";"-separated names of the fields that identify a record.
    virtual std::u16string PSGetKeyFields() = 0;
    virtual bool PSUpdateRecord(TUpdateKind UpdateKind, TDataSet& Delta) = 0;
    virtual void PSReset() = 0;
    virtual void PSGetAttributes(TPacketAttributes& List) = 0;
    virtual std::unique_ptr<EUpdateError> PSGetUpdateException(const std::exception& E, const EUpdateError* Prev) = 0;
};

// ---- Building blocks of the dataset classes' provider operations ----

// The provider's parameters given to a statement's own: all of them into an empty list,
// else position by position (each existing parameter keeps its name), the rest added.
void AssignProviderParams(TParams& Target, const TParams* Source);

// Holds a dataset's DB flag Flag for a call and returns it to the state it had before,
// also when the call fails. DataSet has DBFlags() and SetDBFlag(Flag, Value).
template <class DataSet>
class TDBFlagHold {
public:
    TDBFlagHold(DataSet& D, int Flag) : FDataSet(D), FFlag(Flag), FWasSet((D.DBFlags() & (1u << Flag)) != 0) {
        FDataSet.SetDBFlag(FFlag, true);
    }
    ~TDBFlagHold() {
        if (FWasSet) return;
        try {
            FDataSet.SetDBFlag(FFlag, false);
        } catch (...) {
        }
    }
    TDBFlagHold(const TDBFlagHold&) = delete;
    TDBFlagHold& operator=(const TDBFlagHold&) = delete;

private:
    DataSet& FDataSet;
    int FFlag;
    bool FWasSet;
};

// A provider transaction: the start sets Flag and runs Start, clearing the flag again
// when Start fails; the end runs End and clears Flag in every case.
template <class DataSet, class Action>
void StartFlaggedTransaction(DataSet& D, int Flag, Action&& Start) {
    D.SetDBFlag(Flag, true);
    try {
        Start();
    } catch (...) {
        D.SetDBFlag(Flag, false);
        throw;
    }
}
template <class DataSet, class Action>
void EndFlaggedTransaction(DataSet& D, int Flag, Action&& End) {
    try {
        End();
    } catch (...) {
        D.SetDBFlag(Flag, false);
        throw;
    }
    D.SetDBFlag(Flag, false);
}

// A table's parameters as its range: with parameters the table opens and its range
// start and end take their values (a named parameter the field of its name, an unnamed
// one the index field of its position) and are applied; without, an open table cancels
// its range. Then PSReset.
struct TRangeOperations {
    std::function<void()> SetRangeStart, SetRangeEnd, ApplyRange, CancelRange;
    std::function<TField*(int)> IndexField;
};
void SetParamsAsRange(TDataSet& Table, TParams* AParams, const TRangeOperations& Range);

// Runs Event with Delta, UpdateKind and an action starting as uaFail; true when the
// handler chose uaApplied, false without a handler.
bool RunUpdateRecordEvent(const std::function<void(TDataSet&, TUpdateKind, TUpdateAction&)>& Event,
                          TUpdateKind UpdateKind, TDataSet& Delta);

// The text the data-access layer raises for a provider operation a dataset does not
// support.
inline constexpr std::u16string_view ProviderNotSupportedText = u"Operation not supported by this dataset's provider support";

// The table a SELECT text reads when it reads exactly one (the first name after FROM,
// without its quotes or brackets); empty for any other text.
std::u16string GetTableNameFromSQL(std::u16string_view SQL);

// The order the ORDER BY clause of an SQL text gives, as a list of one index named
// after the clause ("ORDER BY"): its fields (a number n stands for the n-th field of
// DataSet), DESC columns also among the descending fields; nil without an ORDER BY.
std::unique_ptr<TIndexDefs> GetIndexForOrderBy(std::u16string_view SQL, TDataSet& DataSet);

// A new list of the definitions of Source whose options share one of IndexTypes (every
// definition for an empty set), with all their attributes.
std::unique_ptr<TIndexDefs> SelectIndexDefs(const TIndexDefs& Source, TIndexOptions IndexTypes);

// Whether every field of Def is a field of DataSet.
bool IndexFieldsExist(const TDataSet& DataSet, const TIndexDef& Def);
// The first definition with Option whose fields are fields of DataSet; nil when none.
const TIndexDef* FirstIndexWith(const TIndexDefs& Defs, TIndexOption Option, const TDataSet& DataSet);
// The default order of a table dataset: Chosen (its current index, nil for none) when
// DataSet has its fields, else the first primary index, else the first unique one
// (FirstIndexWith), copied into a free-standing list of one index; nil when none.
std::unique_ptr<TIndexDefs> TableDefaultOrder(const TIndexDefs& Defs, const TIndexDef* Chosen,
                                              const TDataSet& DataSet);

}  // namespace platform
