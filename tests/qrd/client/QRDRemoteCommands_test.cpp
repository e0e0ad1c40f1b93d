// The payloads of the remote commands: every request and answer read back as written,
// the bytes of the requests whose layout others rely on, refusals of cut payloads, and
// key buffers that are never read past their end.

#include "qrd/client/QRDRemoteCommands.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/core/base/QRDBLOBValues.h"
#include "qrd/foundation/QRDExcept.h"
#include "tests/qrd/core/base/CursorDoubles.h"

namespace {

using namespace qrd;
using Bytes = std::vector<uint8_t>;

constexpr int32_t kRecordSize = 10;

Bytes StreamBytes(TQRDMemoryStream& s) { return {s.Buffer(), s.Buffer() + s.StreamSize()}; }

Bytes Record(uint8_t seed) {
    Bytes r(kRecordSize);
    for (int32_t i = 0; i < kRecordSize; ++i) r[static_cast<size_t>(i)] = static_cast<uint8_t>(seed + i);
    return r;
}

TQRDTableState SampleState() {
    TQRDTableState s;
    s.TableState = 0x01020304;
    s.TableMetaDataState = 5;
    s.TableFailureFlags = 0x0607;
    s.LastTableOperation = ltoUpdate;
    s.LastModificationDate = 45000.25;
    return s;
}

bool SameState(const TQRDTableState& a, const TQRDTableState& b) {
    return a.TableState == b.TableState && a.TableMetaDataState == b.TableMetaDataState &&
           a.TableFailureFlags == b.TableFailureFlags && a.LastTableOperation == b.LastTableOperation &&
           a.LastModificationDate == b.LastModificationDate;
}

TQRDCryptoInfo SampleCrypto() {
    TQRDCryptoInfo c;
    c.SetPassword("secret");
    for (size_t i = 0; i < c.KeyInfo.Key.size(); ++i) c.KeyInfo.Key[i] = static_cast<uint8_t>(3 * i);
    c.KeyInfo.KeySize = 32;
    for (size_t i = 0; i < c.InitVector.size(); ++i) c.InitVector[i] = static_cast<uint8_t>(0x80 + i);
    c.CryptoAlgorithm = craTwofish_256;
    c.CryptoMode = qcmOFB;
    c.UseInitVector = true;
    return c;
}

void FillFieldDefs(TQRDFieldDefs& defs) {
    TQRDFieldDef* id = defs.AddCreated();
    id->SetName(u"id");
    id->SetFieldDefDataType(aftInteger, 0);
    TQRDFieldDef* name = defs.AddCreated();
    name->SetName(u"name");
    name->SetFieldDefDataType(aftWideString, 40);
    defs.RecalcFieldOffsets();
}

void FillIndexDefs(TQRDIndexDefs& defs) {
    TQRDIndexDef* index = defs.AddCreated();
    index->SetName(u"byName");
    index->SetColumnCount(1);
    index->Columns(0).SetFieldName(u"name");
    index->Columns(0).Descending = true;
}

void FillConstraintDefs(TQRDConstraintDefs& defs) { defs.AddNotNull()->SetNames(u"name"); }

std::vector<std::u16string> Names(const TQRDMetaObjectDefs& defs) {
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < defs.Count(); ++i) names.push_back(defs.Items(i)->Name());
    return names;
}

// A record block of two records.
void FillBlock(TQRDBaseRecordCache& block) {
    block.SetCapacity(2);
    block.Records().Realloc(2, 2);
    block.RecordNumbers().Realloc(2, 2);
    block.SetNumRecords(2);
    for (int32_t i = 0; i < 2; ++i) {
        block.Records().Items[i] = TQRDRecordID{10 + i, static_cast<uint16_t>(i)};
        block.RecordNumbers().Items[i] = 5 + i;
        const Bytes r = Record(static_cast<uint8_t>(40 * i));
        std::memcpy(block.RecordBuffer(i), r.data(), r.size());
    }
    block.SetRecordCount(9);
    block.SetFirstRecordID({1, 1});
    block.SetLastRecordID({20, 2});
    block.SetState(SampleState());
}

void ExpectBlock(TQRDBaseRecordCache& block) {
    ASSERT_EQ(block.NumRecords(), 2);
    EXPECT_EQ(block.RecordCount(), 9);
    EXPECT_EQ(block.FirstRecordID(), (TQRDRecordID{1, 1}));
    EXPECT_EQ(block.LastRecordID(), (TQRDRecordID{20, 2}));
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(block.Records().Items[i], (TQRDRecordID{10 + i, static_cast<uint16_t>(i)}));
        EXPECT_EQ(block.RecordNumbers().Items[i], 5 + i);
        const Bytes r = Record(static_cast<uint8_t>(40 * i));
        EXPECT_EQ(0, std::memcmp(block.RecordBuffer(i), r.data(), r.size()));
    }
    EXPECT_TRUE(SameState(block.State(), SampleState()));
}

int32_t RecordSizeOf(int32_t) { return kRecordSize; }

// Parameters a (Int32 = Value) and b (NULL).
void FillParams(TQRDSQLParams& params, int32_t value) {
    params.Clear();
    TQRDSQLParam* a = params.AddCreated();
    a->SetName(u"a");
    a->SetAsInteger(value);
    params.AddCreated()->SetName(u"b");
}

void ExpectParams(const TQRDSQLParams& params, int32_t value) {
    ASSERT_EQ(params.Count(), 2);
    EXPECT_EQ(params.Items(0)->Name(), u"a");
    EXPECT_EQ(params.Items(0)->AsInteger(), value);
    EXPECT_EQ(params.Items(1)->Name(), u"b");
    EXPECT_TRUE(params.Items(1)->IsNull());
}

// Stands for a result table's memory-table stream: a sized block the reader checks.
void WriteTableStandIn(TQRDMemoryStream& s) {
    const Bytes table(40, 0x3C);
    WriteReadBLOBValueAnswer(s, table.data(), static_cast<int64_t>(table.size()));
}

void ReadTableStandIn(TQRDMemoryStream& s) { EXPECT_EQ(ReadReadBLOBValueAnswer(s), Bytes(40, 0x3C)); }

// One payload: how it is written, and how it is read back and compared.
struct PayloadCase {
    const char* Name;
    std::function<void(TQRDMemoryStream&)> Write;
    std::function<void(TQRDMemoryStream&)> ReadAndCheck;
};

class RemoteCommands : public ::testing::Test {
protected:
    RemoteCommands() { Cursor.SetRecordSize(kRecordSize); }

    // Request payloads, in request order.
    std::vector<PayloadCase> RequestCases();
    // Answer payloads, in request order.
    std::vector<PayloadCase> AnswerCases();

    core_test::TCursorDouble Cursor;
    const Bytes Key = Record(100);
    const Bytes StartKey = Record(120);
    const Bytes EndKey = Record(140);
};

