/*
 * Works out how many bytes an index key takes and refuses an index whose key is too long for the
 * page size. The list check measures each index and passes the size on to the single check, which
 * raises error 20081.
 */
#include "qr4/storage/tables/QR4IndexKeyLimit.h"

#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

constexpr int32_t NodeHeaderSize = 18;
constexpr int32_t InnerReferenceSize = 4;
constexpr int32_t InnerEntriesPerPage = 3;

}  // namespace

int32_t MaxIndexKeySize(int32_t PageSize) {
    // For 8192-byte pages: 8174 / 3 is 2724 in whole numbers, less 4 gives 2720.
    return (PageSize - NodeHeaderSize) / InnerEntriesPerPage - InnerReferenceSize;
}

int32_t IndexKeySize(const TQR4IndexDef& IndexDef, const TQR4FieldDefs& FieldDefs) {
    int32_t size = 0;
    for (int32_t i = 0; i < IndexDef.ColumnCount(); ++i) {
        const int32_t fieldNo = FieldDefs.GetDefNumberByName(IndexDef.GetColumn(i).FieldName);
        if (fieldNo < 0) continue;
        // A 4-byte and a 20-byte column together give 5 + 21 = 26.
        size += FieldDefs.GetItem(fieldNo)->MemoryDataSize + 1;
    }
    return size;
}

void CheckIndexKeySize(int32_t KeySize, const std::string& IndexName, int32_t PageSize) {
    const int32_t maximum = MaxIndexKeySize(PageSize);
    if (KeySize > maximum)
        RaiseQR4ErrorText(20081, "Error - invalid index key size = %d for index '%s'. Maximum = %d, PageSize = %d",
                          {KeySize, IndexName, maximum, PageSize});
}

void CheckIndexKeySizes(const TQR4IndexDefs& IndexDefs, const TQR4FieldDefs& FieldDefs, int32_t PageSize) {
    for (int32_t i = 0; i < IndexDefs.Count(); ++i) {
        const TQR4IndexDef* index = IndexDefs.GetIndexDef(i);
        CheckIndexKeySize(IndexKeySize(*index, FieldDefs), index->Name(), PageSize);
    }
}

}  // namespace qr4
