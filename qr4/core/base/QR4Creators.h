#pragma once
// The process-wide record of creators. Code of this layer that must make an object
// whose class lives in a higher layer calls a creator here; the library that owns the
// class registers it once at start-up (tests register doubles and remove them
// afterwards). Calling a creator that is not set raises platform::EAbstractError
// naming the class to be made.
//
// A creator returns a new object that the caller owns and takes into a
// std::unique_ptr at once.

#include <functional>
#include <memory>
#include <string>

#include "qr4/foundation/QR4ScanConditionSource.h"

namespace qr4 {

class TQR4BaseIndexManager;
class TQR4BaseSession;
class TQR4Cursor;
class TQR4Index;
class TQR4TableData;

// The index object of an index manager; registered by the storage tables, called by
// the index manager's OpenIndex and CreateIndex.
using TQR4IndexCreator = std::function<TQR4Index*(TQR4BaseIndexManager* IndexManager)>;
// A private local cursor of Session on TableName, in memory or not. With TableData it
// is attached to that table data (not owned); without, its caller opens it.
// Registered by the local engine, called by the foreign keys, the index build and the
// memory-database streams.
using TQR4PrivateLocalCursorCreator = std::function<TQR4Cursor*(TQR4BaseSession* Session,
                                                                const std::string& TableName, bool InMemory,
                                                                TQR4TableData* TableData)>;
// An empty expression; registered by the expressions, called by the foreign keys and
// the local cursor's filters and Locate.
using TQR4ExpressionCreator = std::function<TQR4ScanConditionSource*()>;

// The record. Setting an empty function removes a creator.
class TQR4Creators {
public:
    static void SetIndex(TQR4IndexCreator Creator);
    static void SetPrivateLocalCursor(TQR4PrivateLocalCursorCreator Creator);
    static void SetExpression(TQR4ExpressionCreator Creator);
    // Removes every creator.
    static void Clear();

    // Each raises platform::EAbstractError "Abstract method called: <Class>.Create"
    // while its creator is not set.
    // A new index object; the caller takes it into a std::unique_ptr at once.
    static TQR4Index* CreateIndex(TQR4BaseIndexManager* IndexManager);
    static std::unique_ptr<TQR4Cursor> CreatePrivateLocalCursor(TQR4BaseSession* Session,
                                                                const std::string& TableName, bool InMemory,
                                                                TQR4TableData* TableData);
    static std::unique_ptr<TQR4ScanConditionSource> CreateExpression();
};

}  // namespace qr4