std::vector<PayloadCase> RemoteCommands::RequestCases() {
    std::vector<PayloadCase> cases;
    auto add = [&](const char* name, auto write, auto check) { cases.push_back({name, write, check}); };

    add("1 ConnectDatabase", [](TQRDMemoryStream& s) {
        TQRDConnectDatabaseRequest r;
        r.DatabaseName = "customers";
        r.MinCacheSize = 1429;
        r.MaxCacheSize = 1LL << 40;
        r.CryptoInfo = SampleCrypto();
        r.CaseInsensitive = true;
        WriteConnectDatabaseRequest(s, r);
    }, [](TQRDMemoryStream& s) {
        TQRDConnectDatabaseRequest r;
        ReadConnectDatabaseRequest(s, r);
        EXPECT_EQ(r.DatabaseName, "customers");
        EXPECT_EQ(r.MinCacheSize, 1429);
        EXPECT_EQ(r.MaxCacheSize, 1LL << 40);
        EXPECT_TRUE(r.CryptoInfo.SameAs(SampleCrypto()));
        EXPECT_TRUE(r.CaseInsensitive);
    });
    add("3 IsDatabaseExists", [](TQRDMemoryStream& s) { WriteIsDatabaseExistsRequest(s, "db1"); },
        [](TQRDMemoryStream& s) { EXPECT_EQ(ReadIsDatabaseExistsRequest(s), "db1"); });
    add("5 IsTableExists", [](TQRDMemoryStream& s) { WriteIsTableExistsRequest(s, u"t\u00e9"); },
        [](TQRDMemoryStream& s) { EXPECT_EQ(ReadIsTableExistsRequest(s), u"t\u00e9"); });
    add("9 IsDatabaseEncrypted", [](TQRDMemoryStream& s) { WriteIsDatabaseEncryptedRequest(s, "db2"); },
        [](TQRDMemoryStream& s) { EXPECT_EQ(ReadIsDatabaseEncryptedRequest(s), "db2"); });
    add("10 IsDatabaseEncryptedByPassword",
        [](TQRDMemoryStream& s) { WriteIsDatabaseEncryptedByPasswordRequest(s, "db3"); },
        [](TQRDMemoryStream& s) { EXPECT_EQ(ReadIsDatabaseEncryptedByPasswordRequest(s), "db3"); });
    add("11 IsCryptoParamsValid", [](TQRDMemoryStream& s) {
        TQRDIsCryptoParamsValidRequest r;
        r.DatabaseName = "db4";
        r.CryptoInfo = SampleCrypto();
        WriteIsCryptoParamsValidRequest(s, r);
    }, [](TQRDMemoryStream& s) {
        TQRDIsCryptoParamsValidRequest r;
        ReadIsCryptoParamsValidRequest(s, r);
        EXPECT_EQ(r.DatabaseName, "db4");
        EXPECT_TRUE(r.CryptoInfo.SameAs(SampleCrypto()));
    });
    add("14 Commit", [](TQRDMemoryStream& s) { WriteCommitRequest(s, true); },
        [](TQRDMemoryStream& s) { EXPECT_TRUE(ReadCommitRequest(s)); });
    add("16 CreateTable", [](TQRDMemoryStream& s) {
        TQRDFieldDefs fields;
        FillFieldDefs(fields);
        TQRDIndexDefs indexes;
        FillIndexDefs(indexes);
        TQRDConstraintDefs constraints;
        FillConstraintDefs(constraints);
        WriteCreateTableRequest(s, u"people", &fields, &indexes, &constraints);
    }, [](TQRDMemoryStream& s) {
        TQRDCreateTableRequest r;
        ReadCreateTableRequest(s, r);
        EXPECT_EQ(r.TableName, u"people");
        EXPECT_EQ(Names(r.FieldDefs), (std::vector<std::u16string>{u"id", u"name"}));
        EXPECT_EQ(r.FieldDefs.FieldDef(1)->AdvancedFieldType, aftWideString);
        EXPECT_EQ(r.FieldDefs.FieldDef(1)->FieldSize, 40);
        ASSERT_EQ(Names(r.IndexDefs), (std::vector<std::u16string>{u"byName"}));
        EXPECT_EQ(r.IndexDefs.GetIndexDef(0)->Columns(0).FieldName(), u"name");
        EXPECT_TRUE(r.IndexDefs.GetIndexDef(0)->Columns(0).Descending);
        ASSERT_EQ(r.ConstraintDefs.Count(), 1);
        EXPECT_EQ(static_cast<TQRDConstraintDefNotNull*>(r.ConstraintDefs.ConstraintDef(0))->ColumnName, u"name");
    });
    add("17 DeleteTable", [](TQRDMemoryStream& s) { WriteDeleteTableRequest(s, {u"t", true}); },
        [](TQRDMemoryStream& s) {
            TQRDDeleteTableRequest r;
            ReadDeleteTableRequest(s, r);
            EXPECT_EQ(r.TableName, u"t");
            EXPECT_TRUE(r.Cascade);
        });
    add("18 EmptyTable", [](TQRDMemoryStream& s) { WriteEmptyTableRequest(s, u"e"); },
        [](TQRDMemoryStream& s) { EXPECT_EQ(ReadEmptyTableRequest(s), u"e"); });
    add("19 RenameTable", [](TQRDMemoryStream& s) { WriteRenameTableRequest(s, {u"a", u"b"}); },
        [](TQRDMemoryStream& s) {
            TQRDRenameTableRequest r;
            ReadRenameTableRequest(s, r);
            EXPECT_EQ(r.TableName, u"a");
            EXPECT_EQ(r.NewTableName, u"b");
        });
    add("20 RenameField", [](TQRDMemoryStream& s) { WriteRenameFieldRequest(s, {u"t", u"f", u"g"}); },
        [](TQRDMemoryStream& s) {
            TQRDRenameFieldRequest r;
            ReadRenameFieldRequest(s, r);
            EXPECT_EQ(r.TableName, u"t");
            EXPECT_EQ(r.FieldName, u"f");
            EXPECT_EQ(r.NewFieldName, u"g");
        });
    add("21 OpenTable", [](TQRDMemoryStream& s) { WriteOpenTableRequest(s, {u"orders", true}); },
        [](TQRDMemoryStream& s) {
            TQRDOpenTableRequest r;
            ReadOpenTableRequest(s, r);
            EXPECT_EQ(r.TableName, u"orders");
            EXPECT_TRUE(r.Exclusive);
        });
    add("22 CloseTable", [](TQRDMemoryStream& s) { WriteCloseTableRequest(s, 17); },
        [](TQRDMemoryStream& s) { EXPECT_EQ(ReadCloseTableRequest(s), 17); });
    add("23 AddIndex", [](TQRDMemoryStream& s) {
        TQRDIndexDefs indexes;
        FillIndexDefs(indexes);
        WriteAddIndexRequest(s, u"people", *indexes.GetIndexDef(0));
    }, [](TQRDMemoryStream& s) {
        TQRDAddIndexRequest r;
        ReadAddIndexRequest(s, r);
        EXPECT_EQ(r.TableName, u"people");
        EXPECT_EQ(r.IndexDef.Name(), u"byName");
        ASSERT_EQ(r.IndexDef.ColumnCount(), 1);
        EXPECT_EQ(r.IndexDef.Columns(0).FieldName(), u"name");
    });
    add("24 DeleteIndex", [](TQRDMemoryStream& s) { WriteDeleteIndexRequest(s, {u"t", u"i"}); },
        [](TQRDMemoryStream& s) {
            TQRDDeleteIndexRequest r;
            ReadDeleteIndexRequest(s, r);
            EXPECT_EQ(r.TableName, u"t");
            EXPECT_EQ(r.IndexName, u"i");
        });
    add("25 DeleteAllIndexes", [](TQRDMemoryStream& s) { WriteDeleteAllIndexesRequest(s, u"d"); },
        [](TQRDMemoryStream& s) { EXPECT_EQ(ReadDeleteAllIndexesRequest(s), u"d"); });
    add("28 SetRecNo", [](TQRDMemoryStream& s) { WriteSetRecNoRequest(s, {4, 1LL << 33, 2}); },
        [](TQRDMemoryStream& s) {
            TQRDSetRecNoRequest r;
            ReadSetRecNoRequest(s, r);
            EXPECT_EQ(r.CursorID, 4);
            EXPECT_EQ(r.RecNo, 1LL << 33);
            EXPECT_EQ(r.IndexID, 2);
        });
    add("30 InternalEdit", [](TQRDMemoryStream& s) { WriteInternalEditRequest(s, {5, {70000, 65535}}); },
        [](TQRDMemoryStream& s) {
            TQRDRecordRequest r;
            ReadInternalEditRequest(s, r);
            EXPECT_EQ(r.CursorID, 5);
            EXPECT_EQ(r.CurrentRecordID, (TQRDRecordID{70000, 65535}));
        });
    add("31 InternalCancel", [](TQRDMemoryStream& s) { WriteInternalCancelRequest(s, {6, true, {8, 9}}); },
        [](TQRDMemoryStream& s) {
            TQRDInternalCancelRequest r;
            ReadInternalCancelRequest(s, r);
            EXPECT_EQ(r.CursorID, 6);
            EXPECT_TRUE(r.ToInsert);
            EXPECT_EQ(r.CurrentRecordID, (TQRDRecordID{8, 9}));
        });
    add("32 InternalPost", [](TQRDMemoryStream& s) {
        TQRDInternalPostRequest r;
        r.CursorID = 7;
        r.ToInsert = false;
        r.CurrentRecordID = {3, 4};
        r.IndexID = -1;
        r.CurrentRecord = Record(1);
        r.NoOldRecord = false;
        r.EditRecord = Record(50);
        r.BLOBValues = {{2, {1, 2, 3}}, {4, {}}};
        WriteInternalPostRequest(s, r);
    }, [](TQRDMemoryStream& s) {
        TQRDInternalPostRequest r;
        ReadInternalPostRequest(s, r, RecordSizeOf);
        EXPECT_EQ(r.CursorID, 7);
        EXPECT_FALSE(r.ToInsert);
        EXPECT_EQ(r.CurrentRecordID, (TQRDRecordID{3, 4}));
        EXPECT_EQ(r.IndexID, -1);
        EXPECT_EQ(r.CurrentRecord, Record(1));
        EXPECT_FALSE(r.NoOldRecord);
        EXPECT_EQ(r.EditRecord, Record(50));
        ASSERT_EQ(r.BLOBValues.size(), 2u);
        EXPECT_EQ(r.BLOBValues[0].FieldNo, 2);
        EXPECT_EQ(r.BLOBValues[0].Data, (Bytes{1, 2, 3}));
        EXPECT_EQ(r.BLOBValues[1].FieldNo, 4);
        EXPECT_TRUE(r.BLOBValues[1].Data.empty());
    });
    add("33 InternalDelete", [](TQRDMemoryStream& s) { WriteInternalDeleteRequest(s, {8, {5, 6}, 3}); },
        [](TQRDMemoryStream& s) {
            TQRDInternalDeleteRequest r;
            ReadInternalDeleteRequest(s, r);
            EXPECT_EQ(r.CursorID, 8);
            EXPECT_EQ(r.CurrentRecordID, (TQRDRecordID{5, 6}));
            EXPECT_EQ(r.IndexID, 3);
        });
    add("34 ActivateFilters", [](TQRDMemoryStream& s) { WriteActivateFiltersRequest(s, {9, u"name > 'B'", true, false}); },
        [](TQRDMemoryStream& s) {
            TQRDActivateFiltersRequest r;
            ReadActivateFiltersRequest(s, r);
            EXPECT_EQ(r.CursorID, 9);
            EXPECT_EQ(r.FilterText, u"name > 'B'");
            EXPECT_TRUE(r.CaseInsensitive);
            EXPECT_FALSE(r.PartialKey);
        });
    add("35 DeactivateFilters", [](TQRDMemoryStream& s) { WriteDeactivateFiltersRequest(s, 10); },
        [](TQRDMemoryStream& s) { EXPECT_EQ(ReadDeactivateFiltersRequest(s), 10); });
    add("36 Locate", [](TQRDMemoryStream& s) {
        TQRDLocateRequest r;
        r.CursorID = 11;
        r.IndexID = 1;
        r.KeyFields = u"id;name";
        r.CaseInsensitive = false;
        r.PartialKey = true;
        r.Values.push_back(std::make_unique<TQRDVariant>(bftSignedInt32));
        r.Values.back()->SetAsInteger(2);
        r.Values.push_back(std::make_unique<TQRDVariant>(bftWideVarchar));
        r.Values.back()->SetAsWideString(u"Bob");
        r.Values.push_back(std::make_unique<TQRDVariant>(bftSignedInt32));
        WriteLocateRequest(s, r);
    }, [](TQRDMemoryStream& s) {
        TQRDLocateRequest r;
        ReadLocateRequest(s, r);
        EXPECT_EQ(r.CursorID, 11);
        EXPECT_EQ(r.IndexID, 1);
        EXPECT_EQ(r.KeyFields, u"id;name");
        EXPECT_FALSE(r.CaseInsensitive);
        EXPECT_TRUE(r.PartialKey);
        ASSERT_EQ(r.Values.size(), 3u);
        EXPECT_EQ(r.Values[0]->AsInteger(), 2);
        EXPECT_EQ(r.Values[1]->AsWideString(), u"Bob");
        EXPECT_TRUE(r.Values[2]->IsNull());
    });
    add("37 FindKey", [this](TQRDMemoryStream& s) {
        TQRDFindKeyRequest r;
        r.CursorID = 12;
        r.IndexID = 0;
        r.SearchCondition = scGreaterEqual;
        r.KeyFieldCount = 1;
        r.KeyBuffer = std::span<const uint8_t>(Key.data(), kRecordSize - 1);
        WriteFindKeyRequest(s, r);
    }, [this](TQRDMemoryStream& s) {
        TQRDFindKeyRequest r;
        ReadFindKeyRequest(s, r, RecordSizeOf);
        EXPECT_EQ(r.CursorID, 12);
        EXPECT_EQ(r.SearchCondition, scGreaterEqual);
        EXPECT_EQ(r.KeyFieldCount, 1);
        EXPECT_EQ(r.Key, Bytes(Key.begin(), Key.end() - 1));
    });
    add("38 ResetRange", [](TQRDMemoryStream& s) { WriteResetRangeRequest(s, 13); },
        [](TQRDMemoryStream& s) { EXPECT_EQ(ReadResetRangeRequest(s), 13); });
    add("39 ApplyRange", [this](TQRDMemoryStream& s) {
        TQRDApplyRangeRequest r;
        r.CursorID = 14;
        r.IndexID = 2;
        r.StartExclusive = true;
        r.EndExclusive = false;
        r.StartKeyFieldCount = 1;
        r.EndKeyFieldCount = 2;
        r.NoStartBuffer = false;
        r.StartKeyBuffer = std::span<const uint8_t>(StartKey.data(), kRecordSize - 1);
        r.NoEndBuffer = false;
        r.EndKeyBuffer = std::span<const uint8_t>(EndKey.data(), kRecordSize - 1);
        WriteApplyRangeRequest(s, r);
    }, [this](TQRDMemoryStream& s) {
        TQRDApplyRangeRequest r;
        ReadApplyRangeRequest(s, r, RecordSizeOf);
        EXPECT_EQ(r.CursorID, 14);
        EXPECT_EQ(r.IndexID, 2);
        EXPECT_TRUE(r.StartExclusive);
        EXPECT_FALSE(r.EndExclusive);
        EXPECT_EQ(r.StartKeyFieldCount, 1);
        EXPECT_EQ(r.EndKeyFieldCount, 2);
        EXPECT_EQ(r.StartKey, Bytes(StartKey.begin(), StartKey.end() - 1));
        EXPECT_EQ(r.EndKey, Bytes(EndKey.begin(), EndKey.end() - 1));
    });
    add("39 ApplyRange without buffers", [](TQRDMemoryStream& s) { WriteApplyRangeRequest(s, {}); },
        [](TQRDMemoryStream& s) {
            TQRDApplyRangeRequest r;
            ReadApplyRangeRequest(s, r, RecordSizeOf);
            EXPECT_TRUE(r.NoStartBuffer);
            EXPECT_TRUE(r.NoEndBuffer);
            EXPECT_TRUE(r.StartKey.empty());
            EXPECT_TRUE(r.EndKey.empty());
        });
    add("40 ReadBLOBValue", [](TQRDMemoryStream& s) { WriteReadBLOBValueRequest(s, {15, 2, {7, 8}}); },
        [](TQRDMemoryStream& s) {
            TQRDReadBLOBValueRequest r;
            ReadReadBLOBValueRequest(s, r);
            EXPECT_EQ(r.CursorID, 15);
            EXPECT_EQ(r.FieldNo, 2);
            EXPECT_EQ(r.CurrentRecordID, (TQRDRecordID{7, 8}));
        });
    add("41 ExecSQL, first execution", [](TQRDMemoryStream& s) {
        TQRDSQLParams params;
        FillParams(params, 1);
        TQRDExecSQLRequest r;
        r.SQLText = u"select * from t where a = :a";
        r.RequestLive = true;
        r.ReadOnly = false;
        r.CaseInsensitive = true;
        r.ParamsFollow = false;  // a first execution sends them all the same
        WriteExecSQLRequest(s, r, &params);
    }, [](TQRDMemoryStream& s) {
        TQRDSQLParams params;
        TQRDExecSQLRequest r;
        ReadExecSQLRequest(s, r, params);
        EXPECT_EQ(r.QueryHandle, 0);
        EXPECT_EQ(r.SQLText, u"select * from t where a = :a");
        EXPECT_TRUE(r.RequestLive);
        EXPECT_FALSE(r.ReadOnly);
        EXPECT_TRUE(r.CaseInsensitive);
        EXPECT_TRUE(r.ParamsFollow);
        ExpectParams(params, 1);
    });
    add("41 ExecSQL, later execution with parameters", [](TQRDMemoryStream& s) {
        TQRDSQLParams params;
        FillParams(params, 2);
        WriteExecSQLRequest(s, {7, u"never sent", false, true, true, true}, &params);
    }, [](TQRDMemoryStream& s) {
        TQRDSQLParams params;
        TQRDExecSQLRequest r;
        ReadExecSQLRequest(s, r, params);
        EXPECT_EQ(r.QueryHandle, 7);
        EXPECT_TRUE(r.SQLText.empty());
        EXPECT_FALSE(r.RequestLive);
        EXPECT_TRUE(r.ReadOnly);
        EXPECT_FALSE(r.CaseInsensitive);
        EXPECT_TRUE(r.ParamsFollow);
        ExpectParams(params, 2);
    });
    add("41 ExecSQL, later execution without parameters", [](TQRDMemoryStream& s) {
        TQRDSQLParams params;
        FillParams(params, 3);
        WriteExecSQLRequest(s, {8, u"", true, false, false, false}, &params);
    }, [](TQRDMemoryStream& s) {
        TQRDSQLParams params;
        FillParams(params, 4);
        TQRDExecSQLRequest r;
        ReadExecSQLRequest(s, r, params);
        EXPECT_EQ(r.QueryHandle, 8);
        EXPECT_TRUE(r.RequestLive);
        EXPECT_FALSE(r.ParamsFollow);
        ExpectParams(params, 4);  // the stored values stay
    });
    add("42 SQLUnprepareParams", [](TQRDMemoryStream& s) { WriteSQLUnprepareParamsRequest(s, 99); },
        [](TQRDMemoryStream& s) { EXPECT_EQ(ReadSQLUnprepareParamsRequest(s), 99); });
    add("43 IsRecordExists", [](TQRDMemoryStream& s) { WriteIsRecordExistsRequest(s, {16, {1, 2}}); },
        [](TQRDMemoryStream& s) {
            TQRDRecordRequest r;
            ReadIsRecordExistsRequest(s, r);
            EXPECT_EQ(r.CursorID, 16);
            EXPECT_EQ(r.CurrentRecordID, (TQRDRecordID{1, 2}));
        });
    add("44 ExportTableToSQL", [](TQRDMemoryStream& s) {
        WriteExportTableToSQLRequest(s, {17, true, false, true, true, false, true, false, true});
    }, [](TQRDMemoryStream& s) {
        TQRDExportTableToSQLRequest r;
        ReadExportTableToSQLRequest(s, r);
        EXPECT_EQ(r.CursorID, 17);
        EXPECT_EQ((std::vector<bool>{r.ExportStructure, r.AddDropTableCommand, r.ExportIndexes, r.AddDropIndexCommand,
                                     r.ExportData, r.ExportBLOBFields, r.UseBracketsForNames, r.ExportForeignKeys}),
                  (std::vector<bool>{true, false, true, true, false, true, false, true}));
    });
    add("45 GetTablesInfo", [](TQRDMemoryStream& s) { WriteGetTablesInfoRequest(s, true); },
        [](TQRDMemoryStream& s) { EXPECT_TRUE(ReadGetTablesInfoRequest(s)); });
    add("46 GetTableState", [](TQRDMemoryStream& s) { WriteGetTableStateRequest(s, u"s"); },
        [](TQRDMemoryStream& s) { EXPECT_EQ(ReadGetTableStateRequest(s), u"s"); });
    add("47 GetTableStateCursor", [](TQRDMemoryStream& s) { WriteGetTableStateCursorRequest(s, 18); },
        [](TQRDMemoryStream& s) { EXPECT_EQ(ReadGetTableStateCursorRequest(s), 18); });
    add("48 GetTableComment", [](TQRDMemoryStream& s) { WriteGetTableCommentRequest(s, u"c"); },
        [](TQRDMemoryStream& s) { EXPECT_EQ(ReadGetTableCommentRequest(s), u"c"); });
    add("49 SetTableComment", [](TQRDMemoryStream& s) { WriteSetTableCommentRequest(s, {u"t", u"the comment"}); },
        [](TQRDMemoryStream& s) {
            TQRDSetTableCommentRequest r;
            ReadSetTableCommentRequest(s, r);
            EXPECT_EQ(r.TableName, u"t");
            EXPECT_EQ(r.Comment, u"the comment");
        });
    add("50 ExportDatabaseToSQL", [](TQRDMemoryStream& s) {
        WriteExportDatabaseToSQLRequest(s, {true, false, false, true, true, false, true, false, false, true});
    }, [](TQRDMemoryStream& s) {
        TQRDExportDatabaseToSQLRequest r;
        ReadExportDatabaseToSQLRequest(s, r);
        EXPECT_EQ((std::vector<bool>{r.ExportStructure, r.AddDropTableCommand, r.ExportIndexes, r.AddDropIndexCommand,
                                     r.ExportData, r.ExportBLOBFields, r.UseBracketsForNames, r.ExportForeignKeys,
                                     r.ExportStoredFunctions, r.ExportViews}),
                  (std::vector<bool>{true, false, false, true, true, false, true, false, false, true}));
    });
    add("51 CreateStoredFunction", [](TQRDMemoryStream& s) { WriteCreateStoredFunctionRequest(s, u"CREATE FUNCTION f"); },
        [](TQRDMemoryStream& s) { EXPECT_EQ(ReadCreateStoredFunctionRequest(s), u"CREATE FUNCTION f"); });
    add("52 DropStoredFunction", [](TQRDMemoryStream& s) { WriteDropStoredFunctionRequest(s, u"f"); },
        [](TQRDMemoryStream& s) { EXPECT_EQ(ReadDropStoredFunctionRequest(s), u"f"); });
    add("53 AlterStoredFunction", [](TQRDMemoryStream& s) { WriteAlterStoredFunctionRequest(s, {u"f", u"new"}); },
        [](TQRDMemoryStream& s) {
            TQRDStoredFunctionChangeRequest r;
            ReadAlterStoredFunctionRequest(s, r);
            EXPECT_EQ(r.FunctionName, u"f");
            EXPECT_EQ(r.Second, u"new");
        });
    add("54 AlterStoredFunctionRename",
        [](TQRDMemoryStream& s) { WriteAlterStoredFunctionRenameRequest(s, {u"f", u"g"}); },
        [](TQRDMemoryStream& s) {
            TQRDStoredFunctionChangeRequest r;
            ReadAlterStoredFunctionRenameRequest(s, r);
            EXPECT_EQ(r.FunctionName, u"f");
            EXPECT_EQ(r.Second, u"g");
        });
    add("55 FindStoredFunction", [](TQRDMemoryStream& s) { WriteFindStoredFunctionRequest(s, u"h"); },
        [](TQRDMemoryStream& s) { EXPECT_EQ(ReadFindStoredFunctionRequest(s), u"h"); });
    add("56 GetStoredFunctions", [](TQRDMemoryStream& s) { WriteGetStoredFunctionsRequest(s, {true, false}, true); },
        [](TQRDMemoryStream& s) {
            TQRDGetStoredFunctionsRequest r;
            ReadGetStoredFunctionsRequest(s, r);
            EXPECT_TRUE(r.WithScripts);
            EXPECT_FALSE(r.SortNamesByAlphabet);
        });
    add("57 ExportStoredFunctionsToSQL", [](TQRDMemoryStream& s) { WriteExportStoredFunctionsToSQLRequest(s, u"--"); },
        [](TQRDMemoryStream& s) { EXPECT_EQ(ReadExportStoredFunctionsToSQLRequest(s), u"--"); });
    add("60 LoadRecords", [](TQRDMemoryStream& s) {
        WriteLoadRecordsRequest(s, {{19, grmPrior, false, true, {44, 3}, 5}, 1000, true});
    }, [](TQRDMemoryStream& s) {
        TQRDLoadRecordsRequest r;
        ReadLoadRecordsRequest(s, r);
        EXPECT_EQ(r.Position.CursorID, 19);
        EXPECT_EQ(r.Position.GetRecordMode, grmPrior);
        EXPECT_FALSE(r.Position.FirstPosition);
        EXPECT_TRUE(r.Position.LastPosition);
        EXPECT_EQ(r.Position.CurrentRecordID, (TQRDRecordID{44, 3}));
        EXPECT_EQ(r.Position.IndexID, 5);
        EXPECT_EQ(r.WantedCount, 1000);
        EXPECT_TRUE(r.Refresh);
    });
    add("61 SetCaseInsensitive", [](TQRDMemoryStream& s) { WriteSetCaseInsensitiveRequest(s, true); },
        [](TQRDMemoryStream& s) { EXPECT_TRUE(ReadSetCaseInsensitiveRequest(s)); });
    add("62 CreateView", [](TQRDMemoryStream& s) {
        WriteCreateViewRequest(s, {u"v", u"SELECT a, b FROM t", true, {u"x", u"\u0416"}, true, u"note"});
    }, [](TQRDMemoryStream& s) {
        TQRDCreateViewRequest r;
        ReadCreateViewRequest(s, r);
        EXPECT_EQ(r.ViewName, u"v");
        EXPECT_EQ(r.SelectStatement, u"SELECT a, b FROM t");
        EXPECT_TRUE(r.HasColumns);
        EXPECT_EQ(r.Columns, (std::vector<std::u16string>{u"x", u"\u0416"}));
        EXPECT_TRUE(r.WithCheckOption);
        EXPECT_EQ(r.Comment, u"note");
    });
    add("63 DropView", [](TQRDMemoryStream& s) { WriteDropViewRequest(s, {u"v", true}); },
        [](TQRDMemoryStream& s) {
            TQRDDropViewRequest r;
            ReadDropViewRequest(s, r);
            EXPECT_EQ(r.ViewName, u"v");
            EXPECT_TRUE(r.Cascade);
        });
    return cases;
}

