/*
 * Copies records from one dataset into another and moves single field values as native bytes.
 * CopyDataSetRecords builds one TRecordCopy and calls Run, which matches the fields once and then
 * loops: insert, copy the matched fields, post, step callback, next. Field and post errors become
 * log text, so the loop goes on past them. The bookmark taken by Run is paired with Finish, which
 * hands over the autoincrement values, puts the source back on its position and reports 100. The
 * free functions at the end work on one field or one pair, and CopyField takes that path for
 * fields of the same class and size.
 */
#include "qr4/components/QR4RecordCopy.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <typeinfo>
#include <vector>

#include "platform/db/FieldBuffer.h"
#include "platform/text/Unicode.h"
#include "qr4/components/QR4DataSet.h"
#include "qr4/components/QR4Table.h"
#include "qr4/foundation/QR4Variant.h"

namespace qr4 {

namespace {

const char* const CRLF = "\r\n";

std::string MessageOf(const std::exception& e) { return e.what(); }

// The range test relies on the autoincrement types standing together in the enumeration: a type
// placed between these two counts as autoincrement too.
bool IsAutoincType(TQR4AdvancedFieldType Type) { return Type >= aftAutoInc && Type <= aftAutoIncCardinal; }

// Whether Field is an aftExtended field of a dataset of this engine. The layer sees
// such a field as a double, which would round the 80-bit value.
bool IsExtendedField(TQR4DataSet* DataSet, const platform::TField* Field) {
    if (DataSet == nullptr || DataSet->Handle() == nullptr) return false;
    // FieldNo counts from 1 and the definitions from 0, so a FieldNo of 1 looks up defs[0]. A
    // FieldNo of 0 gives -1, which the range test below turns away.
    const int32_t fieldNo = Field->FieldNo() - 1;
    const TQR4AdvFieldDefs& defs = DataSet->AdvFieldDefs();
    return Field->FieldKind() == platform::fkData && fieldNo >= 0 && fieldNo < defs.Count() &&
           defs[fieldNo]->DataType == aftExtended;
}

// A matched field pair, and how its value moves: as this engine's value (both sides
// aftExtended), as bytes (into a TBytesField), as a 64-bit integer (into a
// TLargeintField), as the source's native bytes (the same field class and size) or by
// Assign; settled once, before the records.
struct TFieldCopy : TQR4FieldCopyRecord {
    bool Extended = false;
    platform::TBytesField* DestBytes = nullptr;
    platform::TBytesField* SourceBytes = nullptr;
    bool DestLargeint = false;
    // CopyField heeds this only when Extended, DestBytes and DestLargeint do not apply, since
    // those three take precedence.
    bool NativeBytes = false;
    // The fields' datasets of this engine, for their native bytes.
    TQR4DataSet* SourceOwn = nullptr;
    TQR4DataSet* DestOwn = nullptr;
};

// The state of one running copy.
class TRecordCopy {
public:
    TRecordCopy(platform::TDataSet& Source, platform::TDataSet& Dest, bool ProgressOnSource,
                TQR4TableOperation Operation, std::string& Log, const TQR4RecordCopyStep& AfterRecord, int64_t* Posted)
        : FSource(Source), FDest(Dest), FOperation(Operation), FLog(Log),
          FProgressTable(dynamic_cast<TQR4Table*>(ProgressOnSource ? &Source : &Dest)), FAfterRecord(AfterRecord),
          FPosted(Posted) {
        // Zeroed before Run, so a copy that stops ahead of its first post still answers 0.
        if (FPosted != nullptr) *FPosted = 0;
    }

    void Run();

private:
    // Reports Progress to the progress table; whether its handler asks to abort.
    bool ReportCopyProgress(double Progress);
    void MatchFields();
    void CopyRecords();
    void CopyField(const TFieldCopy& Copy);
    void CopyExtended(const TFieldCopy& Copy);
    void TrackAutoinc(const TQR4FieldCopyRecord& Copy);
    void PostRecord();
    void Finish();
    void SetAutoincValues();

