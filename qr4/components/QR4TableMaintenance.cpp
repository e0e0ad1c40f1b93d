// The table component's whole-table transfers: the engine's table stream to and from a
// stream or file, import from any dataset, export into any dataset, and the SQL script.

#include <exception>
#include <memory>

#include "qr4/components/QR4DefConverters.h"
#include "qr4/components/QR4RecordCopy.h"
#include "qr4/components/QR4Table.h"
#include "qr4/core/local/QR4LocalCursor.h"
#include "qr4/crypto/streams/QR4Streams.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

// Moves whole tables in and out of the component. The stream methods run on the engine's cursor
// through RunTableOperation, and the file methods only open a file and hand it to them. Import and
// export work between two datasets instead: field definitions are carried to the receiving side
// first, then CopyDataSetRecords moves the records. Both append creation and copy failures to the
// caller's log and derive their answer from whether that log has changed, while a nil handle
// raises. The SQL script comes back as a string, and its errors reach the caller as exceptions.
constexpr int32_t MsgNilPointer = 64424;  // "Nil pointer occured"
constexpr int32_t ErrLoadTable = 10923;
constexpr int32_t ErrSaveTable = 10924;
constexpr int32_t ErrImportCursor = 10259;
constexpr int32_t ErrExportCursor = 10262;

const char* const CRLF = "\r\n";

// A file stream on FileName when it is not empty, else on FileNameUnicode.
std::unique_ptr<TQR4FileStream> OpenFile(const std::string& FileName, const std::u16string& FileNameUnicode,
                                         uint16_t Mode) {
    // The ANSI name wins when both names are given; the Unicode name is used only when the ANSI
    // one is empty.
    if (!FileName.empty()) return std::make_unique<TQR4FileStream>(FileName, Mode);
    return std::make_unique<TQR4FileStream>(FileNameUnicode, Mode);
}

}  // namespace

void TQR4Table::SaveTableToStream(platform::TStream& Stream, TCompressionAlgorithm CompressionAlgorithm,
                                  uint8_t CompressionMode, int32_t BlockSize) {
    RunTableOperation(ErrSaveTable, false, false, [&](TQR4LocalCursor& cursor) {
        cursor.SaveTableToStream(Stream, ToEngineCompressionAlgorithm(CompressionAlgorithm), CompressionMode,
                                 BlockSize, false, false);
    });
}

void TQR4Table::LoadTableFromStream(platform::TStream& Stream) {
    RunTableOperation(ErrLoadTable, false, false, [&](TQR4LocalCursor& cursor) {
        cursor.LoadTableFromStream(Stream);
        // The component takes over the name the cursor has after the load, so that its later
        // operations address the table just loaded.
        FTableName = cursor.TableName();
    });
}

void TQR4Table::SaveTableToFile(const std::string& FileName, TCompressionAlgorithm CompressionAlgorithm,
                                uint8_t CompressionMode, int32_t BlockSize, const std::u16string& FileNameUnicode) {
    // The stream is passed on by reference, so the file must outlive the call below; it is
    // released on return and also when the save throws.
    std::unique_ptr<TQR4FileStream> file = OpenFile(FileName, FileNameUnicode, platform::fmCreate);
    SaveTableToStream(*file, CompressionAlgorithm, CompressionMode, BlockSize);
}

void TQR4Table::LoadTableFromFile(const std::string& FileName, const std::u16string& FileNameUnicode) {
    // Other users may read the file during the load but not write to it, so its contents stay put
    // while the cursor reads them.
    std::unique_ptr<TQR4FileStream> file =
        OpenFile(FileName, FileNameUnicode, platform::fmOpenRead | platform::fmShareDenyWrite);
    LoadTableFromStream(*file);
}

