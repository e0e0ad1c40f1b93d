// The record copy that the converter runs between two datasets, over fields
// of every class: datasets, fields, bookmarks and links together.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/db/DataSource.h"
#include "platform/db/VariantConvert.h"
#include "tests/platform/db/MemDataSet.h"
#include "tests/platform/db/RecordingLink.h"

namespace {

using namespace platform;
using platform_test::TMemDataSet;
using platform_test::TRecordingLink;
using Log = std::vector<std::string>;

// Source and destination both get their fields from this one table, because CopyRecords pairs them
// by index and not by name. The sizes must hold what WriteRecord stores: the longest Str value,
// for r = 5, is "té" plus five letters, 7 characters in a field of 8.
void AddEveryClass(TMemDataSet& ds) {
    const struct {
        const char16_t* name;
        TFieldType type;
        int32_t size;
    } fields[] = {
        {u"S", ftSmallint, 0},   {u"I", ftInteger, 0},     {u"L", ftLargeint, 0},   {u"W", ftLongWord, 0},
        {u"F", ftFloat, 0},      {u"B", ftBoolean, 0},     {u"Str", ftString, 8},   {u"Wide", ftWideString, 8},
        {u"D", ftDate, 0},       {u"T", ftTime, 0},        {u"DT", ftDateTime, 0},  {u"TS", ftTimeStamp, 0},
        {u"By", ftBytes, 4},     {u"VB", ftVarBytes, 4},   {u"A", ftAutoInc, 0},    {u"Sh", ftShortint, 0},
        {u"By1", ftByte, 0},     {u"Wo", ftWord, 0},       {u"C", ftCurrency, 0},   {u"G", ftGuid, 38},
        {u"M", ftMemo, 0},       {u"WM", ftWideMemo, 0},   {u"Bl", ftBlob, 0},      {u"Gr", ftGraphic, 0},
    };
    for (const auto& f : fields) ds.AddField(f.name, f.type, f.size);
}

// Record r (1-based) of the source; record 2 is NULL throughout.
void WriteRecord(TMemDataSet& ds, int r) {
    // Record 2 is appended and posted with no field set, which is what makes it NULL throughout.
    ds.Append();
    if (r != 2) {
        ds.FieldByName(u"S")->SetAsInteger(-r);
        ds.FieldByName(u"I")->SetAsInteger(1000 * r);
        // These values sit where a narrower type would lose them: record 1 holds 2 to the power 41
        // here, and record 5 brings W to 4294967295, the largest unsigned 32-bit number.
        ds.FieldByName(u"L")->SetAsLargeInt(int64_t{1} << (40 + r));
        ds.FieldByName(u"W")->SetAsLargeInt(4294967290LL + r);
        ds.FieldByName(u"F")->SetAsFloat(r / 3.0);
        ds.FieldByName(u"B")->SetAsBoolean(r % 2 == 1);
        ds.FieldByName(u"Str")->SetAsString(u"té" + std::u16string(static_cast<size_t>(r), u'x'));
        ds.FieldByName(u"Wide")->SetAsString(u"\u0416" + std::u16string(static_cast<size_t>(r), u'y'));
        ds.FieldByName(u"D")->SetAsDateTime(40000 + r);
        ds.FieldByName(u"T")->SetAsDateTime(r / 10.0);
        ds.FieldByName(u"DT")->SetAsDateTime(EncodeDateTime(2011, 3, r, 14, 30, 0, 0));
        ds.FieldByName(u"TS")->SetAsDateTime(EncodeDateTime(1600 + r, 12, 31, 23, 59, 58, 999));
        static_cast<TBytesField*>(ds.FieldByName(u"By"))->SetAsBytes(std::vector<uint8_t>{0, 0xFF, 0x80, uint8_t(r)});
        static_cast<TBytesField*>(ds.FieldByName(u"VB"))->SetAsBytes(std::vector<uint8_t>{uint8_t(r), 0x81});
        ds.FieldByName(u"A")->SetAsInteger(r);
        ds.FieldByName(u"Sh")->SetAsInteger(-128 + r);
        // Record 5 reaches the top of the range here (255) and in Wo (65535), so r must not go
        // above 5.
        ds.FieldByName(u"By1")->SetAsInteger(250 + r);
        ds.FieldByName(u"Wo")->SetAsInteger(65530 + r);
        ds.FieldByName(u"C")->SetAsFloat(r * 1.25);
        // The last digit is made by adding r to the character '0', which works only while r is a
        // single digit.
        ds.FieldByName(u"G")->SetAsString(u"{00000000-0000-0000-0000-00000000000" + std::u16string(1, u'0' + r) + u"}");
        ds.FieldByName(u"M")->SetAsString(u"Größe " + std::u16string(static_cast<size_t>(r), u'm'));
        ds.FieldByName(u"WM")->SetAsString(u"\u4E2D\u6587" + std::u16string(static_cast<size_t>(r), u'w'));
        // The length is r - 1, so record 1 is given a blob of zero bytes and record 5 one of four
        // zero bytes.
        static_cast<TBlobField*>(ds.FieldByName(u"Bl"))->SetAsBytes(std::vector<uint8_t>(static_cast<size_t>(r - 1), 0));
        static_cast<TBlobField*>(ds.FieldByName(u"Gr"))->SetAsBytes(std::vector<uint8_t>{0x89, 'P', 'N', 'G'});
    }
    ds.Post();
}

// The record copy: one record at a time, a refused record cancelled.
void CopyRecords(TMemDataSet& source, TMemDataSet& dest) {
    source.CheckBrowseMode();
    EXPECT_EQ(source.RecordCount(), 5);
    // The loop below moves the source to its end, so the current position is saved first and
    // restored afterwards.
    TBookmark bookmark = source.GetBookmark();
    source.First();
    while (!source.Eof()) {
        dest.Insert();
        for (int i = 0; i < source.Fields().Count(); ++i) {
            TField* from = source.Fields()[i];
            TField* to = dest.Fields()[i];
            // NULL is dealt with before any typed read, so that it arrives as NULL and not as some
            // value. After that the class of the destination field decides: large integers go over
            // as 64 bits, byte fields as text, and the rest through Assign.
            if (from->IsNull())
                to->Clear();
            else if (dynamic_cast<TLargeintField*>(to) != nullptr)
                to->SetAsLargeInt(from->AsLargeInt());
            else if (dynamic_cast<TBytesField*>(to) != nullptr)
                to->SetAsString(from->AsString());
            else
                to->Assign(from);
        }
        // A refused Post throws and leaves the insert pending; Cancel drops it, so the next round
        // can start a new one.
        try {
            dest.Post();
        } catch (const EDatabaseError&) {
            dest.Cancel();
        }
        // The source moves on whether or not the record was accepted; otherwise a refused record
        // would be tried again without end.
        source.Next();
    }
    source.GotoBookmark(bookmark);
    source.FreeBookmark(bookmark);
}

// Gives a blob as its raw bytes and other fields as their variant. A NULL blob becomes Null and
// not an empty byte array, so the comparison can tell the two apart.
Variant ValueOf(TField* f) {
    if (f->IsBlob()) return f->IsNull() ? Variant::Null() : Variant::FromBytes(static_cast<TBlobField*>(f)->AsBytes());
    return f->AsVariant();
}

TEST(RecordCopyTest, EveryClassAndNullSurvivesTheCopy) {
    TMemDataSet source, dest;
    AddEveryClass(source);
    AddEveryClass(dest);
    source.LogHooks = dest.LogHooks = false;
    source.Open();
    for (int r = 1; r <= 5; ++r) WriteRecord(source, r);
    dest.Open();
    // Makes the destination refuse the third record, so the copy also runs through its cancel
    // path.
    dest.FailPostAt = 3;

    // The links keep references to these logs, so the logs are declared first and destroyed last.
    Log sourceHeard, destHeard;
    TDataSource sourceDS(nullptr), destDS(nullptr);
    TRecordingLink sourceLink(sourceHeard), destLink(destHeard);
    sourceDS.SetDataSet(&source);
    destDS.SetDataSet(&dest);
    sourceLink.SetDataSource(&sourceDS);
    destLink.SetDataSource(&destDS);
    sourceLink.SetBufferCount(20);
    destLink.SetBufferCount(20);
    source.First();
    // Three steps on from the first record is record 4, the position the copy has to restore.
    source.MoveBy(3);
    // Forgets what was heard during setup and positioning, so that the logs show only what the
    // copy causes.
    sourceHeard.clear();
    destHeard.clear();

    source.DisableControls();
    dest.DisableControls();
    CopyRecords(source, dest);
    // Record 4 holds 1000 * 4 in this field, so 4000 shows that the bookmark brought the source
    // back.
    EXPECT_EQ(source.FieldByName(u"I")->AsInteger(), 4000);
    EXPECT_EQ(dest.StoredCount(), 4);

    // Every record but the refused third, value for value, NULLs included
    // (each insert went before the record posted last).
    dest.Last();
    // The destination holds the records in the order 5, 4, 2, 1. Starting at its last record and
    // stepping back with Prior therefore gives 1, 2, 4, 5, in step with this loop.
    for (int r : {1, 2, 4, 5}) {
        SCOPED_TRACE(r);
        // The bookmark is built by hand: four bytes, with the record number in the first.
        source.GotoBookmark(std::vector<uint8_t>{uint8_t(r), 0, 0, 0});
        // Stops the test if the destination runs out of records before the list is through.
        ASSERT_FALSE(dest.BOF());
        for (int i = 0; i < source.Fields().Count(); ++i) {
            TField* from = source.Fields()[i];
            SCOPED_TRACE(from->ClassName());
            TField* to = dest.Fields()[i];
            EXPECT_EQ(from->IsNull(), to->IsNull());
            EXPECT_TRUE(VarSameValue(ValueOf(from), ValueOf(to)));
        }
        dest.Prior();
    }
    // Both datasets also moved during the comparison, still with controls disabled, so neither
    // link may have heard anything. Enabling them then brings a single DataSetChanged, however
    // many records were touched.
    EXPECT_TRUE(sourceHeard.empty());
    EXPECT_TRUE(destHeard.empty());
    source.EnableControls();
    dest.EnableControls();
    EXPECT_EQ(sourceHeard, (Log{"DataSetChanged"}));
    EXPECT_EQ(destHeard, (Log{"DataSetChanged"}));
    EXPECT_EQ(source.DirtyGetBuffers, 0);
    EXPECT_EQ(dest.DirtyGetBuffers, 0);
}

}  // namespace
