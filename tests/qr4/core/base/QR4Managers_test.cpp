// The manager bases: default and autoincrement values filled into new records, values
// that do not fit their field, sequence values per session, sequence names and ids,
// and the record manager's base bodies.

#include "qr4/core/base/QR4Managers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "qr4/foundation/QR4Types.h"
#include "tests/qr4/core/base/CoreTestSupport.h"
#include "tests/qr4/core/base/DatabaseDataDoubles.h"
#include "tests/qr4/core/base/SessionDoubles.h"

namespace qr4 {
namespace {

using core_test::Error;
using core_test::ErrorOf;
using core_test::TDatabaseDataDouble;
using core_test::TSessionDouble;

using Bytes = std::vector<uint8_t>;

// A table's sequence and field managers over a database-data double.
class ManagerBases : public ::testing::Test {
protected:
    // Adds a field; an autoincrement field gets a sequence of its own, named after it.
    TQR4FieldDef* AddField(const char* name, TQR4AdvancedFieldType type, int32_t size) {
        TQR4FieldDef* def = fields.FieldDefs().AddCreated();
        def->SetName(name);
        def->SetFieldDefDataType(type, size);
        if (IsAutoincFieldType(type)) {
            TQR4SequenceDef* sequence = sequences.GetOrCreateSequenceDefByName(name);
            sequence->MaxValue = def->AutoincMaxValue;  // as the field's defaults give
            sequence->Cycled = def->AutoincCycled;
            // The field refers to its sequence by object id, which is what the field manager looks
            // up when it numbers a record.
            def->SequenceDefObjectId = sequence->ObjectID;
        }
        return def;
    }
    // A record of the laid-out fields with every field NULL and the data 0xEE.
    Bytes NewRecord() {
        // The layout must be computed after the last field or default is set and before the buffer
        // size is asked for; the size and the offsets come from it.
        fields.FieldDefs().RecalcFieldOffsets();
        Bytes record(static_cast<size_t>(fields.FieldDefs().GetMemoryRecordBufferSize()), 0xEE);
        // A set bit means NULL. Filling a field clears its bit, so tests can tell a filled field
        // from an untouched one even apart from the 0xEE bytes.
        for (int32_t i = 0; i < fields.FieldDefs().Count(); ++i) SetBufferBit(true, i, record.data());
        return record;
    }
    Bytes FieldBytes(const Bytes& record, int32_t fieldNo) const {
        const TQR4FieldDef& def = *fields.FieldDefs().GetItem(fieldNo);
        return Bytes(record.begin() + def.MemoryOffset, record.begin() + def.MemoryOffset + def.MemoryDataSize);
    }

