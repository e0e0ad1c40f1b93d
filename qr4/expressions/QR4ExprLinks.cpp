/*
 * Supplies the default answers of the operator base, those of an operator that is neither a join
 * nor a table, and keeps the record of source creators.
 */
#include "qr4/expressions/QR4ExprLinks.h"

#include "qr4/expressions/QR4Expression.h"

namespace qr4 {

TQR4AOBase::TQR4AOBase() = default;

TQR4AOBase::~TQR4AOBase() = default;

void TQR4AOBase::SetFilter(std::unique_ptr<TQR4Expression> FilterExpr) { FFilterExpr = std::move(FilterExpr); }

bool TQR4AOBase::JoinType(TQR4JoinType&) const { return false; }

bool TQR4AOBase::SourceHasField(const std::string&) const { return false; }

TQR4ExprLinkCreators& QR4ExprLinkCreators() {
    // Built on the first call, so start-up code in another unit can register a creator before this
    // unit's globals are set up.
    static TQR4ExprLinkCreators creators;
    return creators;
}

}  // namespace qr4
