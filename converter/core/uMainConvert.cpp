// The two conversions: tables, records and foreign keys from one pane's database into
// the other's, one table at a time.
#include "converter/core/uMain.h"

#include <filesystem>

#include "platform/text/CodePage.h"
#include "platform/text/Exception.h"
#include "platform/text/Unicode.h"
#include "qr4/components/QR4RecordCopy.h"
#include "qr4/foundation/QR4Except.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/components/QRDRecordCopy.h"
#include "qrd/crypto/streams/QRDStreams.h"

namespace converter {

namespace {

const char* const CR_LF = "\r\n";

// "Cannot create table. Table '%s' already exists" in each engine's messages, with the
// code the engines' table lists raise it with.
constexpr int32_t QRDErrTableExists = 30394;
constexpr int32_t QRDMsgTableExists = 64673;
constexpr int32_t QR4MsgTableExists = 64192;

std::string AnsiToUtf8(const std::string& Text) { return platform::WideToUtf8(platform::AnsiToWide(Text)); }

// The autoincrement types run from aftAutoInc to aftAutoIncCardinal in both engines.
bool IsAutoinc5(qrd::TQRDAdvancedFieldType Type) { return Type >= qrd::aftAutoInc && Type <= qrd::aftAutoIncCardinal; }
bool IsAutoinc4(qr4::TQR4AdvancedFieldType Type) { return Type >= qr4::aftAutoInc && Type <= qr4::aftAutoIncCardinal; }

// Installs Hook as Table's BeforePost (after the handler assigned before) for its
// lifetime; nothing when Hook is empty.
class TBeforePostHook {
public:
    TBeforePostHook(platform::TDataSet& Table, std::function<void()> Hook) : FTable(Table), FPrevious(Table.BeforePost) {
        if (!Hook) return;
        FTable.BeforePost = [previous = FPrevious, hook = std::move(Hook)](platform::TDataSet& Set) {
            if (previous) previous(Set);
            hook();
        };
    }
    ~TBeforePostHook() { FTable.BeforePost = FPrevious; }
    TBeforePostHook(const TBeforePostHook&) = delete;
    TBeforePostHook& operator=(const TBeforePostHook&) = delete;

private:
    platform::TDataSet& FTable;
    platform::TDataSet::TDataSetNotifyEvent FPrevious;
};

// The longest table, field, index and foreign key name the older engine's file holds.
// A NOT NULL or CHECK constraint (a required field, a field with a value range) stores
// its table's and field's names behind a count byte of length + 1: one character fewer.
constexpr size_t MaxNameLength4 = 255;
constexpr size_t MaxConstrainedNameLength4 = 254;

// Name narrowed to the ANSI code page; a name the older engine would cut or refuse
// raises, naming What ("Table", "Field", "Index", "Foreign key") and the limit.
std::string NarrowNameTo4(const char* What, const std::u16string& Name, size_t Limit = MaxNameLength4) {
    std::string narrow = NarrowName(Name);
    if (narrow.size() > Limit)
        throw platform::EDatabaseError(platform::Utf8ToWide(std::string(What)) + u" name '" + Name +
                                       u"' is longer than " + platform::Utf8ToWide(std::to_string(Limit)) +
                                       u" characters, the limit of the Quorandel 4 format");
    return narrow;
}

// Whether the older engine keeps a NOT NULL or CHECK constraint for the field.
bool IsConstrained4(const qrd::TQRDAdvFieldDef& Def) {
    return Def.Required || !Def.MinValue().IsNull() || !Def.MaxValue().IsNull();
}

// The longest name the table of Defs may have in the older engine's file.
size_t TableNameLimit4(const qrd::TQRDAdvFieldDefs& Defs) {
    for (int32_t i = 0; i < Defs.Count(); ++i)
        if (IsConstrained4(*Defs.GetFieldDef(i))) return MaxConstrainedNameLength4;
    return MaxNameLength4;
}

// Every field of Source must have its field of the same name in Dest, or the copy,
// which matches fields by name, would leave that column NULL.
void CheckFieldPartners(const platform::TDataSet& Source, const platform::TDataSet& Dest) {
    for (int i = 0; i < Source.Fields().Count(); ++i) {
        const std::u16string name = Source.Fields()[i]->FieldName();
        if (Dest.FindField(name) == nullptr)
            throw platform::EDatabaseError(u"Field '" + name + u"' has no field of that name in the destination table");
    }
}

// One engine value into the other engine's value through their common stream form.
template <class TSourceValue, class TDestValue>
void CarryValue(const TSourceValue& Source, TDestValue& Dest) {
    qrd::TQRDMemoryStream stream;
    Source.SaveToStream(stream);
    stream.Seek(0, platform::soBeginning);
    Dest.LoadFromStream(stream);
}

}  // namespace

// Marks the record copy of one table for the progress display, for its lifetime.
class TfmMain::TCopyScope {
public:
    explicit TCopyScope(TfmMain& Form) : FForm(Form) { FForm.FCopying = true; }
    ~TCopyScope() { FForm.FCopying = false; }
    TCopyScope(const TCopyScope&) = delete;
    TCopyScope& operator=(const TCopyScope&) = delete;

private:
    TfmMain& FForm;
};

// The record copy moves values through the data-access fields, where Single and
// Extended values are doubles; before each post the destination takes the source's
// 4- and 10-byte values whole (a Single NaN keeps its payload, a signalling one too).
std::function<void()> TfmMain::ExtendedCarryTo5() {
    std::vector<int32_t> fields;
    const qr4::TQR4AdvFieldDefs& defs = QRD4Table->AdvFieldDefs();
    for (int32_t i = 0; i < defs.Count(); ++i)
        if (defs.GetFieldDef(i)->DataType == qr4::aftExtended || defs.GetFieldDef(i)->DataType == qr4::aftSingle)
            fields.push_back(i);
    if (fields.empty()) return {};
    return [this, fields] {
        for (const int32_t field : fields) {
            qr4::TQR4Variant source;
            QRD4Table->GetFieldValue(source, field, false, true);
            if (source.IsNull()) continue;
            qrd::TQRDVariant dest;
            CarryValue(source, dest);
            QRD5Table->SetFieldValue(dest, field, false);
        }
    };
}

std::function<void()> TfmMain::ExtendedCarryTo4() {
    std::vector<int32_t> fields;
    const qrd::TQRDAdvFieldDefs& defs = *QRD5Table->AdvFieldDefs();
    for (int32_t i = 0; i < defs.Count(); ++i)
        if (defs.GetFieldDef(i)->DataType == qrd::aftExtended || defs.GetFieldDef(i)->DataType == qrd::aftSingle)
            fields.push_back(i);
    if (fields.empty()) return {};
    return [this, fields] {
        for (const int32_t field : fields) {
            qrd::TQRDVariant source;
            QRD5Table->GetFieldValue(source, field, false, true);
            if (source.IsNull()) continue;
            qr4::TQR4Variant dest;
            CarryValue(source, dest);
            QRD4Table->SetFieldValue(dest, field, false);
        }
    };
}

void TfmMain::RunConversion(const std::string& DestFile, const std::function<void()>& Body) {
    FSuccess = false;
    FFailureCount = 0;
    FConvertedCount = 0;
    FDestinationBroken = false;
    FNewDestFile.clear();
    FDestFile = DestFile;
    FBusy = true;
    ShowButtons(false);
    const uint32_t start = TickCount();
    const auto closing = [&] {
        Log("Conversion time, sec: " + ConversionTimeText(start, TickCount()));
        // The command has ended when the controls come back: they show its outcome.
        FBusy = false;
        ShowButtons(true);
    };
    try {
        Body();
    } catch (...) {
        closing();
        RemoveNewDestination();
        EndRecord();
        if (FExitPending) RunExitSteps();
        throw;
    }
    closing();
    // A command that was stopped leaves no database it created.
    if (FAbort) RemoveNewDestination();
    FNewDestFile.clear();
    EndRecord();
    if (FExitPending) RunExitSteps();
}

void TfmMain::FlushDestination(bool IsCurrent) {
    if (IsCurrent)
        QRD5DB->FlushFileBuffers();
    else
        QRD4DB->FlushFileBuffers();
}

void TfmMain::StopOnBrokenDestination(bool IsCurrent) {
    FDestinationBroken = true;
    LogProblem(std::string("The Quorandel ") + (IsCurrent ? "5" : "4") +
               " database cannot be written any more: the conversion stops here.");
    // The run has ended, with failures; what it created is listed in its record.
    FSuccess = true;
}

void TfmMain::FlushDestinationAtEnd(bool IsCurrent) {
    try {
        FlushDestination(IsCurrent);
    } catch (const platform::Exception& e) {
        LogProblem(e.Message());
        CountFailure();
    }
}

std::string TfmMain::RollBackDestination(bool IsCurrent) {
    if (!cbTransactions) return {};
    try {
        if (IsCurrent) {
            if (QRD5DB->InTransaction()) QRD5DB->Rollback();
        } else {
            if (QRD4DB->InTransaction()) QRD4DB->Rollback();
        }
    } catch (const platform::Exception& e) {
        return platform::WideToUtf8(e.Message());
    }
    return {};
}

void TfmMain::NoteCreatedDestination(bool IsCurrent, const std::string& FileName) {
    if (!FBusy) return;
    FNewDestFile = FileName;
    FNewDestIsCurrent = IsCurrent;
    FNewDestCreated = NoteCreatedFile(FileName);
}

void TfmMain::RemoveNewDestination() {
    if (FNewDestFile.empty()) return;
    const std::string number = FNewDestIsCurrent ? "5" : "4";
    FNewDestFile.clear();
    // Both databases are closed first, without log lines of their own: their tables, an
    // open transaction rolled back.
    for (platform::TDataSet* table : {static_cast<platform::TDataSet*>(QRD4Table.get()),
                                      static_cast<platform::TDataSet*>(QRD5Table.get())}) {
        const auto afterClose = table->AfterClose;
        table->AfterClose = nullptr;
        try {
            if (table->Active()) table->Close();
        } catch (const platform::Exception& e) {
            LogProblem(e.Message());
        }
        table->AfterClose = afterClose;
    }
    try {
        if (QRD4DB->Connected()) {
            if (QRD4DB->InTransaction()) QRD4DB->Rollback();
            QRD4DB->Close();
        }
    } catch (const platform::Exception& e) {
        LogProblem(e.Message());
    }
    try {
        if (QRD5DB->Connected()) {
            if (QRD5DB->InTransaction()) QRD5DB->Rollback();
            QRD5DB->Close();
        }
    } catch (const platform::Exception& e) {
        LogProblem(e.Message());
    }
    bn4OpenCloseCaption = "QRD4 Open";
    bn5BetaOpenCloseCaption = "QRD5 Open";
    lb4Tables.Clear();
    lb5Tables.Clear();
    FView.ControlsChanged();
    // Only the file this command created goes, never a link to it, nor a file that
    // has taken its name since.
    const std::string shown = CreatedFileText(FNewDestCreated);
    const std::string failure = RemoveCreatedFile(FNewDestCreated);
    if (failure.empty())
        LogProblem("The new Quorandel " + number + " database " + shown + " was removed: the conversion did not finish.");
    else
        LogProblem("The new Quorandel " + number + " database " + shown + " could not be removed: " + failure);
}

void TfmMain::RemoveUnfinishedTable5(const std::u16string& Name, const std::string& Reason) {
    try {
        if (QRD5Table->Active()) QRD5Table->Close();
        QRD5Table->SetIndexName({});
        QRD5Table->SetTableName(Name);
        QRD5Table->DeleteTable();
        LogProblem("Table " + platform::WideToUtf8(Name) + " removed from the Quorandel 5 database: " + Reason);
    } catch (const platform::Exception& e) {
        LogProblem(e.Message());
        CountFailure();
    }
}

void TfmMain::RemoveUnfinishedTable4(const std::string& Name, const std::string& Reason) {
    try {
        if (QRD4Table->Active()) QRD4Table->Close();
        QRD4Table->SetIndexName({});
        QRD4Table->SetTableName(Name);
        QRD4Table->DeleteTable();
        LogProblem("Table " + AnsiToUtf8(Name) + " removed from the Quorandel 4 database: " + Reason);
    } catch (const platform::Exception& e) {
        LogProblem(e.Message());
        CountFailure();
    }
}

bool TfmMain::ConfirmUnencryptedDestination(bool To5) {
    bool sourceEncrypted = false, destEncrypted = false;
    try {
        sourceEncrypted = To5 ? QRD4DB->IsDatabaseEncrypted() : QRD5DB->IsDatabaseEncrypted();
        destEncrypted = To5 ? QRD5DB->IsDatabaseEncrypted() : QRD4DB->IsDatabaseEncrypted();
    } catch (const platform::Exception&) {
        return true;  // the open databases answer; a file that cannot be asked is the tables' to report
    }
    if (!sourceEncrypted || destEncrypted) return true;
    const std::string from = To5 ? "4" : "5", to = To5 ? "5" : "4";
    const std::string head =
        "Warning - the Quorandel " + from + " database is encrypted, the Quorandel " + to + " database is not: ";
    LogProblem(head + "the converted tables are stored unencrypted.");
    // The batch run goes on; the window asks.
    if (FParams) return true;
    if (FView.AskYesNo(head + "the converted tables will be stored unencrypted. Convert anyway?")) return true;
    Log("Conversion cancelled.");
    return false;
}

template <class TSourceValue, class TDestValue>
void TfmMain::TransferValue(const TSourceValue& Source, TDestValue& Dest, platform::TStream& Stream,
                            const std::string& TableName, const std::string& FieldName, const char* What) {
    if (Source.IsNull()) return;
    try {
        Stream.SetSize(0);
        Stream.Seek(0, platform::soBeginning);
        if (ValueTransferHook) ValueTransferHook(What);
        Source.SaveToStream(Stream);
        Stream.Seek(0, platform::soBeginning);
        Dest.LoadFromStream(Stream);
    } catch (const std::exception& e) {
        Dest.SetNull();
        const auto* error = dynamic_cast<const platform::Exception*>(&e);
        LogProblem("Table " + TableName + ", field " + FieldName + ": " + What + " not converted: " +
            (error != nullptr ? platform::WideToUtf8(error->Message()) : std::string(e.what())));
        CountFailure();
    }
}

void TfmMain::ConvertDefsTo5() {
    QRD5Table->ClearDefinitions();
    qrd::TQRDMemoryStream stream;
    const std::string tableName = platform::WideToUtf8(QRD5Table->TableName());
    const qr4::TQR4AdvFieldDefs& from = QRD4Table->AdvFieldDefs();
    for (int32_t i = 0; i < from.Count(); ++i) {
        const qr4::TQR4AdvFieldDef& s = *from.GetFieldDef(i);
        qrd::TQRDAdvFieldDef& d = *QRD5Table->AdvFieldDefs()->AddFieldDef();
        d.Name = platform::AnsiToWide(s.Name);
        d.DataType = static_cast<qrd::TQRDAdvancedFieldType>(s.DataType);
        d.Required = s.Required;
        d.Size = s.Size;
        const std::string fieldName = AnsiToUtf8(s.Name);
        TransferValue(s.DefaultValue(), d.DefaultValue(), stream, tableName, fieldName, "DefaultValue");
        TransferValue(s.MinValue(), d.MinValue(), stream, tableName, fieldName, "MinValue");
        TransferValue(s.MaxValue(), d.MaxValue(), stream, tableName, fieldName, "MaxValue");
        d.AutoincIncrement = s.AutoincIncrement;
        d.AutoincInitialValue = s.AutoincInitialValue;
        d.AutoincMinValue = s.AutoincMinValue;
        d.AutoincMaxValue = s.AutoincMaxValue;
        d.AutoincCycled = s.AutoincCycled;
        d.BlobCompressionAlgorithm = static_cast<qrd::TCompressionAlgorithm>(s.BlobCompressionAlgorithm);
        d.BlobCompressionMode = s.BlobCompressionMode;
        d.BlobBlockSize = s.BlobBlockSize;
    }
    QRD5Table->IndexDefs().Assign(&QRD4Table->IndexDefs());
}

void TfmMain::ConvertDefsTo4() {
    QRD4Table->ClearDefinitions();
    qrd::TQRDMemoryStream stream;
    const std::string tableName = platform::WideToUtf8(QRD5Table->TableName());
    const qrd::TQRDAdvFieldDefs& from = *QRD5Table->AdvFieldDefs();
    for (int32_t i = 0; i < from.Count(); ++i) {
        const qrd::TQRDAdvFieldDef& s = *from.GetFieldDef(i);
        qr4::TQR4AdvFieldDef& d = *QRD4Table->AdvFieldDefs().AddFieldDef();
        d.Name = NarrowNameTo4("Field", s.Name, IsConstrained4(s) ? MaxConstrainedNameLength4 : MaxNameLength4);
        d.DataType = static_cast<qr4::TQR4AdvancedFieldType>(s.DataType);
        d.Required = s.Required;
        d.Size = s.Size;
        const std::string fieldName = platform::WideToUtf8(s.Name);
        TransferValue(s.DefaultValue(), d.DefaultValue(), stream, tableName, fieldName, "DefaultValue");
        TransferValue(s.MinValue(), d.MinValue(), stream, tableName, fieldName, "MinValue");
        TransferValue(s.MaxValue(), d.MaxValue(), stream, tableName, fieldName, "MaxValue");
        d.AutoincIncrement = s.AutoincIncrement;
        d.AutoincInitialValue = s.AutoincInitialValue;
        d.AutoincMinValue = s.AutoincMinValue;
        d.AutoincMaxValue = s.AutoincMaxValue;
        d.AutoincCycled = s.AutoincCycled;
        d.BlobCompressionAlgorithm = static_cast<qr4::TCompressionAlgorithm>(s.BlobCompressionAlgorithm);
        d.BlobCompressionMode = s.BlobCompressionMode;
        d.BlobBlockSize = s.BlobBlockSize;
    }
    // The older engine keeps index names and field lists in the ANSI code page.
    const platform::TIndexDefs& indexes = QRD5Table->IndexDefs();
    for (int i = 0; i < indexes.Count(); ++i) {
        const platform::TIndexDef& index = *indexes.Items(i);
        (void)NarrowNameTo4("Index", index.Name());
        (void)NarrowName(index.Fields());
        (void)NarrowName(index.DescFields());
        (void)NarrowName(index.CaseInsFields());
    }
    QRD4Table->IndexDefs().Assign(&QRD5Table->IndexDefs());
}

// A sequence goes over as the source's stored last value, whatever the destination drew
// or passed while copying (explicit values move a sequence on, the older engine draws a
// value for every new record, a cycled sequence may have gone round): with the same
// increment, bounds and cycling, the destination then generates the value the source
// would have generated next.
void TfmMain::CarrySequencesTo5() {
    const qr4::TQR4AdvFieldDefs& defs = QRD4Table->AdvFieldDefs();
    for (int32_t i = 0; i < defs.Count(); ++i) {
        const qr4::TQR4AdvFieldDef& def = *defs.GetFieldDef(i);
        if (!IsAutoinc4(def.DataType)) continue;
        QRD5Table->SetLastAutoincValue(QRD4Table->StoredAutoincValue(def.Name), platform::AnsiToWide(def.Name));
    }
}

void TfmMain::CarrySequencesTo4() {
    const qrd::TQRDAdvFieldDefs& defs = *QRD5Table->AdvFieldDefs();
    for (int32_t i = 0; i < defs.Count(); ++i) {
        const qrd::TQRDAdvFieldDef& def = *defs.GetFieldDef(i);
        if (!IsAutoinc5(def.DataType)) continue;
        QRD4Table->SetLastAutoincValue(QRD5Table->StoredAutoincValue(def.Name), NarrowName(def.Name));
    }
}

void TfmMain::bn4To5BetaClick() {
    RunConversion(eDB5File, [this] {
        if (CheckConversionFiles(true)) Convert4To5();
    });
}

void TfmMain::bn5BetaTo4Click() {
    RunConversion(eDB4File, [this] {
        if (CheckConversionFiles(false)) Convert5To4();
    });
}

bool TfmMain::OpenDatabase4ForConversion() {
    if (!QRD4DB->Connected()) bn4OpenCloseClick();
    if (QRD4DB->Connected()) return true;
    ErrorBox("Error - Quorandel 4 file cannot be opened or created.");
    return false;
}

bool TfmMain::OpenDatabase5ForConversion(bool AsSource) {
    if (!QRD5DB->Connected()) {
        FOpeningSource5 = AsSource;
        try {
            bn5BetaOpenCloseClick();
        } catch (...) {
            FOpeningSource5 = false;
            throw;
        }
        FOpeningSource5 = false;
    }
    if (QRD5DB->Connected()) return true;
    ErrorBox("Error - Quorandel 5 file cannot be opened or created.");
    return false;
}

void TfmMain::Convert4To5() {
    if (!OpenDatabase4ForConversion()) return;
    TakeEarlierRecord(true);
    if (!OpenDatabase5ForConversion(false)) return;
    if (!ConfirmTableCount(true)) return;
    if (!ConfirmUnencryptedDestination(true)) return;
    StartRecord(true);
    bool foreignKeys = false;
    for (size_t i = 0; i < lb4Tables.Items.size(); ++i) {
        if (!lb4Tables.Selected[i]) continue;
        if (AbortRequested()) break;
        // The destination table once this run has created it.
        std::u16string created;
        try {
            if (QRD4Table->Active()) QRD4Table->Close();
            if (QRD5Table->Active()) QRD5Table->Close();
            QRD4Table->SetIndexName({});
            QRD4Table->SetTableName(NarrowName(platform::Utf8ToWide(lb4Tables.Items[i])));
            QRD4Table->Open();
            QRD5Table->SetIndexName({});
            QRD5Table->SetTableName(platform::AnsiToWide(QRD4Table->TableName()));
            ConvertDefsTo5();
            if (!foreignKeys && QRD4Table->ForeignKeyDefs().Count() > 0) foreignKeys = true;
            // The table component replaces a table of that name; a conversion never does.
            if (QRD5DB->TableExists(QRD5Table->TableName()))
                qrd::RaiseQRDError(QRDErrTableExists, QRDMsgTableExists, {QRD5Table->TableName()});
            RecordTable(platform::WideToUtf8(QRD5Table->TableName()));
            QRD5Table->CreateTable();
            created = QRD5Table->TableName();
            if (NewTableOpenHook) NewTableOpenHook(platform::WideToUtf8(created));
            QRD5Table->Open();
            CheckFieldPartners(*QRD4Table, *QRD5Table);
            Log("Converting table " + platform::WideToUtf8(QRD5Table->TableName()) +
                "... RecordCount = " + std::to_string(QRD4Table->RecordCount()));
            if (cbTransactions) QRD5DB->StartTransaction();
            std::u16string copyLog;
            {
                TBeforePostHook extended(*QRD5Table, ExtendedCarryTo5());
                TCopyScope copying(*this);
                qrd::CopyDataSetRecords(*QRD4Table, *QRD5Table, false, qrd::tbopCopy, true, nullptr, copyLog);
            }
            // An abort that cut the copy short (its log says so) rolls the table back.
            const bool aborted = FAbort && !copyLog.empty();
            FView.CopyEnded(aborted);
            if (!copyLog.empty()) {
                LogProblem("Error copying records: " + std::string(CR_LF) + platform::WideToUtf8(copyLog));
                CountFailure();
            }
            if (aborted) {
                // The aborted table is rolled back and removed: a run again starts afresh.
                if (cbTransactions) QRD5DB->Rollback();
                RemoveUnfinishedTable5(created);
                break;
            }
            if (cbTransactions) QRD5DB->Commit(true);
            // The sequences follow once the table's records are stored.
            CarrySequencesTo5();
            // Converted means on disk: a write that fails here fails the table.
            FlushDestination(true);
            if (copyLog.empty()) {
                Log("Table " + platform::WideToUtf8(QRD5Table->TableName()) +
                    " converted successfully. RecordCount = " + std::to_string(QRD5Table->RecordCount()));
                ++FConvertedCount;
            }
        } catch (const platform::Exception& e) {
            const std::string rollback = RollBackDestination(true);
            LogProblem("Error converting table " + AnsiToUtf8(QRD4Table->TableName()) + ":" + CR_LF +
                       platform::WideToUtf8(e.Message()));
            CountFailure();
            if (!rollback.empty()) {
                // The destination refuses even the rollback: nothing more can be written there.
                LogProblem(rollback);
                StopOnBrokenDestination(true);
                break;
            }
            if (!created.empty()) RemoveUnfinishedTable5(created);
        }
    }
    if (FDestinationBroken) return;
    if (!FAbort && foreignKeys) CopyForeignKeysTo5();
    if (FAbort) {
        // A stopped conversion is undone whole, so that the same command starts afresh.
        RemoveRecordedTables();
        return;
    }
    FlushDestinationAtEnd(true);
    lb5Tables.Clear();
    std::vector<std::u16string> names;
    QRD5DB->GetTablesList(&names);
    for (const auto& name : names) lb5Tables.Items.push_back(platform::WideToUtf8(name));
    lb5Tables.Selected.assign(lb5Tables.Items.size(), false);
    Log("Quorandel 5 database: " + std::to_string(lb5Tables.Items.size()) + " tables");
    FSuccess = true;
}

void TfmMain::CopyForeignKeysTo5() {
    for (size_t i = 0; i < lb4Tables.Items.size(); ++i) {
        if (!lb4Tables.Selected[i]) continue;
        if (AbortRequested()) return;
        try {
            if (QRD4Table->Active()) QRD4Table->Close();
            QRD4Table->SetIndexName({});
            QRD4Table->SetTableName(NarrowName(platform::Utf8ToWide(lb4Tables.Items[i])));
            QRD4Table->Open();
            const qr4::TQR4ForeignKeyDefs& keys = QRD4Table->ForeignKeyDefs();
            if (keys.Count() == 0) continue;
            if (QRD5Table->Active()) QRD5Table->Close();
            QRD5Table->SetIndexName({});
            QRD5Table->SetTableName(platform::Utf8ToWide(lb4Tables.Items[i]));
            for (int32_t k = 0; k < keys.Count(); ++k) {
                const std::unique_ptr<qrd::TQRDForeignKeyDef> key = ConvertForeignKeyDefTo5(*keys.GetForeignKeyDef(k));
                QRD5Table->AddForeignKey(*key);
            }
            QRD5Table->Open();
        } catch (const platform::Exception& e) {
            if (cbTransactions && QRD5DB->InTransaction()) QRD5DB->Rollback();
            LogProblem("Error converting table " + AnsiToUtf8(QRD4Table->TableName()) + " - copying foreign keys:" + CR_LF +
                platform::WideToUtf8(e.Message()));
            CountFailure();
        }
    }
}

void TfmMain::Convert5To4() {
    if (!OpenDatabase5ForConversion(true)) return;
    TakeEarlierRecord(false);
    if (!OpenDatabase4ForConversion()) return;
    if (!ConfirmTableCount(false)) return;
    if (!ConfirmUnencryptedDestination(false)) return;
    StartRecord(false);
    bool foreignKeys = false;
    for (size_t i = 0; i < lb5Tables.Items.size(); ++i) {
        if (!lb5Tables.Selected[i]) continue;
        if (AbortRequested()) break;
        // The destination table once this run has created it.
        std::string created;
        try {
            if (QRD5Table->Active()) QRD5Table->Close();
            if (QRD4Table->Active()) QRD4Table->Close();
            QRD5Table->SetIndexName({});
            QRD5Table->SetTableName(platform::Utf8ToWide(lb5Tables.Items[i]));
            QRD5Table->Open();
            if (!foreignKeys && QRD5Table->ForeignKeyDefs()->Count() > 0) foreignKeys = true;
            QRD4Table->SetIndexName({});
            QRD4Table->SetTableName(
                NarrowNameTo4("Table", QRD5Table->TableName(), TableNameLimit4(*QRD5Table->AdvFieldDefs())));
            ConvertDefsTo4();
            if (QRD4DB->TableExists(QRD4Table->TableName()))
                qr4::RaiseQR4Error(QRDErrTableExists, QR4MsgTableExists, {QRD4Table->TableName()});
            RecordTable(AnsiToUtf8(QRD4Table->TableName()));
            QRD4Table->CreateTable();
            created = QRD4Table->TableName();
            if (NewTableOpenHook) NewTableOpenHook(AnsiToUtf8(created));
            QRD4Table->Open();
            CheckFieldPartners(*QRD5Table, *QRD4Table);
            Log("Converting table " + AnsiToUtf8(QRD4Table->TableName()) +
                "... RecordCount = " + std::to_string(QRD5Table->RecordCount()));
            if (cbTransactions) QRD4DB->StartTransaction();
            std::u16string copyLog;
            {
                TBeforePostHook extended(*QRD4Table, ExtendedCarryTo4());
                TCopyScope copying(*this);
                qrd::CopyDataSetRecords(*QRD5Table, *QRD4Table, true, qrd::tbopCopy, true, nullptr, copyLog);
            }
            // An abort that cut the copy short (its log says so) rolls the table back.
            const bool aborted = FAbort && !copyLog.empty();
            FView.CopyEnded(aborted);
            if (!copyLog.empty()) {
                LogProblem("Error copying records: " + std::string(CR_LF) + platform::WideToUtf8(copyLog));
                CountFailure();
            }
            if (aborted) {
                if (cbTransactions) QRD4DB->Rollback();
                RemoveUnfinishedTable4(created);
                break;
            }
            if (cbTransactions) QRD4DB->Commit(true);
            CarrySequencesTo4();
            FlushDestination(false);
            if (copyLog.empty()) {
                Log("Table " + AnsiToUtf8(QRD4Table->TableName()) +
                    " converted successfully. RecordCount = " + std::to_string(QRD4Table->RecordCount()));
                ++FConvertedCount;
            }
        } catch (const platform::Exception& e) {
            const std::string rollback = RollBackDestination(false);
            LogProblem("Error converting table " + platform::WideToUtf8(QRD5Table->TableName()) + ":" + CR_LF +
                       platform::WideToUtf8(e.Message()));
            CountFailure();
            if (!rollback.empty()) {
                // The destination refuses even the rollback: nothing more can be written there.
                LogProblem(rollback);
                StopOnBrokenDestination(false);
                break;
            }
            if (!created.empty()) RemoveUnfinishedTable4(created);
        }
    }
    if (FDestinationBroken) return;
    if (!FAbort && foreignKeys) CopyForeignKeysTo4();
    if (FAbort) {
        RemoveRecordedTables();
        return;
    }
    FlushDestinationAtEnd(false);
    lb4Tables.Clear();
    std::vector<std::string> names;
    QRD4DB->GetTablesList(&names);
    for (const auto& name : names) lb4Tables.Items.push_back(AnsiToUtf8(name));
    lb4Tables.Selected.assign(lb4Tables.Items.size(), false);
    Log("Quorandel 4 database: " + std::to_string(lb4Tables.Items.size()) + " tables");
    FSuccess = true;
}

void TfmMain::CopyForeignKeysTo4() {
    for (size_t i = 0; i < lb5Tables.Items.size(); ++i) {
        if (!lb5Tables.Selected[i]) continue;
        if (AbortRequested()) return;
        try {
            if (QRD5Table->Active()) QRD5Table->Close();
            QRD5Table->SetIndexName({});
            QRD5Table->SetTableName(platform::Utf8ToWide(lb5Tables.Items[i]));
            QRD5Table->Open();
            const qrd::TQRDForeignKeyDefs& keys = *QRD5Table->ForeignKeyDefs();
            if (keys.Count() == 0) continue;
            if (QRD4Table->Active()) QRD4Table->Close();
            QRD4Table->SetIndexName({});
            QRD4Table->SetTableName(NarrowName(QRD5Table->TableName()));
            for (int32_t k = 0; k < keys.Count(); ++k) {
                (void)NarrowNameTo4("Foreign key", keys.GetForeignKeyDef(k)->Name);
                const std::unique_ptr<qr4::TQR4ForeignKeyDef> key = ConvertForeignKeyDefTo4(*keys.GetForeignKeyDef(k));
                QRD4Table->AddForeignKey(*key);
            }
            QRD4Table->Open();
        } catch (const platform::Exception& e) {
            if (cbTransactions && QRD4DB->InTransaction()) QRD4DB->Rollback();
            LogProblem("Error converting table " + platform::WideToUtf8(QRD5Table->TableName()) + " - copying foreign keys:" +
                CR_LF + platform::WideToUtf8(e.Message()));
            CountFailure();
        }
    }
}

}  // namespace converter