    platform::TDataSet& FSource;
    platform::TDataSet& FDest;
    TQR4TableOperation FOperation;
    std::string& FLog;
    // Null when the side chosen for progress is not a TQR4Table; progress then goes nowhere and
    // nothing can ask to abort.
    TQR4Table* FProgressTable;
    const TQR4RecordCopyStep& FAfterRecord;
    int64_t* FPosted;
    // The number of the record being copied, from 1, as the log shows it; FCounter - 1 records
    // have been handled.
    int64_t FCounter = 1;
    int64_t FRecordCount = 0;
    // The last whole percentage reported, which keeps progress to at most one call per whole step.
    int32_t FLastPercent = 0;
    platform::TBookmark FBookmark;
    std::vector<TFieldCopy> FCopies;
    // Source and Dest when they are datasets of this engine.
    TQR4DataSet* FSourceSet = nullptr;
    TQR4DataSet* FDestSet = nullptr;
    // Carry-over of autoincrement values: on when FAutoincDest is set.
    TQR4DataSet* FAutoincDest = nullptr;
    // Both lists are indexed by the position of the destination's field definition and sized by
    // the count of its fields.
    std::vector<int64_t> FHighest;
    std::vector<int64_t> FLowest;
    // True until the first autoincrement value is tracked; SetAutoincValues takes it as nothing to
    // carry over.
    bool FFirstValue = true;
};

bool TRecordCopy::ReportCopyProgress(double Progress) {
    bool abort = false;
    if (FProgressTable != nullptr) FProgressTable->DoProgress(Progress, FOperation, abort);
    return abort;
}

void TRecordCopy::Run() {
    FLog.clear();
    FSource.CheckBrowseMode();
    FRecordCount = FSource.RecordCount();
    // An abort at this point returns before the bookmark is taken, so Finish has nothing to undo
    // and is not called.
    if (ReportCopyProgress(0)) {
        FLog = "Operation aborted";
        return;
    }
    FBookmark = FSource.GetBookmark();
    // For any other operation FAutoincDest stays null, which leaves AdvFldDef null in the matched
    // pairs and so switches off tracking in CopyField and the hand-over in Finish.
    if (FOperation == tbopImport || FOperation == tbopRestructure || FOperation == tbopRepair) {
        FAutoincDest = dynamic_cast<TQR4DataSet*>(&FDest);
        if (FAutoincDest != nullptr) {
            FHighest.assign(FDest.Fields().Count(), 0);
            FLowest.assign(FDest.Fields().Count(), 0);
        }
    }
    try {
        bool first = true;
        // A source that cannot reach its first record is logged and nothing is copied, yet Finish
        // below still runs to restore the position and free the bookmark.
        try {
            FSource.First();
        } catch (const std::exception&) {
            FLog += "Cannot retrieve first record";
            first = false;
        }
        if (first) {
            MatchFields();
            CopyRecords();
        }
    } catch (...) {
        Finish();
        throw;
    }
    Finish();
}

// Pairs fields by name. A source field without a namesake in the destination's definitions or
// fields is left out with no log line.
void TRecordCopy::MatchFields() {
    FCopies.reserve(static_cast<size_t>(FDest.Fields().Count()));
    FSourceSet = dynamic_cast<TQR4DataSet*>(&FSource);
    FDestSet = dynamic_cast<TQR4DataSet*>(&FDest);
    for (int32_t i = 0; i < FSource.Fields().Count(); ++i) {
        platform::TField* src = FSource.Fields()[i];
        const int index = FDest.FieldDefs().IndexOf(src->FieldName());
        if (index < 0) continue;
        platform::TField* dest = FDest.FindField(src->FieldName());
        if (dest == nullptr) continue;
        TFieldCopy copy{{src, dest, index, nullptr}};
        // The definition is attached only while values are carried over, so a non-null AdvFldDef
        // is CopyField's sign that a pair may need tracking.
        if (FAutoincDest != nullptr && index < FAutoincDest->AdvFieldDefs().Count())
            copy.AdvFldDef = FAutoincDest->AdvFieldDefs()[index];
        copy.Extended = IsExtendedField(FSourceSet, src) && IsExtendedField(FDestSet, dest);
        copy.DestBytes = dynamic_cast<platform::TBytesField*>(dest);
        copy.SourceBytes = dynamic_cast<platform::TBytesField*>(src);
        copy.DestLargeint = dynamic_cast<platform::TLargeintField*>(dest) != nullptr;
        copy.NativeBytes = CopiesNativeBytes(*src, *dest);
        copy.SourceOwn = OwnDataSetOf(*src);
        copy.DestOwn = OwnDataSetOf(*dest);
        FCopies.push_back(copy);
    }
}

void TRecordCopy::CopyRecords() {
    while (!FSource.Eof()) {
        // Insert is outside the inner handlers: its failure ends the copy and leaves through Run,
        // which calls Finish before passing the error on.
        FDest.Insert();
        for (const TFieldCopy& copy : FCopies) {
            try {
                CopyField(copy);
            } catch (const std::exception& e) {
                FLog += "Error copying table. Record #" + std::to_string(FCounter) + ", field '" +
                        platform::WideToUtf8(copy.src->FieldName()) +
                        "' was copied with Null value due to error: " + MessageOf(e) + CRLF;
            }
        }
        PostRecord();
        if (FAfterRecord) FAfterRecord();
        // Raised before Next, so a failing move names the record it could not reach: after 4
        // records FCounter is 5, and the log says record #5 failed and 4 were copied.
        ++FCounter;
        try {
            FSource.Next();
        } catch (const std::exception&) {
            FLog += std::string(CRLF) + "Cannot retieve record #" + std::to_string(FCounter) +
                    ", operation aborted. " + std::to_string(FCounter - 1) + " records were successfully copied" +
                    CRLF;
            break;
        }
        // Without a positive count there is no percentage to work out, and a zero would be divided
        // by below.
        if (FRecordCount <= 0) continue;
        const double percent = static_cast<double>(FCounter - 1) * 100.0 / static_cast<double>(FRecordCount);
        // With 200 records the first gives 0.5, whose floor 0 does not exceed FLastPercent, so
        // nothing is reported; the second gives 1.0 and is.
        if (std::floor(percent) > FLastPercent) {
            if (ReportCopyProgress(percent)) {
                FLog += std::string(CRLF) + "Operation aborted";
                break;
            }
            // A source that yields more records than it counted can pass 100 percent; the cap
            // keeps the cast within the range of int32_t.
            FLastPercent = static_cast<int32_t>(std::min(std::floor(percent), 2147483647.0));
        }
    }
}

// Picks the way a value moves by the flags MatchFields settled. A NULL returns early on both
// paths, so it never reaches TrackAutoinc.
void TRecordCopy::CopyField(const TFieldCopy& Copy) {
    // The common pair: one read of the source tells NULL and gives the bytes.
    if (Copy.NativeBytes && !Copy.Extended && Copy.DestBytes == nullptr && !Copy.DestLargeint) {
        // False means the source was NULL and the destination has already been cleared.
        if (!CopyNativeBytes(*Copy.src, *Copy.Dest, Copy.SourceOwn, Copy.DestOwn)) return;
        if (Copy.AdvFldDef != nullptr && IsAutoincType(Copy.AdvFldDef->DataType)) TrackAutoinc(Copy);
        return;
    }
    if (Copy.src->IsNull()) {
        Copy.Dest->Clear();
        return;
    }
    if (Copy.Extended) {
        CopyExtended(Copy);
    } else if (Copy.DestBytes != nullptr) {
        if (Copy.SourceBytes != nullptr)
            Copy.DestBytes->SetAsBytes(Copy.SourceBytes->AsBytes());
        else
            Copy.DestBytes->SetAsString(Copy.src->AsString());
    } else if (Copy.DestLargeint) {
        Copy.Dest->SetAsLargeInt(Copy.src->AsLargeInt());
    } else {
        Copy.Dest->Assign(Copy.src);
    }
    if (Copy.AdvFldDef != nullptr && IsAutoincType(Copy.AdvFldDef->DataType)) TrackAutoinc(Copy);
}

// The value goes over in its 10 stored bytes, not through the layer's double.
void TRecordCopy::CopyExtended(const TFieldCopy& Copy) {
    // Requires Copy.Extended, which MatchFields sets only when both sides passed IsExtendedField;
    // that rules out a null FSourceSet or FDestSet here.
    TQR4Variant value(bftUnknown);
    FSourceSet->GetFieldValue(value, Copy.src->FieldNo() - 1, false, true);
    FDestSet->SetFieldValue(value, Copy.Dest->FieldNo() - 1, false);
}

// Reads the value back from the destination field, after any conversion the copy made, and keeps
// the extreme in the direction of the increment. Values 5, 9, 7 with increment 1 leave 9 in
// FHighest; -1, -3, -2 with increment -1 leave -3 in FLowest.
void TRecordCopy::TrackAutoinc(const TQR4FieldCopyRecord& Copy) {
    const int64_t value = dynamic_cast<platform::TLargeintField*>(Copy.Dest) != nullptr
                              ? Copy.Dest->AsLargeInt()
                              : static_cast<int64_t>(Copy.Dest->AsInteger());
    const auto index = static_cast<size_t>(Copy.Index);
    // The index comes from the field definitions but the lists are sized by the fields, so the two
    // counts may differ.
    if (index >= FHighest.size()) return;
    if (Copy.AdvFldDef->AutoincIncrement >= 0) {
        if (FFirstValue || value > FHighest[index]) FHighest[index] = value;
    } else {
        if (FFirstValue || value < FLowest[index]) FLowest[index] = value;
    }
    FFirstValue = false;
}

// A rejected record is cancelled, so that the next insert does not post it again.
void TRecordCopy::PostRecord() {
    try {
        FDest.Post();
        if (FPosted != nullptr) ++*FPosted;
    } catch (const std::exception& e) {
        FLog += "Error copying table. Record #" + std::to_string(FCounter) + " was not imported due to error: " +
                MessageOf(e) + CRLF;
        // The rejection is already in the log, so a failing Cancel is swallowed and the loop can
        // go on to the next record.
        try {
            if (FDest.State() == platform::dsInsert || FDest.State() == platform::dsEdit) FDest.Cancel();
        } catch (const std::exception&) {
        }
    }
}

void TRecordCopy::SetAutoincValues() {
    // With no value tracked, the destination's sequence is left as it is.
    if (FAutoincDest == nullptr || FFirstValue) return;
    auto* table = dynamic_cast<TQR4Table*>(FAutoincDest);
    if (table == nullptr) return;
    // The loop indexes both the definitions and the tracked lists, so the smaller count bounds it.
    const int32_t count = std::min<int32_t>(FDest.Fields().Count(), FAutoincDest->AdvFieldDefs().Count());
    for (int32_t p = 0; p < count; ++p) {
        const TQR4AdvFieldDef* def = FAutoincDest->AdvFieldDefs()[p];
        if (!IsAutoincType(def->DataType)) continue;
        const auto index = static_cast<size_t>(p);
        table->SetLastAutoincValue(def->AutoincIncrement < 0 ? FLowest[index] : FHighest[index], p);
    }
}

// Runs after a normal end and after an error alike. The bookmark is freed even when the source can
// no longer go to it, and the answer to the last progress call is ignored because nothing is left
// to abort.
void TRecordCopy::Finish() {
    SetAutoincValues();
    try {
        FSource.GotoBookmark(FBookmark);
    } catch (const std::exception&) {
    }
    FSource.FreeBookmark(FBookmark);
    ReportCopyProgress(100);
}

}  // namespace

bool CopiesNativeBytes(const platform::TField& Source, const platform::TField& Dest) {
    // typeid compares the exact run-time classes, so a field of a derived class does not match one
    // of its base class even when the sizes agree.
    return !Dest.IsBlob() && Source.DataSize() == Dest.DataSize() && typeid(Source) == typeid(Dest);
}

TQR4DataSet* OwnDataSetOf(const platform::TField& Field) { return dynamic_cast<TQR4DataSet*>(Field.DataSet()); }

bool ReadNativeBytes(const platform::TField& Field, TQR4DataSet* Own, void* Buffer) {
    if (Own == nullptr || Field.Validating()) return Field.GetData(Buffer, true);
    return Own->GetFieldData(&Field, Buffer);
}

void WriteNativeBytes(platform::TField& Field, TQR4DataSet* Own, const void* Buffer) {
    if (Own == nullptr || Field.ReadOnly()) return Field.SetData(Buffer, true);
    Own->SetFieldData(&Field, Buffer);
}

bool CopyNativeForm(const platform::TField& Source, platform::TField& Dest, TQR4DataSet* SourceOwn,
                    TQR4DataSet* DestOwn) {
    // The buffer has Dest's size but is filled from Source, so the two data sizes must agree.
    // CopiesNativeBytes tests that; this function does not.
    platform::TFieldBuffer buffer(static_cast<size_t>(Dest.DataSize()));
    if (!ReadNativeBytes(Source, SourceOwn, buffer.Data())) {
        WriteNativeBytes(Dest, DestOwn, nullptr);
        return false;
    }
    WriteNativeBytes(Dest, DestOwn, buffer.Data());
    return true;
}

void CopyDataSetRecords(platform::TDataSet& Source, platform::TDataSet& Dest, bool ProgressOnSource,
                        TQR4TableOperation Operation, std::string& Log, const TQR4RecordCopyStep& AfterRecord,
                        int64_t* Posted) {
    // The temporary object holds references to these arguments and is gone at the end of the
    // statement, so none of them needs to outlive this call.
    TRecordCopy(Source, Dest, ProgressOnSource, Operation, Log, AfterRecord, Posted).Run();
}

}  // namespace qr4
