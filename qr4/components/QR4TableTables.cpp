// The table component's forms for several tables at once: they hand the work to the
// database component the table is bound to, which writes or reads the Int32 count and
// each table's stream form.

#include <memory>

#include "qr4/components/QR4Database.h"
#include "qr4/components/QR4Table.h"
#include "qr4/crypto/streams/QR4Streams.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

// Saves and loads several tables in one go through the database component. Each file method opens
// its file and passes it to the stream method of the same kind. The stream methods require an
// inactive table, obtain the database with OpenDatabase and let WithTableDatabase run the
// transfer, which pairs that call with CloseDatabase whether the transfer succeeds or throws.
constexpr int32_t MsgNilPointer = 64424;  // "Nil pointer occured"
// Each kind of transfer has its own code, so the nil database error tells which one was asked for.
constexpr int32_t ErrSaveTablesNoDatabase = 11608;
constexpr int32_t ErrSaveAllTablesNoDatabase = 11340;
constexpr int32_t ErrLoadAllTablesNoDatabase = 11341;

std::unique_ptr<TQR4FileStream> OpenTablesFile(const std::string& FileName, const std::u16string& FileNameUnicode,
                                               uint16_t Mode) {
    if (!FileName.empty()) return std::make_unique<TQR4FileStream>(FileName, Mode);
    return std::make_unique<TQR4FileStream>(FileNameUnicode, Mode);
}

}  // namespace

// Runs Operation on the bound database (bound for the call), giving it back in every case.
template <class Operation>
static void WithTableDatabase(TQR4Table& Table, TQR4Database* Database, int32_t Code, Operation&& Run) {
    // This check stands outside the try block because without a database there is nothing to give
    // back.
    if (Database == nullptr) RaiseQR4Error(Code, MsgNilPointer);
    try {
        Run(*Database);
    } catch (...) {
        // The database is given back before the error travels on; without this a failed transfer
        // would leave it bound to the table.
        Table.CloseDatabase(Database);
        throw;
    }
    Table.CloseDatabase(Database);
}

void TQR4Table::SaveTablesToStream(const std::vector<std::string>* TableList, platform::TStream& Stream,
                                   TCompressionAlgorithm CompressionAlgorithm, uint8_t CompressionMode,
                                   int32_t BlockSize) {
    // The check comes before OpenDatabase, so a call on an active table raises while no database
    // has yet been obtained that would need giving back.
    CheckInactive();
    WithTableDatabase(*this, OpenDatabase(), ErrSaveTablesNoDatabase, [&](TQR4Database& database) {
        database.SaveTablesToStream(TableList, Stream, CompressionAlgorithm, CompressionMode, BlockSize);
    });
}

void TQR4Table::SaveTablesToFile(const std::vector<std::string>* TableList, const std::string& FileName,
                                 TCompressionAlgorithm CompressionAlgorithm, uint8_t CompressionMode,
                                 int32_t BlockSize, const std::u16string& FileNameUnicode) {
    // The file is owned here and only lent to the stream method, so it is released when this
    // method ends, by return or by exception.
    std::unique_ptr<TQR4FileStream> file = OpenTablesFile(FileName, FileNameUnicode, platform::fmCreate);
    SaveTablesToStream(TableList, *file, CompressionAlgorithm, CompressionMode, BlockSize);
}

void TQR4Table::SaveAllTablesToStream(platform::TStream& Stream, TCompressionAlgorithm CompressionAlgorithm,
                                      uint8_t CompressionMode, int32_t BlockSize) {
    CheckInactive();
    WithTableDatabase(*this, OpenDatabase(), ErrSaveAllTablesNoDatabase, [&](TQR4Database& database) {
        database.SaveAllTablesToStream(Stream, CompressionAlgorithm, CompressionMode, BlockSize);
    });
}

void TQR4Table::SaveAllTablesToFile(const std::string& FileName, TCompressionAlgorithm CompressionAlgorithm,
                                    uint8_t CompressionMode, int32_t BlockSize,
                                    const std::u16string& FileNameUnicode) {
    std::unique_ptr<TQR4FileStream> file = OpenTablesFile(FileName, FileNameUnicode, platform::fmCreate);
    SaveAllTablesToStream(*file, CompressionAlgorithm, CompressionMode, BlockSize);
}

void TQR4Table::LoadAllTablesFromStream(platform::TStream& Stream) {
    CheckInactive();
    // OpenDatabase is evaluated as an argument, before the helper's body starts, so an exception
    // it raises passes straight to the caller without a CloseDatabase.
    WithTableDatabase(*this, OpenDatabase(), ErrLoadAllTablesNoDatabase,
                      [&](TQR4Database& database) { database.LoadAllTablesFromStream(Stream); });
}

void TQR4Table::LoadAllTablesFromFile(const std::string& FileName, const std::u16string& FileNameUnicode) {
    // Writing by others is denied for as long as the file is open, which covers the whole load of
    // all its tables.
    std::unique_ptr<TQR4FileStream> file =
        OpenTablesFile(FileName, FileNameUnicode, platform::fmOpenRead | platform::fmShareDenyWrite);
    LoadAllTablesFromStream(*file);
}

}  // namespace qr4