std::vector<PayloadCase> RemoteCommands::AnswerCases() {
    std::vector<PayloadCase> cases;
    auto add = [&](const char* name, auto write, auto check) { cases.push_back({name, write, check}); };
    TQRDCursor* cursor = &Cursor;

    add("error", [](TQRDMemoryStream& s) { WriteRemoteError(s, 12434, u"Table 'x' does not exist"); },
        [](TQRDMemoryStream& s) {
            int32_t code = 0;
            std::u16string message;
            ReadRemoteError(s, code, message, 10860);
            EXPECT_EQ(code, 12434);
            EXPECT_EQ(message, u"Table 'x' does not exist");
        });
    add("1 ConnectDatabase", [](TQRDMemoryStream& s) { WriteConnectDatabaseAnswer(s, {{10, 4096, 8, 7}, true}); },
        [](TQRDMemoryStream& s) {
            TQRDConnectDatabaseAnswer a;
            ReadConnectDatabaseAnswer(s, a);
            EXPECT_EQ(a.Options.MaxSessionCount, 10u);
            EXPECT_EQ(a.Options.PageSize, 4096u);
            EXPECT_EQ(a.Options.ExtentPageCount, 8);
            EXPECT_EQ(a.Options.RandomSearchRetryCount, 7u);
            EXPECT_TRUE(a.Exclusive);
        });
    add("4 GetTablesList", [](TQRDMemoryStream& s) { WriteGetTablesListAnswer(s, {u"a", u"", u"c"}); },
        [](TQRDMemoryStream& s) {
            EXPECT_EQ(ReadGetTablesListAnswer(s), (std::vector<std::u16string>{u"a", u"", u"c"}));
        });
    add("6 GetFormatVersion", [](TQRDMemoryStream& s) { WriteGetFormatVersionAnswer(s, 6.0); },
        [](TQRDMemoryStream& s) { EXPECT_EQ(ReadGetFormatVersionAnswer(s), 6.0); });
    add("7 GetTotalPageCount", [](TQRDMemoryStream& s) { WriteGetTotalPageCountAnswer(s, 123); },
        [](TQRDMemoryStream& s) { EXPECT_EQ(ReadGetTotalPageCountAnswer(s), 123); });
    add("8 GetFreePageCount", [](TQRDMemoryStream& s) { WriteGetFreePageCountAnswer(s, 45); },
        [](TQRDMemoryStream& s) { EXPECT_EQ(ReadGetFreePageCountAnswer(s), 45); });
    add("21 OpenTable", [](TQRDMemoryStream& s) {
        TQRDFieldDefs fields;
        FillFieldDefs(fields);
        TQRDIndexDefs indexes;
        FillIndexDefs(indexes);
        TQRDConstraintDefs constraints;
        FillConstraintDefs(constraints);
        WriteOpenTableAnswer(s, 3, u"customers of 2026", &fields, &fields, &indexes, &constraints);
    }, [](TQRDMemoryStream& s) {
        TQRDCursorDescription d;
        ReadOpenTableAnswer(s, d);
        EXPECT_EQ(d.CursorID, 3);
        EXPECT_EQ(d.Comment, u"customers of 2026");
        EXPECT_EQ(Names(d.FieldDefs), (std::vector<std::u16string>{u"id", u"name"}));
        EXPECT_EQ(Names(d.VisibleFieldDefs), (std::vector<std::u16string>{u"id", u"name"}));
        EXPECT_EQ(Names(d.IndexDefs), (std::vector<std::u16string>{u"byName"}));
        EXPECT_EQ(d.ConstraintDefs.Count(), 1);
        EXPECT_EQ(d.ExtraFlag, 0);
    });
    add("41 ExecSQL, first execution, no result", [](TQRDMemoryStream& s) {
        WriteExecSQLAnswer(s, {5, 1LL << 35, false, true}, true);
    }, [](TQRDMemoryStream& s) {
        TQRDExecSQLAnswer a;
        ReadExecSQLAnswer(s, a, true);
        EXPECT_EQ(a.QueryHandle, 5);
        EXPECT_EQ(a.RowsAffected, 1LL << 35);
        EXPECT_FALSE(a.HasResult);
        EXPECT_FALSE(a.Live);
    });
    add("41 ExecSQL, first execution, live cursor", [](TQRDMemoryStream& s) {
        WriteExecSQLAnswer(s, {6, 0, true, true}, true);
        TQRDFieldDefs fields;
        FillFieldDefs(fields);
        TQRDFieldDefs visible;
        FillFieldDefs(visible);
        visible.Delete(0);
        visible.FieldDef(0)->FieldNoReference = 1;
        TQRDIndexDefs indexes;
        FillIndexDefs(indexes);
        WriteExecSQLLiveCursor(s, 21, u"", &fields, &visible, &indexes, nullptr);
    }, [](TQRDMemoryStream& s) {
        TQRDExecSQLAnswer a;
        ReadExecSQLAnswer(s, a, true);
        EXPECT_EQ(a.QueryHandle, 6);
        EXPECT_TRUE(a.HasResult);
        EXPECT_TRUE(a.Live);
        TQRDCursorDescription d;
        ReadExecSQLLiveCursor(s, d);
        EXPECT_EQ(d.CursorID, 21);
        EXPECT_EQ(Names(d.FieldDefs), (std::vector<std::u16string>{u"id", u"name"}));
        ASSERT_EQ(Names(d.VisibleFieldDefs), (std::vector<std::u16string>{u"name"}));
        EXPECT_EQ(d.VisibleFieldDefs.FieldDef(0)->FieldNoReference, 1);
        EXPECT_EQ(Names(d.IndexDefs), (std::vector<std::u16string>{u"byName"}));
        EXPECT_EQ(d.ConstraintDefs.Count(), 0);
    });
    add("41 ExecSQL, first execution, result table with projection", [](TQRDMemoryStream& s) {
        WriteExecSQLAnswer(s, {0, 2, true, false}, true);
        TQRDFieldDefs visible;
        FillFieldDefs(visible);
        visible.FieldDef(0)->FieldNoReference = 1;
        visible.FieldDef(1)->FieldNoReference = 0;
        WriteExecSQLResultTable(s, WriteTableStandIn, &visible);
    }, [](TQRDMemoryStream& s) {
        TQRDExecSQLAnswer a;
        ReadExecSQLAnswer(s, a, true);
        EXPECT_EQ(a.QueryHandle, 0);
        EXPECT_EQ(a.RowsAffected, 2);
        EXPECT_TRUE(a.HasResult);
        EXPECT_FALSE(a.Live);
        TQRDFieldDefs visible;
        EXPECT_TRUE(ReadExecSQLResultTable(s, ReadTableStandIn, visible));
        ASSERT_EQ(Names(visible), (std::vector<std::u16string>{u"id", u"name"}));
        EXPECT_EQ(visible.FieldDef(0)->FieldNoReference, 1);
        EXPECT_EQ(visible.FieldDef(1)->FieldNoReference, 0);
    });
    add("41 ExecSQL, later execution, result table without projection", [](TQRDMemoryStream& s) {
        WriteExecSQLAnswer(s, {9, -1, true, false}, false);
        WriteExecSQLResultTable(s, WriteTableStandIn, nullptr);
    }, [](TQRDMemoryStream& s) {
        TQRDExecSQLAnswer a;
        ReadExecSQLAnswer(s, a, false);
        EXPECT_EQ(a.QueryHandle, 0);  // not sent
        EXPECT_EQ(a.RowsAffected, -1);
        EXPECT_TRUE(a.HasResult);
        EXPECT_FALSE(a.Live);
        TQRDFieldDefs visible;
        EXPECT_FALSE(ReadExecSQLResultTable(s, ReadTableStandIn, visible));
        EXPECT_EQ(visible.Count(), 0);
    });
    add("41 ExecSQL, later execution, live", [](TQRDMemoryStream& s) {
        WriteExecSQLAnswer(s, {0, 3, true, true}, false);
    }, [](TQRDMemoryStream& s) {
        TQRDExecSQLAnswer a;
        ReadExecSQLAnswer(s, a, false);
        EXPECT_EQ(a.RowsAffected, 3);
        EXPECT_TRUE(a.HasResult);
        EXPECT_TRUE(a.Live);
    });
    add("28 SetRecNo (block)", [cursor](TQRDMemoryStream& s) {
        TQRDBaseRecordCache block(1, 10, cursor);
        FillBlock(block);
        WriteRecordBlockAnswer(s, block);
    }, [cursor](TQRDMemoryStream& s) {
        TQRDBaseRecordCache block(1, 10, cursor);
        ReadRecordBlockAnswer(s, block);
        ExpectBlock(block);
    });
    auto change = [] {
        TQRDRecordChangeAnswer a;
        a.FirstPosition = true;
        a.LastPosition = false;
        a.CurrentRecordID = {12, 34};
        a.SingleRecordInCache = true;
        a.State = SampleState();
        a.RecNo = 3;
        a.RecordCount = 1LL << 35;
        a.Record = Record(9);
        return a;
    };
    auto expectChange = [](const TQRDRecordChangeAnswer& a, const TQRDRecordChangeAnswer& b) {
        EXPECT_EQ(a.FirstPosition, b.FirstPosition);
        EXPECT_EQ(a.LastPosition, b.LastPosition);
        EXPECT_EQ(a.CurrentRecordID, b.CurrentRecordID);
        EXPECT_EQ(a.SingleRecordInCache, b.SingleRecordInCache);
        EXPECT_TRUE(SameState(a.State, b.State));
        EXPECT_EQ(a.RecNo, b.RecNo);
        EXPECT_EQ(a.RecordCount, b.RecordCount);
        EXPECT_EQ(a.Record, b.Record);
    };
    add("32 InternalPost", [change](TQRDMemoryStream& s) { WriteInternalPostAnswer(s, change()); },
        [change, expectChange](TQRDMemoryStream& s) {
            TQRDRecordChangeAnswer a;
            ReadInternalPostAnswer(s, a, kRecordSize);
            expectChange(a, change());
        });
    add("33 InternalDelete", [change](TQRDMemoryStream& s) { WriteInternalDeleteAnswer(s, change()); },
        [change, expectChange](TQRDMemoryStream& s) {
            TQRDRecordChangeAnswer a;
            ReadInternalDeleteAnswer(s, a, kRecordSize);
            expectChange(a, change());
        });
    add("33 InternalDelete, set now empty", [change](TQRDMemoryStream& s) {
        TQRDRecordChangeAnswer a = change();
        a.RecNo = -1;
        a.RecordCount = 0;
        WriteInternalDeleteAnswer(s, a);
    }, [](TQRDMemoryStream& s) {
        TQRDRecordChangeAnswer a;
        ReadInternalDeleteAnswer(s, a, kRecordSize);
        EXPECT_EQ(a.RecNo, -1);
        EXPECT_EQ(a.RecordCount, 0);
        EXPECT_TRUE(a.Record.empty());
    });
    add("36 Locate", [](TQRDMemoryStream& s) { WriteLocateAnswer(s, {{5, 5}, Record(77)}); },
        [](TQRDMemoryStream& s) {
            TQRDLocateAnswer a;
            ReadLocateAnswer(s, a, kRecordSize);
            EXPECT_EQ(a.CurrentRecordID, (TQRDRecordID{5, 5}));
            EXPECT_EQ(a.Record, Record(77));
        });
    add("37 FindKey", [](TQRDMemoryStream& s) { WriteFindKeyAnswer(s, {-2, 1}); },
        [](TQRDMemoryStream& s) { EXPECT_EQ(ReadFindKeyAnswer(s), (TQRDRecordID{-2, 1})); });
    add("40 ReadBLOBValue", [](TQRDMemoryStream& s) {
        const Bytes data(300, 0x5A);
        WriteReadBLOBValueAnswer(s, data.data(), static_cast<int64_t>(data.size()));
    }, [](TQRDMemoryStream& s) { EXPECT_EQ(ReadReadBLOBValueAnswer(s), Bytes(300, 0x5A)); });
    add("44 ExportTableToSQL", [](TQRDMemoryStream& s) { WriteExportTableToSQLAnswer(s, u"CREATE TABLE t"); },
        [](TQRDMemoryStream& s) { EXPECT_EQ(ReadExportTableToSQLAnswer(s), u"CREATE TABLE t"); });
    add("45 GetTablesInfo", [](TQRDMemoryStream& s) {
        WriteGetTablesInfoAnswer(s, {{u"a", u"first", SampleState(), 45001.5}, {u"b", u"", {}, 0}});
    }, [](TQRDMemoryStream& s) {
        const TQRDTableInfoArray tables = ReadGetTablesInfoAnswer(s);
        ASSERT_EQ(tables.size(), 2u);
        EXPECT_EQ(tables[0].TableName, u"a");
        EXPECT_EQ(tables[0].Comment, u"first");
        EXPECT_TRUE(SameState(tables[0].TableState, SampleState()));
        EXPECT_EQ(tables[0].CreationDate, 45001.5);
        EXPECT_EQ(tables[1].TableName, u"b");
    });
    add("46 GetTableState", [](TQRDMemoryStream& s) { WriteGetTableStateAnswer(s, SampleState()); },
        [](TQRDMemoryStream& s) { EXPECT_TRUE(SameState(ReadGetTableStateAnswer(s), SampleState())); });
    add("47 GetTableStateCursor", [](TQRDMemoryStream& s) { WriteGetTableStateCursorAnswer(s, SampleState()); },
        [](TQRDMemoryStream& s) { EXPECT_TRUE(SameState(ReadGetTableStateCursorAnswer(s), SampleState())); });
    add("48 GetTableComment", [](TQRDMemoryStream& s) { WriteGetTableCommentAnswer(s, u"remark"); },
        [](TQRDMemoryStream& s) { EXPECT_EQ(ReadGetTableCommentAnswer(s), u"remark"); });
    add("50 ExportDatabaseToSQL", [](TQRDMemoryStream& s) { WriteExportDatabaseToSQLAnswer(s, u"script"); },
        [](TQRDMemoryStream& s) { EXPECT_EQ(ReadExportDatabaseToSQLAnswer(s), u"script"); });
    add("55 FindStoredFunction", [](TQRDMemoryStream& s) { WriteFindStoredFunctionAnswer(s, u"body"); },
        [](TQRDMemoryStream& s) { EXPECT_EQ(ReadFindStoredFunctionAnswer(s), u"body"); });
    add("56 GetStoredFunctions", [](TQRDMemoryStream& s) {
        WriteGetStoredFunctionsAnswer(s, {{u"f", u"g"}, {u"sf", u"sg"}}, true);
    }, [](TQRDMemoryStream& s) {
        TQRDGetStoredFunctionsAnswer a;
        ReadGetStoredFunctionsAnswer(s, a, true);
        EXPECT_EQ(a.Names, (std::vector<std::u16string>{u"f", u"g"}));
        EXPECT_EQ(a.Scripts, (std::vector<std::u16string>{u"sf", u"sg"}));
    });
    add("56 GetStoredFunctions, names only", [](TQRDMemoryStream& s) {
        WriteGetStoredFunctionsAnswer(s, {{u"f"}, {u"never sent"}}, false);
    }, [](TQRDMemoryStream& s) {
        TQRDGetStoredFunctionsAnswer a;
        ReadGetStoredFunctionsAnswer(s, a, false, true);
        EXPECT_EQ(a.Names, (std::vector<std::u16string>{u"f"}));
        EXPECT_TRUE(a.Scripts.empty());
    });
    add("57 ExportStoredFunctionsToSQL", [](TQRDMemoryStream& s) { WriteExportStoredFunctionsToSQLAnswer(s, u"x"); },
        [](TQRDMemoryStream& s) { EXPECT_EQ(ReadExportStoredFunctionsToSQLAnswer(s), u"x"); });
    add("60 LoadRecords", [cursor](TQRDMemoryStream& s) {
        TQRDBaseRecordCache block(1, 10, cursor);
        FillBlock(block);
        WriteLoadRecordsAnswer(s, {grrEOF, false, true, {3, 3}}, block);
    }, [cursor](TQRDMemoryStream& s) {
        TQRDBaseRecordCache block(1, 10, cursor);
        TQRDLoadRecordsAnswer a;
        ReadLoadRecordsAnswer(s, a, block);
        EXPECT_EQ(a.Result, grrEOF);
        EXPECT_FALSE(a.FirstPosition);
        EXPECT_TRUE(a.LastPosition);
        EXPECT_EQ(a.CurrentRecordID, (TQRDRecordID{3, 3}));
        ExpectBlock(block);
    });
    add("60 LoadRecords, error (no block)", [cursor](TQRDMemoryStream& s) {
        TQRDBaseRecordCache block(1, 10, cursor);
        FillBlock(block);
        WriteLoadRecordsAnswer(s, {grrError, true, false, {1, 0}}, block);
    }, [cursor](TQRDMemoryStream& s) {
        TQRDBaseRecordCache block(1, 10, cursor);
        TQRDLoadRecordsAnswer a;
        ReadLoadRecordsAnswer(s, a, block);
        EXPECT_EQ(a.Result, grrError);
        EXPECT_FALSE(block.Loaded());
    });
    return cases;
}

