/*
 * Keeps a copy of the parameter values of the last run next to the current ones, so that a
 * descendant binds again only after a change. OpenQuery makes that comparison and reports through
 * FParamsChanged. ExecuteQuery goes through the same virtual call, so an override runs there too.
 */
#include "qr4/core/base/QR4SQLProcessor.h"

#include <cstring>

namespace qr4 {

namespace {

bool SameValue(const TQR4SQLParam& A, const TQR4SQLParam& B) {
    if (A.Name() != B.Name() || A.DataType() != B.DataType() || A.IsNull() != B.IsNull()) return false;
    if (A.IsNull()) return true;
    if (A.DataSize() != B.DataSize()) return false;
    // A size of 0 or less counts as equal without touching either data pointer.
    return A.DataSize() <= 0 || std::memcmp(A.pData(), B.pData(), static_cast<size_t>(A.DataSize())) == 0;
}

}  // namespace

TQR4SQLProcessor::TQR4SQLProcessor(platform::TDataSet* Query) : FQR4Query(Query) {}

bool TQR4SQLProcessor::ParamsDifferFromLastRun() const {
    if (FSQLParams.Count() != FLastRunParams.Count()) return true;
    for (int32_t i = 0; i < FSQLParams.Count(); ++i)
        if (!SameValue(*FSQLParams.Items(i), *FLastRunParams.Items(i))) return true;
    return false;
}

TQR4Cursor* TQR4SQLProcessor::OpenQuery() {
    FParamsChanged = false;
    if (FSQLParams.Count() > 0) {
        const uint32_t hash = FSQLParams.GetHashValue();
        // A differing hash answers at once; an equal one may hide a collision, so the
        // values themselves are compared.
        const bool changed = FNeverOpened || hash != FParamsHash || ParamsDifferFromLastRun();
        // Runs before the hash and the copy are replaced: if an override raises, the old values
        // stay and the next run sees the change again. Skipped while FNeverOpened is set, which
        // this method leaves as it is.
        if (changed && !FNeverOpened) UpdateParams();
        FParamsHash = hash;
        if (changed) FLastRunParams.Assign(FSQLParams);
    }
    FRowsAffected = 0;
    return nullptr;
}

void TQR4SQLProcessor::UpdateParams() { FParamsChanged = true; }

void TQR4SQLProcessor::ExecuteQuery() { OpenQuery(); }

// Null becomes an empty text, because assigning a null pointer to std::string is undefined.
void TQR4SQLProcessor::PrepareStatement(const char* SQLText) { FSqlText = SQLText != nullptr ? SQLText : ""; }

}  // namespace qr4
