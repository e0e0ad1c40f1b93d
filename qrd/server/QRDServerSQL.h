#pragma once
// The server's SQL: the statements a session prepared, each over a local SQL processor of
// the session's database, and the results they answer: a live result becomes a server
// cursor of the session, any other travels whole as a memory-table stream.

#include <cstdint>
#include <map>
#include <memory>

#include "qrd/client/QRDRemoteCommands.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDSQLProcessor.h"
#include "qrd/crypto/streams/QRDStreams.h"

namespace qrd {

class TQRDDatabase;
class TQRDLocalSession;
class TQRDSession;

inline constexpr int32_t ErrTooManyStatements = 60058;
inline constexpr int32_t ErrStatementNotPrepared = 60059;
inline constexpr char16_t TextTooManyStatements[] = u"Error - too many prepared statements (%d)";
inline constexpr char16_t TextStatementNotPrepared[] = u"Error - prepared statement %d does not exist";

// How many statements one session may hold prepared.
inline constexpr int32_t QRDMaxPreparedStatements = 256;

// The components through which the SQL of a server session reaches that session's local
// session: a session component of its own, under a name no other server session has, and
// in it a database component of the served name that has taken the local session over.
// Statements name their database and session, and the query layer finds both there, so
// that they run in the local session's transaction and see its cursors' tables.
class TQRDServerSQLScope {
public:
    // Session must be connected; it is given the session component's name.
    explicit TQRDServerSQLScope(TQRDLocalSession& Session);
    // Lets the local session go (closing what the components still have open); never raises.
    ~TQRDServerSQLScope();
    TQRDServerSQLScope(const TQRDServerSQLScope&) = delete;
    TQRDServerSQLScope& operator=(const TQRDServerSQLScope&) = delete;

private:
    TQRDLocalSession& FLocal;
    std::unique_ptr<TQRDSession> FSession;
    std::unique_ptr<TQRDDatabase> FDatabase;
};

// One prepared statement: its processor, which keeps the text and the parameters of the
// last execution, and the server cursor that its live results take (0: none yet).
struct TQRDServerStatement {
    std::unique_ptr<TQRDSQLProcessor> Processor;
    int32_t LiveCursorID = 0;
};

// The prepared statements of one session, numbered from 1; a number is never given twice.
class TQRDServerStatements {
public:
    // 60058 when the session holds the most it may.
    void CheckRoom() const;
    // The number the next statement added gets.
    int32_t NextHandle() const { return FNextHandle; }
    // Keeps Statement under NextHandle and returns that number.
    int32_t Add(std::unique_ptr<TQRDServerStatement> Statement);
    // 60059 when Handle is not prepared.
    TQRDServerStatement& Find(int32_t Handle);
    // Frees the statement; nothing for a handle that is not prepared.
    void Remove(int32_t Handle) noexcept;
    // Frees every statement; never raises.
    void Clear() noexcept;
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }

private:
    std::map<int32_t, std::unique_ptr<TQRDServerStatement>> FItems;
    int32_t FNextHandle = 1;
};

// A local SQL processor for Session's database: its database parameters as the session's
// own statements get them, the text stored and nothing run yet.
std::unique_ptr<TQRDSQLProcessor> CreateServerSQLProcessor(TQRDBaseSession& Session, const std::u16string& SQLText,
                                                           bool CaseInsensitive);

// Takes the result cursor of Processor's last execution over from it; nil (the processor
// keeps it) when the processor cannot give it up.
std::unique_ptr<TQRDCursor> TakeResultCursor(TQRDSQLProcessor& Processor, TQRDCursor* Result);

// Writes the result table of a result that is not live: the memory-table stream of a table
// holding exactly its rows (uncompressed), the projection byte and, when that byte is 1, the
// visible definitions and one field number per visible field. A result that is not a
// temporary table of its own (a stored table seen through its filter and projection) is
// copied first, its visible rows and fields only, into a temporary table.
void WriteResultTable(TQRDMemoryStream& Stream, TQRDCursor& Result, bool CaseInsensitive);

}  // namespace qrd