// Writes the case, checks that the reader takes exactly what was written, then that
// every shorter prefix is refused with an engine error.
void RoundTripAndCut(const PayloadCase& c) {
    SCOPED_TRACE(c.Name);
    TQRDMemoryStream s;
    c.Write(s);
    const Bytes whole = StreamBytes(s);
    s.SetPosition(0);
    c.ReadAndCheck(s);
    EXPECT_EQ(s.Position(), s.StreamSize());
    for (size_t length = 0; length < whole.size(); ++length) {
        TQRDMemoryStream cut;
        if (length > 0) cut.Write(whole.data(), static_cast<int64_t>(length));
        cut.SetPosition(0);
        ::testing::TestPartResultArray ignored;
        bool refused = false;
        {
            // The comparisons of a partial read are not the point here.
            ::testing::ScopedFakeTestPartResultReporter quiet(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &ignored);
            try {
                c.ReadAndCheck(cut);
            } catch (const platform::Exception&) {
                refused = true;
            }
        }
        EXPECT_TRUE(refused) << "a prefix of " << length << " of " << whole.size() << " bytes was accepted";
    }
}

TEST_F(RemoteCommands, EveryRequestReadsBackAsWrittenAndRefusesEachPrefix) {
    for (const PayloadCase& c : RequestCases()) RoundTripAndCut(c);
}