bool TQR4Table::ImportTable(platform::TDataSet& SourceTable, std::string& Log) {
    // The result compares the log with this copy, so text the caller had already gathered does not
    // count as a failure. A log holding "a" on entry gives True if it is still "a" at the end, and
    // False once a message follows it.
    const std::string entryLog = Log;
    CheckInactive();
    ClearDefinitions();
    // A dataset of this engine hands over its definitions through AssignDefinitions; any other
    // dataset can offer only the general field definitions.
    if (auto* source = dynamic_cast<TQR4DataSet*>(&SourceTable))
        AssignDefinitions(*source);
    else
        FieldDefs().Assign(SourceTable.FieldDefs());
    // The types are replaced after the definitions are assigned and before CreateTable uses them;
    // a source field of type ftOraClob, for example, is created here as ftMemo. Types not listed
    // pass unchanged.
    for (int i = 0; i < FieldDefs().Count(); ++i) {
        platform::TFieldDef* def = FieldDefs().Items(i);
        switch (def->DataType()) {
            case platform::ftString: def->SetDataType(platform::ftFixedChar); break;
            case platform::ftOraBlob: def->SetDataType(platform::ftBlob); break;
            case platform::ftOraClob: def->SetDataType(platform::ftMemo); break;
            default: break;
        }
    }
    // Only a failed creation is turned into a log entry here. An exception from Open or the nil
    // handle check below goes to the caller.
    try {
        CreateTable();
    } catch (const std::exception& e) {
        Log += std::string("Error importing table. Cannot create table due to error: ") + e.what() + CRLF;
        return false;
    }
    Open();
    if (Handle() == nullptr) RaiseQR4Error(ErrImportCursor, MsgNilPointer);
    // The copy gets a log of its own, so the heading is added only when the copy reported
    // something.
    std::string copyLog;
    CopyDataSetRecords(SourceTable, *this, false, tbopImport, copyLog);
    if (!copyLog.empty()) Log += "Error importing table. Cannot copy data due to error: " + copyLog + CRLF;
    // A temporary table is dropped when its last cursor closes, unless it is being made.
    if (FTemporary) Handle()->FCreateTableStarted = true;
    Close();
    return Log == entryLog;
}

bool TQR4Table::ImportTable(platform::TDataSet& SourceTable) {
    // The messages are dropped with this local log, so the caller learns only whether the import
    // succeeded.
    std::string log;
    return ImportTable(SourceTable, log);
}

bool TQR4Table::ExportTable(platform::TDataSet& DestinationTable, const TCreateTableProc& CreateTablePointer,
                            std::string& Log) {
    const std::string entryLog = Log;
    const bool wasOpen = Active();
    DestinationTable.Close();
    platform::TBookmark bookmark;
    // The position has to be taken while the table is still open, because the Close below gives up
    // the current record.
    if (wasOpen) bookmark = GetBookmark();
    Close();
    Open();
    if (Handle() == nullptr) RaiseQR4Error(ErrExportCursor, MsgNilPointer);
    // The destination is closed by now and receives the definitions before the callback runs, so
    // the callback can create a table from them.
    if (auto* dest = dynamic_cast<TQR4DataSet*>(&DestinationTable))
        dest->AdvFieldDefs().Assign(AdvFieldDefs());
    else
        DestinationTable.FieldDefs().Assign(FieldDefs());
    try {
        // Without a callback nothing is created, and the Open below needs a destination table that
        // already exists.
        if (CreateTablePointer) CreateTablePointer(DestinationTable);
    } catch (const std::exception& e) {
        Log += std::string("Error exporting table. Cannot create table due to error: ") + e.what() + CRLF;
        return false;
    }
    try {
        DestinationTable.Open();
    } catch (const std::exception& e) {
        Log += std::string("Error exporting table. Cannot open destination table due to error: ") + e.what() + CRLF;
        return false;
    }
    std::string copyLog;
    CopyDataSetRecords(*this, DestinationTable, true, tbopExport, copyLog);
    if (!copyLog.empty()) Log += "Error exporting table. Cannot copy data due to error: " + copyLog + CRLF;
    // The table is left as it was found: back on the bookmarked record if it was open on entry,
    // closed if it was not.
    if (wasOpen) {
        GotoBookmark(bookmark);
        FreeBookmark(bookmark);
    } else {
        Close();
    }
    return Log == entryLog;
}

bool TQR4Table::ExportTable(platform::TDataSet& DestinationTable, const TCreateTableProc& CreateTablePointer) {
    std::string log;
    return ExportTable(DestinationTable, CreateTablePointer, log);
}

std::string TQR4Table::ExportTableToSQL(bool ExportStructure, bool AddDropTableCommand, bool ExportIndexes,
                                        bool AddDropIndexCommand, bool ExportData, bool ExportBLOBFields,
                                        bool UseBracketsForNames) {
    const bool wasOpen = Active();
    // A table that is already open gets its field and index definitions refreshed before the
    // script is made; otherwise it is opened just for this call.
    if (wasOpen) {
        InitFieldDefs();
        FieldDefs().Update();
        IndexDefs().Update();
    } else {
        Open();
    }
    std::string script;
    try {
        script = Handle()->ExportTableToSQL(ExportStructure, AddDropTableCommand, ExportIndexes, AddDropIndexCommand,
                                            ExportData, ExportBLOBFields, UseBracketsForNames);
    } catch (...) {
        // Only a table opened by this call is closed again, on the error path as well as on the
        // normal one.
        if (!wasOpen) Close();
        throw;
    }
    if (!wasOpen) Close();
    return script;
}

}  // namespace qr4
