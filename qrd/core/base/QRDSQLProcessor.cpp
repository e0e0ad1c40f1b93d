/*
 * Holds the statement text and its parameters for the SQL processors and decides at an open
 * whether the parameters must be applied again. OpenQuery compares the hash and a full copy of the
 * current values with those kept from the previous open, calls the virtual UpdateParams on a
 * difference, and then keeps the new state for the next comparison.
 */
#include "qrd/core/base/QRDSQLProcessor.h"

namespace qrd {

TQRDSQLProcessor::TQRDSQLProcessor() : FSQLParams(std::make_unique<TQRDSQLParams>()) {}

TQRDSQLProcessor::TQRDSQLProcessor(platform::TDataSet* Query) : TQRDSQLProcessor() { FQRDQuery = Query; }

TQRDSQLProcessor::~TQRDSQLProcessor() = default;

std::vector<TQRDSQLProcessor::ParamSnapshot> TQRDSQLProcessor::TakeParamSnapshot() const {
    std::vector<ParamSnapshot> snapshot;
    snapshot.reserve(static_cast<size_t>(FSQLParams->Count()));
    for (int32_t i = 0; i < FSQLParams->Count(); ++i) {
        const TQRDSQLParam* param = FSQLParams->Items(i);
        ParamSnapshot& item = snapshot.emplace_back();
        item.Name = param->Name();
        item.DataType = static_cast<int32_t>(param->DataType());
        item.IsNull = param->IsNull();
        // A null or zero-length value leaves Data empty; IsNull still tells the two apart.
        if (!item.IsNull && param->DataSize() > 0) {
            const auto* data = static_cast<const uint8_t*>(param->PData());
            item.Data.assign(data, data + param->DataSize());
        }
    }
    return snapshot;
}

TQRDCursor* TQRDSQLProcessor::OpenQuery(TQRDWideStringList*) {
    FParamsChanged = false;
    if (FSQLParams->Count() > 0) {
        const uint32_t hash = FSQLParams->GetHashValue();
        std::vector<ParamSnapshot> values = TakeParamSnapshot();
        if (!FNeverOpened && (hash != FParamsHash || values != FLastParams)) UpdateParams();
        // Kept even when UpdateParams was not called, so the next open compares with this one.
        FParamsHash = hash;
        FLastParams = std::move(values);
    }
    FRowsAffected = 0;
    return nullptr;
}

void TQRDSQLProcessor::UpdateParams() { FParamsChanged = true; }

void TQRDSQLProcessor::ResetRootAOCursorInResultDataset() {}

void TQRDSQLProcessor::ExecuteQuery() { OpenQuery(nullptr); }

void TQRDSQLProcessor::PrepareStatement(const char16_t* SQLText) {
    FSqlText = SQLText == nullptr ? std::u16string() : std::u16string(SQLText);
}

}  // namespace qrd
