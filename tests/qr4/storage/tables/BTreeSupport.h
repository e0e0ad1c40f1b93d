#pragma once
// A B-tree index over a small table data in a memory page store: the table's fields,
// one index definition over some of them, a cursor double whose record the test
// fills, readers of the tree's leaves and node bytes, and a writer of hand-made nodes.
// Header-only, so the tests of the layers above can reuse it.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qr4/core/base/QR4BaseEngine.h"
#include "qr4/core/base/QR4ConstraintManager.h"
#include "qr4/core/base/QR4Creators.h"
#include "qr4/core/base/QR4IndexManager.h"
#include "qr4/core/base/QR4RecordBuffer.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/storage/pages/QR4MemoryPageManager.h"
#include "qr4/storage/tables/QR4BTree.h"
#include "tests/qr4/core/base/CoreTestSupport.h"
#include "tests/qr4/core/base/CursorDoubles.h"
#include "tests/qr4/core/base/DatabaseDataDoubles.h"
#include "tests/qr4/core/base/ManagedTableDoubles.h"

namespace qr4::btree_test {

struct TField {
    std::string Name;
    TQR4BaseFieldType Type;
    int32_t Size = 0;
};

struct TColumn {
    std::string Field;
    bool Descending = false;
    bool CaseInsensitive = false;
};

// A table data over the given page store: field list, records kept by id, an index
// manager and a constraint manager.
class TBTreeTable : public TQR4TableData {
public:
    TBTreeTable(TQR4DatabaseData* DatabaseData, const std::vector<TField>& Fields, TQR4PageManager* Pages)
        : TQR4TableData(DatabaseData), FPages(Pages) {
        SetTableName("T");
        FFieldManager = std::make_unique<TQR4BaseFieldManager>(this, nullptr);
        int32_t id = 1;
        for (const TField& wanted : Fields) {
            TQR4FieldDef* field = FFieldManager->FieldDefs().AddCreated();
            field->SetName(wanted.Name);
            field->ObjectID = id++;
            field->SetFieldDefDataType(wanted.Type, wanted.Size);
        }
        FFieldManager->FieldDefs().RecalcFieldOffsets();
        auto slots = std::make_unique<core_test::TRecordSlots>();
        Slots = slots.get();
        FRecordManager = std::move(slots);
        FIndexManager = QR4Own(new TQR4BaseIndexManager(this));
        FConstraintManager = QR4Own(new TQR4BaseConstraintManager(this));
    }
    TQR4PageManager* GetPageManager() override { return FPages; }
    TQR4FieldDefs& Fields() const { return FFieldManager->FieldDefs(); }