TEST_F(RemoteCommands, EveryAnswerReadsBackAsWrittenAndRefusesEachPrefix) {
    for (const PayloadCase& c : AnswerCases()) RoundTripAndCut(c);
}

Bytes Int32Bytes(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
            static_cast<uint8_t>(u >> 24)};
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes Wide(std::u16string_view text) {
    Bytes b = Int32Bytes(static_cast<int32_t>(2 * text.size()));
    for (char16_t c : text) {
        b.push_back(static_cast<uint8_t>(c));
        b.push_back(static_cast<uint8_t>(c >> 8));
    }
    return b;
}

TEST(RemoteCommandBytes, KnownLayouts) {
    struct Case {
        const char* Name;
        std::function<void(TQRDMemoryStream&)> Write;
        Bytes Expected;
    };
    const Case cases[] = {
        {"ConnectDatabase db, 1429 / 1048576, no cipher, case-insensitive",
         [](TQRDMemoryStream& s) {
             TQRDConnectDatabaseRequest r;
             r.DatabaseName = "db";
             r.MinCacheSize = 1429;
             r.MaxCacheSize = 1048576;
             r.CaseInsensitive = true;
             WriteConnectDatabaseRequest(s, r);
         },
         Concat({{2, 0, 0, 0, 'd', 'b'},
                 {0x95, 0x05, 0, 0, 0, 0, 0, 0},
                 {0, 0, 0x10, 0, 0, 0, 0, 0},
                 Int32Bytes(0),
                 Bytes(58 + 32, 0),
                 {0, 0, 0x00},
                 {0xFF}})},
        {"LoadRecords cursor 3, next, first, (0,0), index -1, 23, no refresh",
         [](TQRDMemoryStream& s) { WriteLoadRecordsRequest(s, {{3, grmNext, true, false, {0, 0}, -1}, 23, false}); },
         {3, 0, 0, 0, 1, 0xFF, 0x00, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 23, 0, 0, 0, 0x00}},
        {"InternalPost with BLOB values of 3 and 0 bytes",
         [](TQRDMemoryStream& s) {
             TQRDInternalPostRequest r;
             r.CursorID = 1;
             r.ToInsert = true;
             r.CurrentRecordID = {2, 3};
             r.IndexID = 0;
             r.CurrentRecord = {0xA1, 0xA2, 0xA3, 0xA4};
             r.NoOldRecord = true;
             r.BLOBValues = {{2, {7, 8, 9}}, {4, {}}};
             WriteInternalPostRequest(s, r);
         },
         Concat({Int32Bytes(1), {0xFF}, {2, 0, 0, 0, 3, 0}, Int32Bytes(0), {0xA1, 0xA2, 0xA3, 0xA4}, {0xFF},
                 Int32Bytes(2), Int32Bytes(2), {3, 0, 0, 0, 0, 0, 0, 0}, {7, 8, 9}, Int32Bytes(4),
                 Bytes(8, 0)})},
        {"CreateView with columns a, b",
         [](TQRDMemoryStream& s) { WriteCreateViewRequest(s, {u"v", u"s", true, {u"a", u"b"}, false, u""}); },
         Concat({Wide(u"v"), Wide(u"s"), {1}, Int32Bytes(6), {'a', '\r', '\n', 'b', '\r', '\n'}, {0},
                 Int32Bytes(0)})},
        {"CreateView without columns",
         [](TQRDMemoryStream& s) { WriteCreateViewRequest(s, {u"v", u"s", false, {u"ignored"}, true, u"c"}); },
         Concat({Wide(u"v"), Wide(u"s"), {0}, {1}, Wide(u"c")})},
        {"DropView, cascade raw",
         [](TQRDMemoryStream& s) { WriteDropViewRequest(s, {u"v", true}); }, Concat({Wide(u"v"), {1}})},
        {"ExportDatabaseToSQL, ten flags in order",
         [](TQRDMemoryStream& s) {
             WriteExportDatabaseToSQLRequest(s, {true, false, true, true, false, false, true, false, false, true});
         },
         {0xFF, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF}},
        {"ExecSQL first execution: handle 0, text, flags, parameters",
         [](TQRDMemoryStream& s) {
             TQRDSQLParams params;
             TQRDSQLParam* a = params.AddCreated();
             a->SetName(u"a");
             a->SetAsInteger(1);
             WriteExecSQLRequest(s, {0, u"q", false, false, true, true}, &params);
         },
         Concat({Int32Bytes(0), Wide(u"q"), {0x00, 0x00, 0xFF, 0xFF}, Int32Bytes(1), Wide(u"a"),
                 {bftSignedInt32, 0}, Int32Bytes(4), Int32Bytes(1)})},
        {"ExecSQL later execution without parameters",
         [](TQRDMemoryStream& s) { WriteExecSQLRequest(s, {3, u"q", true, false, true, false}, nullptr); },
         Concat({Int32Bytes(3), {0xFF, 0x00, 0x00}})},
        {"ExecSQL later execution with nil parameters",
         [](TQRDMemoryStream& s) { WriteExecSQLRequest(s, {3, u"q", false, true, false, true}, nullptr); },
         Concat({Int32Bytes(3), {0x00, 0xFF, 0xFF}, Int32Bytes(0)})},
        {"ExecSQL result table projection byte 0 after the table",
         [](TQRDMemoryStream& s) { WriteExecSQLResultTable(s, [](TQRDMemoryStream& t) { t.Write("T", 1); }, nullptr); },
         {'T', 0}},
        {"FindKey: key buffer and a zero byte",
         [](TQRDMemoryStream& s) {
             const Bytes key = {9, 8, 7};
             TQRDFindKeyRequest r;
             r.CursorID = 2;
             r.IndexID = 1;
             r.SearchCondition = scEqual;
             r.KeyFieldCount = 1;
             r.KeyBuffer = key;
             WriteFindKeyRequest(s, r);
         },
         Concat({Int32Bytes(2), Int32Bytes(1), {1}, Int32Bytes(1), {9, 8, 7, 0}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TQRDMemoryStream s;
        c.Write(s);
        EXPECT_EQ(StreamBytes(s), c.Expected);
    }
}

// A key buffer that ends where a page that cannot be read begins: the writer must stop at
// its end and send a zero byte in place of the byte beyond it.
TEST(RemoteCommandBytes, FindKeyNeverReadsPastTheKeyBuffer) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* area = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    auto* base = static_cast<uint8_t*>(area);
    ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
    constexpr int32_t recordSize = 33;
    constexpr int32_t keyBufferSize = recordSize - 1;
    uint8_t* key = base + page - keyBufferSize;
    for (int32_t i = 0; i < keyBufferSize; ++i) key[i] = static_cast<uint8_t>(0xC0 + i);

    TQRDMemoryStream s;
    TQRDFindKeyRequest r;
    r.CursorID = 1;
    r.SearchCondition = scEqual;
    r.KeyFieldCount = 1;
    r.KeyBuffer = std::span<const uint8_t>(key, keyBufferSize);
    WriteFindKeyRequest(s, r);
    TQRDApplyRangeRequest range;
    range.NoStartBuffer = false;
    range.StartKeyBuffer = r.KeyBuffer;
    range.NoEndBuffer = false;
    range.EndKeyBuffer = r.KeyBuffer;
    TQRDMemoryStream rangeStream;
    WriteApplyRangeRequest(rangeStream, range);

    const Bytes wire = StreamBytes(s);
    ASSERT_EQ(wire.size(), 4u + 4 + 1 + 4 + recordSize);
    EXPECT_EQ(0, std::memcmp(wire.data() + 13, key, keyBufferSize));
    EXPECT_EQ(wire.back(), 0);
    EXPECT_EQ(rangeStream.StreamSize(), 4 + 4 + 1 + 1 + 4 + 4 + 1 + recordSize + 1 + recordSize);

    s.SetPosition(0);
    TQRDFindKeyRequest back;
    ReadFindKeyRequest(s, back, [](int32_t) { return recordSize; });
    EXPECT_EQ(back.Key, Bytes(key, key + keyBufferSize));
    munmap(area, 2 * page);
}

// The stream form of two visible field definitions.
Bytes ProjectionDefsBytes() {
    TQRDFieldDefs defs;
    FillFieldDefs(defs);
    TQRDMemoryStream s;
    defs.SaveToStream(s);
    return StreamBytes(s);
}

// What a hostile peer could send: lengths and counts beyond the bytes left, and values
// out of range, refused with the field's code before anything is sized.
TEST(RemoteCommandBytes, HostileValuesAreRefusedWithTheFieldsCode) {
    struct Case {
        const char* Name;
        Bytes Payload;
        std::function<void(TQRDMemoryStream&)> Read;
        int32_t Code;
    };
    const Case cases[] = {
        {"database name longer than the payload", Concat({Int32Bytes(1 << 30), {'d'}}),
         [](TQRDMemoryStream& s) { ReadIsDatabaseExistsRequest(s); }, 10874},
        {"table list count beyond the bytes left", Int32Bytes(1 << 28),
         [](TQRDMemoryStream& s) { ReadGetTablesListAnswer(s); }, 10878},
        {"negative BLOB value count",
         Concat({Int32Bytes(1), {0}, Bytes(6, 0), Int32Bytes(0), Bytes(kRecordSize, 0), {0xFF}, Int32Bytes(-1)}),
         [](TQRDMemoryStream& s) {
             TQRDInternalPostRequest r;
             ReadInternalPostRequest(s, r, RecordSizeOf);
         },
         11224},
        {"BLOB value of 2^62 bytes",
         Concat({Int32Bytes(1), {0}, Bytes(6, 0), Int32Bytes(0), Bytes(kRecordSize, 0), {0xFF}, Int32Bytes(1),
                 Int32Bytes(2), {0, 0, 0, 0, 0, 0, 0, 0x40}}),
         [](TQRDMemoryStream& s) {
             TQRDInternalPostRequest r;
             ReadInternalPostRequest(s, r, RecordSizeOf);
         },
         11227},
        {"get-record mode 3", Concat({Int32Bytes(1), {3}, Bytes(15, 0)}),
         [](TQRDMemoryStream& s) {
             TQRDLoadRecordsRequest r;
             ReadLoadRecordsRequest(s, r);
         },
         10986},
        {"search condition 6", Concat({Int32Bytes(1), Int32Bytes(0), {6}, Int32Bytes(1), Bytes(kRecordSize, 0)}),
         [](TQRDMemoryStream& s) {
             TQRDFindKeyRequest r;
             ReadFindKeyRequest(s, r, RecordSizeOf);
         },
         11088},
        {"Locate with 2^30 values", Concat({Int32Bytes(1), Int32Bytes(0), Wide(u""), {0, 0}, Int32Bytes(1 << 30)}),
         [](TQRDMemoryStream& s) {
             TQRDLocateRequest r;
             ReadLocateRequest(s, r);
         },
         11086},
        {"view column list longer than the payload",
         Concat({Wide(u"v"), Wide(u"s"), {1}, Int32Bytes(1000), {'a'}}),
         [](TQRDMemoryStream& s) {
             TQRDCreateViewRequest r;
             ReadCreateViewRequest(s, r);
         },
         12611},
        {"BLOB answer longer than the payload", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2},
         [](TQRDMemoryStream& s) { ReadReadBLOBValueAnswer(s); }, 11216},
        {"ExecSQL parameter count beyond the bytes left",
         Concat({Int32Bytes(4), {0, 0, 0xFF}, Int32Bytes(1 << 29), Bytes(10, 0)}),
         [](TQRDMemoryStream& s) {
             TQRDSQLParams params;
             TQRDExecSQLRequest r;
             ReadExecSQLRequest(s, r, params);
         },
         11188},
        {"ExecSQL text longer than the payload", Concat({Int32Bytes(0), Int32Bytes(1 << 30), {'q', 0}}),
         [](TQRDMemoryStream& s) {
             TQRDSQLParams params;
             TQRDExecSQLRequest r;
             ReadExecSQLRequest(s, r, params);
         },
         11170},
        {"result table field numbers cut short", Concat({{1}, ProjectionDefsBytes(), Int32Bytes(1), {0, 0}}),
         [](TQRDMemoryStream& s) {
             TQRDFieldDefs visible;
             ReadResultTableProjection(s, visible);
         },
         11186},
        {"a record of a cursor of size 0", Concat({Int32Bytes(1), Bytes(20, 0)}),
         [](TQRDMemoryStream& s) {
             TQRDInternalPostRequest r;
             ReadInternalPostRequest(s, r, [](int32_t) { return 0; });
         },
         11031},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TQRDMemoryStream s;
        s.Write(c.Payload.data(), static_cast<int64_t>(c.Payload.size()));
        s.SetPosition(0);
        try {
            c.Read(s);
            ADD_FAILURE() << "accepted";
        } catch (const EQRDException& e) {
            EXPECT_EQ(e.NativeError, c.Code) << platform::WideToUtf8(e.Message());
        }
    }
}

}  // namespace

