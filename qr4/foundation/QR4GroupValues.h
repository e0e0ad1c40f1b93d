#pragma once
// The values of one group of an aggregate of the older engine (DISTINCT, GROUP_CONCAT):
// kept in the order of TQR4Variant::Compare (case-sensitive, two-valued, no partial key;
// descending on request), equal values in their arrival order, and on request each
// value once.
//
// Values of one kind (every integer type, or one other storage type with a key) are
// placed by a key computed once per value, whose byte order and equality are Compare's:
// the collator's sort key for text (a cheaper key of the collator's ranks while every
// text is printable ASCII), an order-keeping image for numbers, dates and times
// (common::TGroupStore). A store that meets values of different kinds, NULL, or a type
// without a key (BLOB, bytes), places each value by Compare instead.
//
// Everything the store holds comes from the engine's memory manager, whose limit
// therefore applies.

#include <string>

#include "common/GroupStore.h"
#include "qr4/foundation/QR4Variant.h"

namespace qr4 {

// The older engine's side of a group's values (common::TGroupValues).
struct TQR4GroupValueRules {
    using Value = TQR4Variant;
    static common::TBlockSource Memory();
    int Kind(const TQR4Variant& V);
    static int Common(int KindA, int KindB);
    static common::TGroupEntryValue Entry(const TQR4Variant& V);
    static const TQR4Variant& View(TQR4Variant& Holder, common::TGroupEntry* Entry);
    static bool Less(const TQR4Variant& A, const TQR4Variant& B, bool Descending);
    void MakeKey(const TQR4Variant& V, int Kind, std::string& Key);

private:
    void MakeTextKey(const TQR4Variant& V, bool Ascii, std::string& Key);
    std::u16string FWide;
    // The key of the 8-bit printable ASCII text that Kind was last asked about, made there.
    std::string FAsciiKey;
    const TQR4Variant* FAsciiKeyOf = nullptr;
};

using TQR4GroupValues = common::TGroupValues<TQR4GroupValueRules>;

}  // namespace qr4