    core_test::TRecordSlots* Slots = nullptr;

private:
    TQR4PageManager* FPages;
};

// A record buffer of the table's layout, every field NULL until set.
class TKeyRecord {
public:
    explicit TKeyRecord(const TQR4FieldDefs& Fields)
        : FFields(Fields), FBytes(static_cast<size_t>(Fields.GetMemoryRecordBufferSize()) + 16, 0) {
        for (int32_t i = 0; i < Fields.Count(); ++i) SetBufferBit(true, i, FBytes.data());
    }
    TKeyRecord& SetInt(int32_t FieldNo, int32_t Value) { return Set(FieldNo, &Value); }
    TKeyRecord& SetUInt(int32_t FieldNo, uint32_t Value) { return Set(FieldNo, &Value); }
    TKeyRecord& SetDouble(int32_t FieldNo, double Value) { return Set(FieldNo, &Value); }
    TKeyRecord& SetDateTime(int32_t FieldNo, int32_t Date, int32_t Time) {
        const int32_t value[2] = {Date, Time};
        return Set(FieldNo, value);
    }
    TKeyRecord& SetText(int32_t FieldNo, const std::string& Value) { return Set(FieldNo, Value.c_str()); }
    TKeyRecord& SetWide(int32_t FieldNo, const std::u16string& Value) { return Set(FieldNo, Value.c_str()); }
    // The field's memory bytes as given, the NULL bit cleared.
    TKeyRecord& SetRaw(int32_t FieldNo, const std::vector<uint8_t>& Bytes) {
        const TQR4FieldDef* def = FFields.GetItem(FieldNo);
        SetBufferBit(false, FieldNo, FBytes.data());
        std::memcpy(FBytes.data() + def->MemoryOffset, Bytes.data(), Bytes.size());
        return *this;
    }
    TKeyRecord& SetNull(int32_t FieldNo) { return Set(FieldNo, nullptr); }
    uint8_t* Data() { return FBytes.data(); }

private:
    TKeyRecord& Set(int32_t FieldNo, const void* Value) {
        SetRecordBufferFieldData(FieldNo, FFields, Value, FBytes.data());
        return *this;
    }
    const TQR4FieldDefs& FFields;
    std::vector<uint8_t> FBytes;
};

// One leaf entry as the tree holds it.
struct TLeafEntry {
    std::vector<uint8_t> Key;
    TQR4RecordID RecordID;
};

inline TQR4RecordID Rid(int32_t PageNo, uint16_t ItemNo = 0) { return TQR4RecordID{PageNo, ItemNo}; }

// The integer of a signed 32-bit key part at the start of a key.
inline int32_t IntOf(const std::vector<uint8_t>& Key) {
    return static_cast<int32_t>(Key[1] | (Key[2] << 8) | (Key[3] << 16) | (static_cast<uint32_t>(Key[4]) << 24));
}

class TBTreeFixture {
public:
    // One bftSignedInt32 part unless said otherwise.
    TBTreeFixture(const std::vector<TField>& Fields = {{"N", bftSignedInt32, 0}},
                  const std::vector<TColumn>& Columns = {{"N"}}, bool Unique = false)
        : Db("MEMORY", true, false) {
        Pages.SetPageOperationHook(&Hook);
        Table = std::make_unique<TBTreeTable>(&Db, Fields, &Pages);
        std::vector<core_test::FieldSpec> specs;
        Def.SetName("IX");
        Def.Unique = Unique;
        Def.SetColumnCount(static_cast<int32_t>(Columns.size()));
        for (size_t i = 0; i < Columns.size(); ++i) {
            TQR4IndexColumn& column = Def.GetColumn(static_cast<int32_t>(i));
            column.FieldName = Columns[i].Field;
            column.Descending = Columns[i].Descending;
            column.CaseInsensitive = Columns[i].CaseInsensitive;
        }
        Index = std::make_unique<TQR4BTreeIndex>(Table->IndexManager());
        Index->OpenIndex(Def);
        Record = std::make_unique<TKeyRecord>(Table->Fields());
        Cursor = std::make_unique<core_test::TCursorDouble>(specs);
        Cursor->FCurrentRecordBuffer = Record->Data();
    }
    ~TBTreeFixture() {
        Cursor->FCurrentRecordBuffer = nullptr;
        Cursor->FEditRecordBuffer = nullptr;
        Index.reset();
        Table.reset();
        Pages.SetPageOperationHook(nullptr);
    }
    TBTreeFixture(const TBTreeFixture&) = delete;
    TBTreeFixture& operator=(const TBTreeFixture&) = delete;

    // The key of the fixture's record under the given record id, as the index manager
    // runs it (the key path cache cleared after the change).
    void Insert(const TQR4RecordID& RecordID) {
        Table->Slots->Put(RecordID, Record->Data(), Table->Fields().GetMemoryRecordBufferSize());
        Cursor->CurrentRecordID = RecordID;
        Index->InsertRecord(Cursor.get());
        Index->ClearIndexCache(-1);
    }
    void Delete(const TQR4RecordID& RecordID) {
        Cursor->CurrentRecordID = RecordID;
        Index->DeleteRecord(Cursor.get());
        Index->ClearIndexCache(-1);
        Table->Slots->Records.erase(int64_t{RecordID.PageNo} * 65536 + RecordID.PageItemNo);
    }
    // The record buffer stored under a record id.
    uint8_t* Stored(const TQR4RecordID& RecordID) {
        return Table->Slots->Records.at(int64_t{RecordID.PageNo} * 65536 + RecordID.PageItemNo).data();
    }
    // A navigation step of a session: the result, the record id it answers.
    TQR4GetRecordResult Navigate(TQR4NavigationInfo& Info, TQR4GetRecordMode Mode, int32_t SessionID = -2) {
        Info.GetRecordMode = Mode;
        Info.RecordBuffer = NavigationBuffer.data();
        Index->GetRecordBuffer(SessionID, Info);
        return Info.GetRecordResult;
    }
    void InsertInt(int32_t Value, const TQR4RecordID& RecordID) {
        Record->SetInt(0, Value);
        Insert(RecordID);
    }
    void DeleteInt(int32_t Value, const TQR4RecordID& RecordID) {
        Record->SetInt(0, Value);
        Delete(RecordID);
    }
    // Keys 1 .. Count in ascending order, record ids (n, 0).
    void InsertAscending(int32_t Count) {
        for (int32_t n = 1; n <= Count; ++n) InsertInt(n, Rid(n));
    }

