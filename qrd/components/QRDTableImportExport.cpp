// The table component's import from and export to any dataset of the data-access
// layer, and its SQL script.

#include <string>

#include "platform/text/Exception.h"
#include "platform/text/Format.h"
#include "platform/text/Unicode.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/components/QRDRecordCopy.h"
#include "qrd/components/QRDTable.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMessages.h"

namespace qrd {

namespace {

constexpr int32_t MsgImportCreate = 64928;  // "Error importing table. Cannot create table due to error: %s\r\n"
constexpr int32_t MsgExportCreate = 64929;  // "Error exporting table. Cannot create table due to error: %s\r\n"
constexpr int32_t MsgExportOpen = 64930;    // "Error exporting table. Cannot open destination table ..."
constexpr int32_t MsgExportCopy = 64931;    // "Error exporting table. Cannot copy data due to error: %s\r\n"
constexpr int32_t MsgImportCopy = 64959;    // "Error importing table. Cannot copy data due to error: %s\r\n"
constexpr int32_t MsgNilPointer = 64980;    // "Nil pointer occured"

// The message Id with Cause in place of its "%s", as UTF-8 for a log.
std::string LogLine(int32_t Id, const std::u16string& Cause) {
    const std::u16string_view pattern = QRDMessageText(Id);
    return platform::WideToUtf8(platform::Format(pattern, {Cause}).value_or(std::u16string(pattern)));
}

// The data-access definitions of a source that is not of this engine, in the
// types a table of this engine stores.
void MapImportedTypes(platform::TFieldDefs& FieldDefs) {
    for (int i = 0; i < FieldDefs.Count(); ++i) {
        platform::TFieldDef* def = FieldDefs.Items(i);
        switch (def->DataType()) {
            case platform::ftBCD: def->SetDataType(platform::ftFloat); break;
            case platform::ftString: def->SetDataType(platform::ftFixedChar); break;
            case platform::ftOraBlob: def->SetDataType(platform::ftBlob); break;
            case platform::ftOraClob: def->SetDataType(platform::ftMemo); break;
            default: break;
        }
    }
}

}  // namespace

bool TQRDTable::ImportTable(platform::TDataSet& SourceTable, std::string& Log) {
    const std::string entryLog = Log;
    CheckInactive();
    ClearDefinitions();
    if (auto* source = dynamic_cast<TQRDDataSet*>(&SourceTable)) {
        AssignDefinitions(*source);
    } else {
        FieldDefs().Assign(SourceTable.FieldDefs());
        MapImportedTypes(FieldDefs());
    }
    try {
        CreateTable();
    } catch (const platform::Exception& e) {
        Log += LogLine(MsgImportCreate, e.Message());
        return false;
    }
    Open();
    if (Handle() == nullptr) RaiseQRDError(QRDErrImportTableCursor, MsgNilPointer);
    std::u16string copyLog;
    CopyDataSetRecords(SourceTable, *this, false, tbopImport, true, nullptr, copyLog);
    if (!copyLog.empty()) Log += LogLine(MsgImportCopy, copyLog);
    // Closing the last cursor of a temporary table drops it unless it is being made.
    if (Temporary()) Handle()->SetCreateTableStarted(true);
    Close();
    return Log == entryLog;
}

bool TQRDTable::ImportTable(platform::TDataSet& SourceTable) {
    std::string log;
    return ImportTable(SourceTable, log);
}

bool TQRDTable::ExportTable(platform::TDataSet& DestinationTable, const TCreateTableProc& CreateTablePointer,
                            std::string& Log) {
    const std::string entryLog = Log;
    const bool wasActive = Active();
    DestinationTable.Close();
    platform::TBookmark bookmark;
    if (wasActive) bookmark = GetBookmark();
    // Opened again, so that the definitions are read.
    Close();
    Open();
    if (Handle() == nullptr) RaiseQRDError(QRDErrExportTableCursor, MsgNilPointer);
    if (auto* dest = dynamic_cast<TQRDDataSet*>(&DestinationTable))
        dest->AdvFieldDefs()->Assign(*AdvFieldDefs());
    else
        DestinationTable.FieldDefs().Assign(FieldDefs());
    try {
        if (CreateTablePointer) CreateTablePointer();
    } catch (const platform::Exception& e) {
        Log += LogLine(MsgExportCreate, e.Message());
        return false;
    }
    try {
        DestinationTable.Open();
    } catch (const platform::Exception& e) {
        Log += LogLine(MsgExportOpen, e.Message());
        return false;
    }
    std::u16string copyLog;
    CopyDataSetRecords(*this, DestinationTable, true, tbopExport, true, nullptr, copyLog);
    if (!copyLog.empty()) Log += LogLine(MsgExportCopy, copyLog);
    if (wasActive) {
        GotoBookmark(bookmark);
        FreeBookmark(bookmark);
    } else {
        Close();
    }
    return Log == entryLog;
}

bool TQRDTable::ExportTable(platform::TDataSet& DestinationTable, const TCreateTableProc& CreateTablePointer) {
    std::string log;
    return ExportTable(DestinationTable, CreateTablePointer, log);
}

std::u16string TQRDTable::ExportTableToSQL(bool ExportStructure, bool AddDropTableCommand, bool ExportIndexes,
                                           bool AddDropIndexCommand, bool ExportData, bool ExportBLOBFields,
                                           bool UseBracketsForNames, bool ExportForeignKeys) {
    const bool wasActive = Active();
    if (wasActive) {
        InitFieldDefs();
        FieldDefs().Update();
        IndexDefs().Update();
    } else {
        Open();
    }
    std::u16string script;
    try {
        script = Handle()->ExportTableToSQL(ExportStructure, AddDropTableCommand, ExportIndexes, AddDropIndexCommand,
                                            ExportData, ExportBLOBFields, UseBracketsForNames, ExportForeignKeys);
    } catch (...) {
        if (!wasActive) Close();
        throw;
    }
    if (!wasActive) Close();
    return script;
}

}  // namespace qrd