namespace {

// A record buffer's BLOB slots lose their handles and get the not-modified marker; the
// other fields are untouched.
// The answer of an edit is the record whole or nothing: a short one, a long one, or a record
// size that the body cannot hold is refused with the field's code before anything is sized.
TEST(RemoteCommandBytes, AMalformedEditAnswerIsRefusedWithTheFieldsCode) {
    struct Case {
        const char* Name;
        Bytes Payload;
        int32_t RecordSize;
        int32_t Code;  // 0: read as Payload
    };
    const Case cases[] = {
        {"no record", {}, kRecordSize, 0},
        {"the record", Bytes(kRecordSize, 0x11), kRecordSize, 0},
        {"one byte", {0x11}, kRecordSize, 11025},
        {"a byte short", Bytes(kRecordSize - 1, 0x11), kRecordSize, 11025},
        {"a byte over", Bytes(kRecordSize + 1, 0x11), kRecordSize, 11025},
        {"two records", Bytes(2 * kRecordSize, 0x11), kRecordSize, 11025},
        {"a record size of 0", Bytes(kRecordSize, 0x11), 0, 11025},
        {"a negative record size", Bytes(kRecordSize, 0x11), -1, 11025},
        {"a record size beyond the body", Bytes(kRecordSize, 0x11), 2147483647, 11025},
        {"a count word where the record belongs", Int32Bytes(1 << 30), kRecordSize, 11025},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TQRDMemoryStream s;
        if (!c.Payload.empty()) s.Write(c.Payload.data(), static_cast<int64_t>(c.Payload.size()));
        s.SetPosition(0);
        int32_t code = 0;
        Bytes record;
        try {
            record = ReadInternalEditAnswer(s, c.RecordSize);
        } catch (const EQRDException& e) {
            code = e.NativeError;
        }
        EXPECT_EQ(code, c.Code);
        if (c.Code == 0) {
            EXPECT_EQ(record, c.Payload);
        }
    }
}

TEST(RemoteCommandBytes, CleaningARecordClearsEveryBLOBSlotOnly) {
    using namespace qrd;
    core_test::TCursorDouble cursor;
    cursor.SetFields({{aftInteger, 0}, {aftBlob, 0}, {aftMemo, 0}});
    const TQRDFieldDefs& fields = *cursor.FieldDefs();
    std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()), 0xAB);
    CleanRecordBLOBSlots(fields, record.data());
    for (int32_t i : {1, 2}) {
        EXPECT_EQ(ReadBLOBSlotHandle(record.data(), *fields.FieldDef(i)), 0u);
        EXPECT_EQ(ReadBLOBSlotMarker(record.data(), *fields.FieldDef(i)), QRDBLOBMarkerNotModified);
    }
    const TQRDFieldDef& number = *fields.FieldDef(0);
    for (int32_t b = 0; b < number.MemoryDataSize; ++b) EXPECT_EQ(record[static_cast<size_t>(number.MemoryOffset + b)], 0xAB);
}

}  // namespace