    // Every leaf entry from the first leaf along the right links.
    std::vector<TLeafEntry> Leaves() {
        std::vector<TLeafEntry> result;
        TQR4KeyPath path;
        if (!Index->GotoFirstPosition(Session, path)) return result;
        int32_t pageNo = path.Last().PageNo;
        bool first = true;
        while (pageNo != -1) {
            const TQR4NodeCheck check =
                first ? TQR4BTreeIndex::LevelCheck(path.Count - 1) : TQR4NodeCheck{TQR4NodeRole::Sibling, 1};
            first = false;
            TQR4BTreePage leaf = Index->GetPage(Session, pageNo, Index->PartCount(), check);
            for (int32_t i = 0; i < leaf.EntryCount(); ++i) {
                const uint8_t* key = leaf.GetPKey(i);
                result.push_back({std::vector<uint8_t>(key, key + leaf.KeyPrefixSize()),
                                  TQR4RecordID::ReadFrom(leaf.GetPReference(i))});
            }
            pageNo = leaf.RightPageNo();
        }
        return result;
    }
    std::vector<int32_t> LeafInts() {
        std::vector<int32_t> result;
        for (const TLeafEntry& entry : Leaves()) result.push_back(IntOf(entry.Key));
        return result;
    }
    // The number of levels from the root to the leaves.
    int32_t Height() {
        TQR4KeyPath path;
        if (!Index->GotoFirstPosition(Session, path)) return Index->RootPageNo() == -1 ? 0 : 1;
        return path.Count;
    }
    // The session's page changes written to the store.
    void Apply() { Pages.ApplyChanges(Session); }
    // The first Count bytes of a page as the store holds them (after Apply).
    core_test::Bytes NodeBytes(int32_t PageNo, int32_t Offset, int32_t Count) {
        const uint8_t* block = Pages.DataPtr(PageNo);
        return core_test::Bytes(block + Offset, block + Offset + Count);
    }

    // A scan condition over a key record of its own.
    struct TCondition {
        TCondition(TBTreeFixture& F, TQR4SearchCondition Condition, int32_t FieldCount = 1) : Key(F.Table->Fields()) {
            Scan.Condition = Condition;
            Scan.KeyFieldCount = FieldCount;
            Scan.KeyRecordBuffer = Key.Data();
        }
        TKeyRecord Key;
        TQR4ScanSearchCondition Scan;
    };
    // A FindRecord scan from start to end: the record ids in order.
    std::vector<TQR4RecordID> Scan(const TQR4ScanSearchCondition* Start, const TQR4ScanSearchCondition* End,
                                   bool Forward) {
        std::vector<TQR4RecordID> result;
        TQR4IndexSearchInfo* info = Index->CreateSearchInfo();
        TQR4RecordID id;
        bool restart = true;
        try {
            while (Index->FindRecord(Session, restart, Forward, Start, End, Record->Data(), id, info)) {
                result.push_back(id);
                restart = false;
            }
        } catch (...) {
            Index->FreeSearchInfo(info);
            throw;
        }
        Index->FreeSearchInfo(info);
        return result;
    }

