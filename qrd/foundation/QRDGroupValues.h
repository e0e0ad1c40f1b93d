#pragma once
// The values of one group of an aggregate (DISTINCT, GROUP_CONCAT, STDDEV): kept in the
// order of TQRDVariant::Compare (case-sensitive, no partial key; descending on request),
// equal values in their arrival order, and on request each value once.
//
// Values of one kind (every integer type, every text type, or one other fixed-size type)
// are placed by a key computed once per value, whose byte order and equality are
// Compare's: the collator's sort key for text (a cheaper key of the collator's ranks
// while every text is printable ASCII), an order-keeping image for numbers, dates and
// times (common::TGroupStore). A store that meets values of different kinds, NULL,
// or a kind without a key (BLOB, bytes), places each value by Compare instead.
//
// Everything the store holds comes from the engine's memory manager, whose limit
// therefore applies.

#include <string>

#include "common/GroupStore.h"
#include "qrd/foundation/QRDVariant.h"

namespace qrd {

// The current engine's side of a group's values (common::TGroupValues).
struct TQRDGroupValueRules {
    using Value = TQRDVariant;
    static common::TBlockSource Memory();
    int Kind(const TQRDVariant& V);
    static int Common(int KindA, int KindB);
    // 8-bit variable text (bftVarchar) is kept up to its first zero, which ends it: its
    // characters are then the bytes before its last one, and every reader of the text
    // reads it as it read the whole bytes.
    common::TGroupEntryValue Entry(const TQRDVariant& V);
    static const TQRDVariant& View(TQRDVariant& Holder, common::TGroupEntry* Entry);
    static bool Less(const TQRDVariant& A, const TQRDVariant& B, bool Descending);
    void MakeKey(const TQRDVariant& V, int Kind, std::string& Key);

private:
    void MakeTextKey(const TQRDVariant& V, bool Ascii, std::string& Key);
    std::u16string FWide;
    // The key of the 8-bit printable ASCII text that Kind was last asked about, made there,
    // and the text's length up to its first zero.
    std::string FAsciiKey;
    const TQRDVariant* FAsciiKeyOf = nullptr;
    size_t FAsciiLength = 0;
};

using TQRDGroupValues = common::TGroupValues<TQRDGroupValueRules>;

}  // namespace qrd
