/*
 * Keeps a list of select items and manages the life of the expressions they point to. Append
 * stores the pointer it is given, Clear and the destructor delete it, and Assign builds new
 * expressions, so an assigned list shares none with its source. Code that takes an expression out
 * must null the item's pointer, or it is deleted twice.
 */
#include "qrd/expressions/QRDSelectList.h"

#include <algorithm>

#include "qrd/expressions/QRDExprMessages.h"
#include "qrd/expressions/QRDExpressions.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

// clear() alone only sets the length and can leave the characters in the buffer, so they are
// overwritten first.
void Wipe(std::u16string& Text) {
    std::fill(Text.begin(), Text.end(), u'\0');
    Text.clear();
    Text.shrink_to_fit();
}

}  // namespace

TQRDFields::~TQRDFields() { Clear(); }

void TQRDFields::Append(const TQRDSelectListItem& Item) { FItems.push_back(Item); }

void TQRDFields::Clear() {
    for (TQRDSelectListItem& item : FItems) {
        try {
            delete item.ValueExpr;
        } catch (...) {
            // The other items are freed all the same.
        }
        item.ValueExpr = nullptr;
        Wipe(item.TableName);
        Wipe(item.FieldName);
        Wipe(item.Pseudonym);
    }
    FItems.clear();
}

void TQRDFields::Assign(const TQRDFields* Source) {
    if (Source == nullptr) RaiseQRDError(12196, ExprMsgNilPointer);
    if (Source == this) return;
    Clear();
    FItems.reserve(Source->FItems.size());
    for (const TQRDSelectListItem& source : Source->FItems) {
        TQRDSelectListItem item = source;
        // The copied pointer still belongs to Source; nulled before the push, it cannot be deleted
        // by this list if building the copy throws.
        item.ValueExpr = nullptr;
        FItems.push_back(item);
        if (source.ValueExpr != nullptr) {
            auto expression = std::make_unique<TQRDExpression>(source.ValueExpr->Session(),
                                                               source.ValueExpr->LocalParams());
            expression->SetCaseInsensitive(CaseInsensitive);
            expression->Assign(source.ValueExpr, true);
            expression->SetCaseInsensitive(CaseInsensitive);
            FItems.back().ValueExpr = expression.release();
        }
    }
}

void TQRDFields::UpdateExpressionParams(TQRDStoredFunctionBase* StoredFunction, TQRDBaseSession* Session,
                                        TQRDSQLParams* Params) {
    for (TQRDSelectListItem& item : FItems)
        if (item.ValueExpr != nullptr) item.ValueExpr->UpdateExpressionParams(StoredFunction, Session, Params);
}

}  // namespace qrd