    // ---- Hand-made nodes ----
    struct TNodeEntry {
        std::vector<uint8_t> Key;
        int32_t Child = -1;         // an inner entry's child page
        TQR4RecordID RecordID;      // a leaf entry's record
    };
    // A new page number of the store (applied, so the page exists).
    int32_t NewPageNo() {
        TQR4Page* page = Pages.AddPage(Session);
        const int32_t pageNo = page->PageNo();
        Pages.PutPage(page);
        Apply();
        return pageNo;
    }
    // A node's header and entries straight into the store's block of PageNo.
    void WriteNode(int32_t PageNo, bool IsRoot, bool IsLeaf, int32_t Left, int32_t Right,
                   const std::vector<TNodeEntry>& Entries) {
        uint8_t* b = Pages.DataPtr(PageNo);
        const int32_t keySize = Index->KeyRef().KeySize();
        std::memset(b, 0, static_cast<size_t>(Pages.PageSize()));
        b[0] = IsRoot ? 1 : 0;
        b[1] = IsLeaf ? 1 : 0;
        qr4_btree_node::WriteInt32(b + 2, Left);
        qr4_btree_node::WriteInt32(b + 6, Right);
        b[10] = 1;
        qr4_btree_node::WriteUInt16(b + 12, keySize);
        qr4_btree_node::WriteUInt16(b + 14, static_cast<int32_t>(Entries.size()));
        const int32_t entrySize = keySize + (IsLeaf ? 6 : 4);
        for (size_t i = 0; i < Entries.size(); ++i) {
            uint8_t* at = b + 18 + static_cast<int32_t>(i) * entrySize;
            std::memcpy(at, Entries[i].Key.data(), std::min<size_t>(Entries[i].Key.size(), keySize));
            if (IsLeaf)
                Entries[i].RecordID.WriteTo(at + keySize);
            else
                qr4_btree_node::WriteInt32(at + keySize, Entries[i].Child);
        }
    }
    // The key image of an integer, or of NULL.
    static std::vector<uint8_t> IntKey(int32_t Value) {
        std::vector<uint8_t> key(5, 0);
        qr4_btree_node::WriteInt32(key.data() + 1, Value);
        return key;
    }
    // Makes PageNo the index's root.
    void SetRoot(int32_t PageNo) {
        Def.RootPageNo = PageNo;
        Index = std::make_unique<TQR4BTreeIndex>(Table->IndexManager());
        Index->OpenIndex(Def);
    }

    TQR4MemoryPageManager Pages;
    TQR4PageOperationHook Hook;
    core_test::TDatabaseDataDouble Db;
    std::unique_ptr<TBTreeTable> Table;
    TQR4IndexDef Def;
    std::unique_ptr<TQR4BTreeIndex> Index;
    std::unique_ptr<TKeyRecord> Record;
    std::unique_ptr<core_test::TCursorDouble> Cursor;
    int32_t Session = -2;
    std::vector<uint8_t> NavigationBuffer = std::vector<uint8_t>(4096, 0);
};

// Registers the B-tree index as the index creator for a test's lifetime.
class TBTreeCreatorScope {
public:
    TBTreeCreatorScope() { RegisterBTreeIndex(); }
    ~TBTreeCreatorScope() { UnregisterBTreeIndex(); }
    TBTreeCreatorScope(const TBTreeCreatorScope&) = delete;
    TBTreeCreatorScope& operator=(const TBTreeCreatorScope&) = delete;
};

// Registers, for its lifetime, a B-tree index whose inserts fail before touching a page
// while its name is the armed one; the plain B-tree creator goes back at the end (a
// TBTreeCreatorScope around it removes that in turn).
class TFailingIndexScope {
public:
    class TFailingIndex : public TQR4BTreeIndex {
    public:
        using TQR4BTreeIndex::TQR4BTreeIndex;
        void InsertRecord(TQR4Cursor* Cursor) override {
            if (IndexDef() != nullptr && IndexDef()->Name() == Armed()) RaiseQR4ErrorText(99001, "armed index fault");
            TQR4BTreeIndex::InsertRecord(Cursor);
        }
    };
    TFailingIndexScope() {
        TQR4Creators::SetIndex([](TQR4BaseIndexManager* Manager) -> TQR4Index* { return new TFailingIndex(Manager); });
    }
    ~TFailingIndexScope() {
        Armed().clear();
        RegisterBTreeIndex();
    }
    TFailingIndexScope(const TFailingIndexScope&) = delete;
    TFailingIndexScope& operator=(const TFailingIndexScope&) = delete;
    static std::string& Armed() {
        static std::string name;
        return name;
    }
};

}  // namespace qr4::btree_test
