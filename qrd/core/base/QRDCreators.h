#pragma once
// The process-wide record of creators. Code of this layer that must make an
// object whose class lives in a higher layer calls a creator here; the library
// that owns the class registers it once at start-up (tests register fakes and
// remove them afterwards). Calling a creator that is not set raises
// platform::EAbstractError naming the class to be made.
//
// The classes named here are reached through pointers only. A creator returns a
// new object that the caller owns and takes into a std::unique_ptr at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "qrd/foundation/QRDExpressionBase.h"

namespace platform {
class TDataSet;
}

namespace qrd {

class TQRDDatabaseData;
class TQRDIndex;
class TQRDBaseIndexManager;
class TQRDSQLProcessor;
class TQRDStoredFunctionManager;
class TQRDBaseSession;
class TQRDCursor;
class TQRDTableData;
class TQRDDatabase;
class TQRDConnectionParamsEditor;

enum class TQRDDatabaseDataKind : uint8_t { Disk, Memory, Temporary };

// The disk, memory and temporary database data; registered by the storage tables,
// called by the local session.
using TQRDDatabaseDataCreator = std::function<TQRDDatabaseData*(TQRDDatabaseDataKind Kind)>;
// The index object of an index manager; registered by the storage tables, called
// by the index manager.
using TQRDIndexCreator = std::function<TQRDIndex*(TQRDBaseIndexManager* IndexManager)>;
// The local SQL processor for a query component (nil for the session's own) and its
// case setting; registered by query processing, called by the local session.
using TQRDLocalSQLProcessorCreator = std::function<TQRDSQLProcessor*(platform::TDataSet* Query, bool CaseIns)>;
// The plain stored-function catalog of a database data; registered by query
// processing (storage may register a stand-in), called by the memory database.
using TQRDStoredFunctionCatalogCreator = std::function<TQRDStoredFunctionManager*(TQRDDatabaseData* DatabaseData)>;
// An expression of a session, for a cursor; registered by expressions, called by
// the Locate cache.
using TQRDCursorExpressionCreator = std::function<TQRDExpressionBase*(TQRDBaseSession* Session)>;
// A private local cursor of Session on TableName, in memory or not, attached to
// TableData (not owned) when one is given; registered by the local engine, called
// by the index build, the memory database's save and load and the foreign keys.
using TQRDPrivateLocalCursorCreator = std::function<TQRDCursor*(TQRDBaseSession* Session,
                                                                const std::u16string& TableName, bool InMemory,
                                                                TQRDTableData* TableData)>;
// The client session of a database component; registered by the client, called by the
// database component with itself as Owner, so that the creator can bind the session's
// events and cache sizes to it.
using TQRDClientSessionCreator = std::function<TQRDBaseSession*(TQRDDatabase* Owner)>;
// The client SQL processor of a query on a client session; registered by the client,
// called by the query component.
using TQRDClientSQLProcessorCreator =
    std::function<TQRDSQLProcessor*(platform::TDataSet* Query, TQRDBaseSession* Session, bool CaseIns)>;
// The client connection editor; registered by the client, called by the database
// component for its ConnectionParams.
using TQRDConnectionEditorCreator = std::function<TQRDConnectionParamsEditor*()>;

// The record. Setting an empty function removes a creator.
class TQRDCreators {
public:
    static void SetDatabaseData(TQRDDatabaseDataCreator Creator);
    static void SetIndex(TQRDIndexCreator Creator);
    static void SetLocalSQLProcessor(TQRDLocalSQLProcessorCreator Creator);
    static void SetStoredFunctionCatalog(TQRDStoredFunctionCatalogCreator Creator);
    static void SetCursorExpression(TQRDCursorExpressionCreator Creator);
    static void SetPrivateLocalCursor(TQRDPrivateLocalCursorCreator Creator);
    static void SetClientSession(TQRDClientSessionCreator Creator);
    static void SetClientSQLProcessor(TQRDClientSQLProcessorCreator Creator);
    static void SetConnectionEditor(TQRDConnectionEditorCreator Creator);
    // Removes every creator.
    static void Clear();

    // The creators now set (empty when none), for code that replaces one and restores it.
    static TQRDClientSessionCreator ClientSessionCreator();
    static TQRDClientSQLProcessorCreator ClientSQLProcessorCreator();
    static TQRDConnectionEditorCreator ConnectionEditorCreator();

    // Each raises platform::EAbstractError "Abstract method called: <Class>.Create"
    // while its creator is not set.
    static TQRDDatabaseData* CreateDatabaseData(TQRDDatabaseDataKind Kind);
    static TQRDIndex* CreateIndex(TQRDBaseIndexManager* IndexManager);
    static TQRDSQLProcessor* CreateLocalSQLProcessor(platform::TDataSet* Query, bool CaseIns);
    static TQRDStoredFunctionManager* CreateStoredFunctionCatalog(TQRDDatabaseData* DatabaseData);
    static std::unique_ptr<TQRDExpressionBase> CreateCursorExpression(TQRDBaseSession* Session);
    static TQRDCursor* CreatePrivateLocalCursor(TQRDBaseSession* Session, const std::u16string& TableName,
                                                bool InMemory, TQRDTableData* TableData);
    static TQRDBaseSession* CreateClientSession(TQRDDatabase* Owner);
    static TQRDSQLProcessor* CreateClientSQLProcessor(platform::TDataSet* Query, TQRDBaseSession* Session,
                                                      bool CaseIns);
    static TQRDConnectionParamsEditor* CreateConnectionEditor();
};

// The class names a creator's absence names.
const char* DatabaseDataClassName(TQRDDatabaseDataKind Kind);

}  // namespace qrd