    TDatabaseDataDouble database;
    // The order of these members matters: the sequence manager points to the database and the
    // field manager to the sequence manager, so each must be built before its user and destroyed
    // after it.
    TQR4BaseSequenceManager sequences{&database};
    TQR4BaseFieldManager fields{nullptr, &sequences};
    TSessionDouble session;
};

TEST_F(ManagerBases, NewFieldManagerReadsAndWritesAt497) {
    EXPECT_EQ(fields.EngineVersion, 4.97);
    EXPECT_EQ(fields.SequenceManager(), &sequences);
    AddField("NAME", aftString, 20);
    fields.EngineVersion = 1.5;
    platform::TMemoryStream s;
    fields.SaveToStream(s);
    EXPECT_EQ(s.Size(), 4 + 17);  // the varchar field without its BLOB settings
    s.SetPosition(0);
    TQR4BaseFieldManager read(nullptr, &sequences);
    // The reader gets the same version as the writer before it loads, because what is stored for a
    // field depends on the version. Loading hands the version on to the definitions.
    read.EngineVersion = 1.5;
    read.LoadFromStream(s);
    EXPECT_EQ(read.FieldDefs().EngineVersion, 1.5);
    EXPECT_EQ(read.FieldDefs().Count(), 1);
}

TEST_F(ManagerBases, ARecordWithoutDefaultsOrAutoincrementStaysUntouched) {
    AddField("A", aftInteger, 0);
    AddField("B", aftString, 5);
    Bytes record = NewRecord();
    const Bytes before = record;
    // Even in insert mode nothing may be written here: both NULL bits and the 0xEE bytes must come
    // through unchanged.
    fields.ApplyDefaultValuesToRecordBuffer(&session, record.data(), true);
    EXPECT_EQ(record, before);
}

TEST_F(ManagerBases, DefaultsAndAutoincrementByWhatTheListHolds) {
    struct Case {
        bool withDefault;  // field D (Integer) with the default 5
        bool withAutoinc;  // field ID (AutoInc), its sequence at 9
        bool insertMode;
    };
    // The eight rows are every combination of the three flags. Each gets fresh managers, so no
    // sequence value carries over from one row to the next.
    const Case cases[] = {{false, false, true}, {false, false, false}, {true, false, true}, {true, false, false},
                          {false, true, true},  {false, true, false},  {true, true, true},  {true, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.withDefault ? "default" : "no default") + (c.withAutoinc ? ", autoinc" : "") +
                     (c.insertMode ? ", insert" : ", no insert"));
        TDatabaseDataDouble db;
        TQR4BaseSequenceManager seqs(&db);
        TQR4BaseFieldManager manager(nullptr, &seqs);
        TQR4FieldDef* plain = manager.FieldDefs().AddCreated();
        plain->SetFieldDefDataType(aftInteger, 0);
        TQR4FieldDef* d = manager.FieldDefs().AddCreated();
        d->SetFieldDefDataType(aftInteger, 0);
        // The sequence exists in every row but is linked to a field only with autoincrement, so
        // its LastValue can be checked either way.
        TQR4SequenceDef* sequence = seqs.GetOrCreateSequenceDefByName("S");
        if (c.withAutoinc) {
            TQR4FieldDef* id = manager.FieldDefs().AddCreated();
            id->SetFieldDefDataType(aftAutoInc, 0);
            sequence->MaxValue = id->AutoincMaxValue;
            // The next value handed out is 10.
            sequence->LastValue = 9;
            id->SequenceDefObjectId = sequence->ObjectID;
        }
        manager.FieldDefs().RecalcFieldOffsets();
        Bytes record(static_cast<size_t>(manager.FieldDefs().GetMemoryRecordBufferSize()), 0xEE);
        // Three NULL bits, for up to three fields. The data that follows is the plain field at
        // bytes 1 to 4, D at 5 to 8 and, where present, ID at 9 to 12.
        record[0] = 0x07;
        // A default set after the list was laid out counts once it is laid out again.
        if (c.withDefault) {
            d->DefaultValue().SetAsInteger(5);
            const Bytes before = record;
            manager.ApplyDefaultValuesToRecordBuffer(&session, record.data(), c.insertMode);
            // The new default is not applied before the fields are laid out again, so the record
            // stays as it was. With an autoincrement field in insert mode this call already takes
            // number 10, so that record cannot be compared here.
            if (!c.withAutoinc) {
                EXPECT_EQ(record, before);
            }
            manager.FieldDefs().RecalcFieldOffsets();
            // Starts again from an untouched record, so that the second call is checked on its
            // own. The number the sequence gave out is not taken back.
            record = Bytes(record.size(), 0xEE);
            record[0] = 0x07;
        }
        manager.ApplyDefaultValuesToRecordBuffer(&session, record.data(), c.insertMode);
        const bool numbered = c.withAutoinc && c.insertMode;
        // With an autoincrement field the first call above numbered the record too.
        const uint8_t next = numbered ? static_cast<uint8_t>(c.withDefault ? 11 : 10) : 0;
        uint8_t bits = 0x07;
        // With a default, an autoincrement field and insert mode the bits go from 0x07 to 0x05 and
        // then to 0x01: just the plain field is still NULL.
        if (c.withDefault) bits &= ~0x02;
        if (numbered) bits &= ~0x04;
        EXPECT_EQ(record[0] & 0x07, bits);
        EXPECT_EQ(Bytes(record.begin() + 1, record.begin() + 5), Bytes(4, 0xEE));
        EXPECT_EQ(Bytes(record.begin() + 5, record.begin() + 9), c.withDefault ? (Bytes{5, 0, 0, 0}) : Bytes(4, 0xEE));
        if (c.withAutoinc) {
            const Bytes numberedBytes = numbered ? Bytes{next, 0, 0, 0} : Bytes(4, 0xEE);
            EXPECT_EQ(Bytes(record.begin() + 9, record.begin() + 13), numberedBytes);
            // Without insert mode the sequence must not move, so LastValue stays 9; otherwise it
            // equals the number written into the record.
            EXPECT_EQ(sequence->LastValue, numbered ? next : 9);
        }
    }
}

TEST_F(ManagerBases, AutoincrementOnInsertOnly) {
    AddField("NOTE", aftString, 4);
    AddField("ID", aftAutoInc, 0);
    // The next value is 0x11223344, whose four different bytes make the byte order in the record
    // visible.
    sequences.SequenceDefs().GetItem(0)->LastValue = 0x11223344 - 1;
    Bytes record = NewRecord();
    const Bytes before = record;
    fields.ApplyDefaultValuesToRecordBuffer(&session, record.data(), false);
    EXPECT_EQ(record, before);
    fields.ApplyDefaultValuesToRecordBuffer(&session, record.data(), true);
    EXPECT_FALSE(GetBufferBit(1, record.data()));
    EXPECT_TRUE(GetBufferBit(0, record.data()));
    // Low byte first. This also shows that the earlier call without insert mode took no value, as
    // the sequence has moved by exactly one.
    EXPECT_EQ(FieldBytes(record, 1), (Bytes{0x44, 0x33, 0x22, 0x11}));
}

TEST_F(ManagerBases, AutoincrementValuesThatDoNotFitTheirField) {
    struct Case {
        TQR4AdvancedFieldType type;
        int64_t last;  // the next value does not fit
    };
    // Each last value is the largest one its type can hold, for example 127 for the signed byte
    // and 255 for the unsigned one, so the next is one too many for the field.
    const Case cases[] = {{aftAutoIncShortint, 127}, {aftAutoIncCardinal, 4294967295LL},
                          {aftAutoIncByte, 255},     {aftAutoIncSmallint, 32767},
                          {aftAutoInc, std::numeric_limits<int32_t>::max()}};
    for (const Case& c : cases) {
        TDatabaseDataDouble db;
        TQR4BaseSequenceManager seqs(&db);
        TQR4BaseFieldManager manager(nullptr, &seqs);
        TQR4FieldDef* before = manager.FieldDefs().AddCreated();
        before->SetFieldDefDataType(aftInteger, 0);
        // A field with a default in front shows how far the filling got before the error: it stays
        // filled, as nothing is rolled back.
        before->DefaultValue().SetAsInteger(7);
        TQR4FieldDef* def = manager.FieldDefs().AddCreated();
        def->SetFieldDefDataType(c.type, 0);
        TQR4SequenceDef* sequence = seqs.GetOrCreateSequenceDefByName("S");
        // The sequence takes its limits from the field's defaults, and these let it step past what
        // the type can hold. The overflow is therefore found when the value is put into the field.
        sequence->MaxValue = def->AutoincMaxValue;
        sequence->Cycled = def->AutoincCycled;
        sequence->LastValue = c.last;
        def->SequenceDefObjectId = sequence->ObjectID;
        manager.FieldDefs().RecalcFieldOffsets();
        Bytes record(static_cast<size_t>(manager.FieldDefs().GetMemoryRecordBufferSize()), 0xEE);
        record[0] = 0x03;
        EXPECT_EQ(ErrorOf([&] { manager.ApplyDefaultValuesToRecordBuffer(&session, record.data(), true); }),
                  Error(30009, "Sequence 'S' overflow"))
            << c.type;
        // The bits started as 0x03. The default cleared the lowest one, and the failed number left
        // the other set.
        EXPECT_EQ(record[0], 0x02) << c.type;  // the field before is filled, this one still NULL
        EXPECT_EQ(record[1], 7) << c.type;
        // Byte 0 holds the bits and bytes 1 to 4 the first field, so from byte 5 on nothing may
        // have been written, not even part of the value that does not fit.
        for (size_t i = 1 + 4; i < record.size(); ++i) EXPECT_EQ(record[i], 0xEE) << c.type;
        EXPECT_EQ(sequence->LastValue, c.last + 1) << c.type;  // the sequence stays advanced
    }
}

TEST_F(ManagerBases, DefaultsStayInsideTheirField) {
    struct Case {
        const char* name;
        TQR4AdvancedFieldType type;
        int32_t size;
        std::function<void(TQR4Variant&)> set;
        Bytes stored;
    };
    // Each row gives the bytes expected after the NULL byte. Text is cut to the declared length
    // and still gets its terminator: three characters take 4 bytes, two wide ones take 6. A
    // shorter text leaves the bytes behind its terminator alone, hence the 0xEE. From the Int64
    // 0x0102030405 the low four bytes 05 04 03 02 are kept and the 01 is dropped.
    const Case cases[] = {
        {"abcdef on char 3", aftChar, 3, [](TQR4Variant& v) { v.SetAsString("abcdef"); }, {'a', 'b', 'c', 0}},
        {"ab on string 3", aftString, 3, [](TQR4Variant& v) { v.SetAsString("ab"); }, {'a', 'b', 0, 0xEE}},
        {"wide wxyz on wide string 2", aftWideString, 2, [](TQR4Variant& v) { v.SetAsWideString(u"wxyz"); },
         {'w', 0, 'x', 0, 0, 0}},
        {"Int64 on integer", aftInteger, 0, [](TQR4Variant& v) { v.SetAsInt64(0x0102030405LL); }, {5, 4, 3, 2}},
    };
    for (const Case& c : cases) {
        TDatabaseDataDouble db;
        TQR4BaseSequenceManager seqs(&db);
        TQR4BaseFieldManager manager(nullptr, &seqs);
        TQR4FieldDef* def = manager.FieldDefs().AddCreated();
        def->SetFieldDefDataType(c.type, c.size);
        c.set(def->DefaultValue());
        manager.FieldDefs().RecalcFieldOffsets();
        Bytes record(static_cast<size_t>(manager.FieldDefs().GetMemoryRecordBufferSize()), 0xEE);
        record[0] = 0x01;
        manager.ApplyDefaultValuesToRecordBuffer(&session, record.data(), false);
        EXPECT_EQ(record[0], 0x00) << c.name;
        // The comparison runs to the end of the buffer, so a value written with too many or too
        // few bytes would show.
        EXPECT_EQ(Bytes(record.begin() + 1, record.end()), c.stored) << c.name;
    }
}

TEST_F(ManagerBases, SequenceValuesPerSession) {
    TQR4SequenceDef* s = sequences.GetOrCreateSequenceDefByName("S");
    TSessionDouble other;
    // The other session goes first, so the sequence has already moved when this session asks for
    // its last value.
    EXPECT_EQ(sequences.GetNextVal(&other, s->ObjectID), 1);
    // A value taken by another session does not count: a session must call GetNextVal itself
    // before it may ask for the last one.
    EXPECT_EQ(ErrorOf([&] { sequences.GetLastVal(&session, s->ObjectID); }),
              Error(30012, "No SequenceLastValue in session for sequence 'S'. Call GetNextVal first"));
    // The counter is shared, so this session gets 2 and not a 1 of its own; what is kept per
    // session is just the value it received.
    EXPECT_EQ(sequences.GetNextVal(&session, s->ObjectID), 2);
    EXPECT_EQ(sequences.GetLastVal(&session, s->ObjectID), 2);
    EXPECT_EQ(sequences.GetLastVal(&other, s->ObjectID), 1);
    EXPECT_EQ(sequences.GetNextVal(&session, s->ObjectID), 3);
    EXPECT_EQ(sequences.GetLastVal(&session, s->ObjectID), 3);
    // A second GetNextVal updates the value kept in the session instead of adding another object
    // beside it.
    EXPECT_EQ(session.NamedObjectCount(), 1);

    // The text for a missing sequence is the same in all three calls; the codes 30013, 30010 and
    // 30011 tell which of them failed.
    EXPECT_EQ(ErrorOf([&] { sequences.GetSequenceDef(99); }), Error(30013, "Sequence #99 not found"));
    EXPECT_EQ(ErrorOf([&] { sequences.GetNextVal(&session, 99); }), Error(30010, "Sequence #99 not found"));
    EXPECT_EQ(ErrorOf([&] { sequences.GetLastVal(&session, 99); }), Error(30011, "Sequence #99 not found"));
}

TEST_F(ManagerBases, SequencesByNameTakeTheDatabaseObjectIds) {
    // Uses up ids 1 and 2, so the sequence below has to take 3 from the database rather than start
    // a numbering of its own.
    database.GetNewObjectId();
    database.GetNewObjectId();
    TQR4SequenceDef* first = sequences.GetOrCreateSequenceDefByName("Seq");
    EXPECT_EQ(first->ObjectID, 3);
    // Names are compared without regard to case. Finding an existing sequence uses up no id, which
    // is why the database hands out 4 next.
    EXPECT_EQ(sequences.GetOrCreateSequenceDefByName("SEQ"), first);
    EXPECT_EQ(database.GetNewObjectId(), 4);
    // A name that is too long is cut to 255 characters without an error. Callers should not rely
    // on characters beyond that to keep two names apart.
    TQR4SequenceDef* longName = sequences.GetOrCreateSequenceDefByName(std::string(300, 'L'));
    EXPECT_EQ(longName->Name().size(), 255u);
    EXPECT_EQ(longName->ObjectID, 5);
    EXPECT_EQ(longName->MaxValue, 4294967295LL);  // the defaults of a new sequence
}

TEST_F(ManagerBases, GeneratedSequenceNames) {
    EXPECT_EQ(sequences.GenerateSequenceName(true, "ID", "Orders"), "$S_Autoinc$Orders$ID");
    EXPECT_EQ(sequences.GenerateSequenceName(false, "ID", "Orders"), "$S_Linked$Orders$ID");
    // Takes the plain name in another case. That is enough for a clash, so the generator must add
    // a number from here on.
    sequences.GetOrCreateSequenceDefByName("$s_autoinc$orders$id");
    // The number is not fixed, so the test repeats the call and checks form and range instead of
    // one exact name.
    for (int i = 0; i < 20; ++i) {
        const std::string name = sequences.GenerateSequenceName(true, "ID", "Orders");
        const std::string base = "$S_Autoinc$Orders$ID";
        // The name must be longer than its base before the rest is parsed, since std::stoi throws
        // on an empty string.
        ASSERT_GT(name.size(), base.size());
        EXPECT_EQ(name.substr(0, base.size()), base);
        const int number = std::stoi(name.substr(base.size()));
        EXPECT_GE(number, 0);
        EXPECT_LE(number, 65534);
        // Turning the number back into text catches leading zeros and trailing characters, which
        // std::stoi would accept silently.
        EXPECT_EQ(std::to_string(number), name.substr(base.size()));
    }
}

// Only the autoincrement types, at both ends of their range, take the sequence's next
// value: the types beside them keep what the record holds. An autoincrement field with
// a default gets the default first and then the sequence's value over it.
TEST_F(ManagerBases, OnlyTheAutoincrementTypesTakeASequenceValue) {
    // Cardinal and Single enclose the autoincrement types here, so a type check that is off by one
    // at either end would number BEFORE or AFTER.
    AddField("BEFORE", aftCardinal, 0);
    AddField("FIRST", aftAutoInc, 0);
    AddField("LAST", aftAutoIncCardinal, 0);
    AddField("AFTER", aftSingle, 0);
    TQR4FieldDef* both = AddField("BOTH", aftAutoIncInteger, 0);
    both->DefaultValue().SetAsInteger(0x55);
    // The sequences were created in the order FIRST, LAST, BOTH and get 0x10, 0x20 and 0x30, so
    // the next values are 0x11, 0x21 and 0x31 and a mix-up between fields would show.
    for (int32_t i = 0; i < sequences.SequenceDefs().Count(); ++i)
        sequences.SequenceDefs().GetItem(i)->LastValue = 0x10 * (i + 1);
    Bytes record = NewRecord();
    fields.ApplyDefaultValuesToRecordBuffer(&session, record.data(), true);
    // The first byte starts as 0xEE with the five NULL bits set, which is 0xFF. Filling fields 1,
    // 2 and 4 clears 0x16 and leaves 0xE9.
    EXPECT_EQ(record[0], 0xE9);  // BEFORE and AFTER still NULL, the bits past the fields as they were
    EXPECT_EQ(FieldBytes(record, 0), (Bytes{0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(FieldBytes(record, 1), (Bytes{0x11, 0, 0, 0}));
    EXPECT_EQ(FieldBytes(record, 2), (Bytes{0x21, 0, 0, 0}));
    EXPECT_EQ(FieldBytes(record, 3), (Bytes{0xEE, 0xEE, 0xEE, 0xEE}));
    // The value is 0x31 and not the default 0x55, so the number was written last.
    EXPECT_EQ(FieldBytes(record, 4), (Bytes{0x31, 0, 0, 0}));
}

// A table without sequences (a temporary one) fills its defaults and leaves its
// autoincrement fields as the record holds them.
TEST_F(ManagerBases, WithoutSequencesAutoincrementFieldsKeepTheirBytes) {
    // The second argument is the sequence manager. Being null, it must not be used even though the
    // record is filled in insert mode and has an autoincrement field.
    TQR4BaseFieldManager manager(nullptr, nullptr);
    TQR4FieldDef* id = manager.FieldDefs().AddCreated();
    id->SetFieldDefDataType(aftAutoInc, 0);
    TQR4FieldDef* n = manager.FieldDefs().AddCreated();
    n->SetFieldDefDataType(aftInteger, 0);
    n->DefaultValue().SetAsInteger(7);
    manager.FieldDefs().RecalcFieldOffsets();
    Bytes record(static_cast<size_t>(manager.FieldDefs().GetMemoryRecordBufferSize()), 0xEE);
    record[0] = 0x03;
    manager.ApplyDefaultValuesToRecordBuffer(&session, record.data(), true);
    // The bits go from 0x03 to 0x01: the Integer field got its default 7, while the autoincrement
    // field stays NULL with its 0xEE bytes.
    EXPECT_EQ(record, (Bytes{0x01, 0xEE, 0xEE, 0xEE, 0xEE, 7, 0, 0, 0}));
}

// A record manager that supplies only what the base leaves abstract.
class TRecordManagerDouble : public TQR4BaseRecordManager {
public:
    // Provides the synchronization object before the test calls Lock and Unlock.
    TRecordManagerDouble() { FThreadSync = std::make_unique<TQR4ReadWriteThreadSyncByCriticalSections>(); }
    void Empty(int32_t) override {}
    bool AddRecord(uint8_t*, TQR4RecordID&, int32_t) override { return true; }
    bool IsRecordExists(TQR4RecordID&, int32_t) override { return false; }
    void GetRecordBuffer(TQR4NavigationInfo&) override {}
    int64_t GetApproximateRecNo(const TQR4RecordID&, int32_t) override { return 0; }
    // Sets the inherited counter directly, as the AddRecord of this double does not count
    // anything.
    void SetCount(int64_t Value) { FRecordCount = Value; }
};

TEST(RecordManagerBase, BaseBodies) {
    TRecordManagerDouble manager;
    uint8_t record[4] = {1, 2, 3, 4};
    TQR4RecordID id;
    id.PageNo = 5;
    // The base versions of update and delete report false and leave both the record bytes and the
    // id as passed, so a derived manager has to override them to change anything.
    EXPECT_FALSE(manager.UpdateRecord(record, id, 1));
    EXPECT_FALSE(manager.DeleteRecord(id, 1));
    EXPECT_EQ(record[0], 1);
    EXPECT_EQ(record[3], 4);
    EXPECT_EQ(id.PageNo, 5);
    manager.SetCount(12);
    EXPECT_EQ(manager.GetRecordCount(), 12);
    platform::TMemoryStream s;
    manager.SaveToStream(s);
    // Saving wrote nothing, so loading must cope with an empty stream and may not expect a header.
    manager.LoadFromStream(s);
    EXPECT_EQ(s.Size(), 0);
    // Takes the lock with both values of its argument. Each lock is released before the next one
    // is taken.
    manager.Lock(true);
    manager.Unlock();
    manager.Lock(false);
    manager.Unlock();
    manager.SetRepair(true);
    EXPECT_TRUE(manager.Repair());
}

}  // namespace
}  // namespace qr4
