#pragma once
// The generated GOODS table that the search tests on real files share, whatever table
// object holds it: its records, how they are written, and the two searches checked
// against brute force (every ID through FindKey on PK_GOODS; CITY from C3 to C5 on
// IX_GOODS (CITY, NAME) with the filter QTY >= 500).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "qr4/core/base/QR4RecordBuffer.h"
#include "tests/qr4/core/base/ExpressionDoubles.h"
#include "tests/qr4/core/base/TableDoubles.h"

namespace qr4_tables_test::search_goods {

using qr4::core_test::TTableCursor;

constexpr int32_t kCount = 1000;

struct Goods {
    int32_t ID;
    std::string City, Name;
    int32_t Qty;
};

// Record i of the generated table.
inline Goods Generated(int32_t i) {
    char name[16];
    std::snprintf(name, sizeof name, "N%04d", (i * 37) % 1000);
    return {i, "C" + std::to_string((i * 7) % 10), name, (i * 53) % 1000};
}

inline void SetText(TTableCursor* Cursor, const std::string& Field, const std::string& Value, uint8_t* Buffer) {
    qr4::SetRecordBufferFieldData(Cursor->FieldDefs()->GetDefNumberByName(Field), *Cursor->FieldDefs(),
                                  Value.c_str(), Buffer);
}

// Inserts records 1 .. kCount through Writer.
template <class Table>
void InsertAll(Table* Goods_, TTableCursor* Writer) {
    for (int32_t i = 1; i <= kCount; ++i) {
        const Goods g = Generated(i);
        Writer->InternalInitRecord(Writer->FCurrentRecordBuffer, true);
        Writer->SetInt("ID", g.ID);
        Writer->SetInt("QTY", g.Qty);
        SetText(Writer, "CITY", g.City, Writer->FCurrentRecordBuffer);
        SetText(Writer, "NAME", g.Name, Writer->FCurrentRecordBuffer);
        Goods_->InsertRecord(Writer);
    }
}

// Every ID through FindKey on the primary index, each found record read back.
template <class Table>
void ExpectEveryIDFound(Table* Goods_, TTableCursor* ByID) {
    ByID->FIndexID = Goods_->IndexManager()->IndexDefs().GetDefByName("PK_GOODS")->ObjectID;
    ByID->FKeyBuffer = ByID->AllocateKeyRecordBuffer();
    ByID->InternalInitKeyBuffer(ByID->FKeyBuffer);
    ByID->FKeyFieldCount = 1;
    int found = 0;
    for (int32_t i = 1; i <= kCount; ++i) {
        ByID->SetInt("ID", i);  // the current buffer, copied into the key below
        qr4::SetRecordBufferFieldData(0, *ByID->FieldDefs(), &i, ByID->FKeyBuffer);
        if (!Goods_->FindKey(ByID, qr4::scEqual)) continue;
        ASSERT_EQ(Goods_->GetRecordBuffer(ByID, qr4::grmCurrent), qr4::grrOK);
        if (ByID->GetInt("ID") == i) ++found;
    }
    EXPECT_EQ(found, kCount);
    uint8_t* key = ByID->FKeyBuffer;
    ByID->FreeRecordBuffer(key);
    ByID->FKeyBuffer = nullptr;
}

// CITY from C3 to C5 on (CITY, NAME) with QTY >= 500: the walk and the count give
// exactly the records brute force picks, in index order.
inline void ExpectRangeWithFilterAgrees(TTableCursor* Ranged, int32_t IndexID) {
    Ranged->FIndexID = IndexID;
    uint8_t* start = Ranged->AllocateKeyRecordBuffer();
    uint8_t* end = Ranged->AllocateKeyRecordBuffer();
    Ranged->InternalInitKeyBuffer(start);
    Ranged->InternalInitKeyBuffer(end);
    SetText(Ranged, "CITY", "C3", start);
    SetText(Ranged, "CITY", "C5", end);
    Ranged->FRangeStartBuffer = start;
    Ranged->FRangeEndBuffer = end;
    Ranged->FRangeStartKeyFieldCount = Ranged->FRangeEndKeyFieldCount = 1;
    Ranged->FFilterExpression = qr4::core_test::MakeTestFilter(*Ranged, "QTY >= 500");
    std::vector<int32_t> walked;
    Ranged->FirstPosition = true;
    while (Ranged->GetRecordBuffer(qr4::grmNext) == qr4::grrOK) walked.push_back(Ranged->GetInt("ID"));
    std::vector<Goods> expected;
    for (int32_t i = 1; i <= kCount; ++i) {
        const Goods g = Generated(i);
        if (g.City >= "C3" && g.City <= "C5" && g.Qty >= 500) expected.push_back(g);
    }
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Goods& a, const Goods& b) { return std::tie(a.City, a.Name) < std::tie(b.City, b.Name); });
    std::vector<int32_t> expectedIDs;
    for (const Goods& g : expected) expectedIDs.push_back(g.ID);
    EXPECT_EQ(Ranged->GetRecordCount(), static_cast<int64_t>(expectedIDs.size()));
    EXPECT_EQ(walked, expectedIDs);
    Ranged->FFilterExpression.reset();
    Ranged->FRangeStartBuffer = Ranged->FRangeEndBuffer = nullptr;
    Ranged->FreeRecordBuffer(start);
    Ranged->FreeRecordBuffer(end);
}

}  // namespace qr4_tables_test::search_goods
