#pragma once
// The stored-function catalog of a database, as the core sees it: an abstract
// class whose operations the database data forwards to, and which the catalogs
// of storage and query processing derive from.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/crypto/streams/QRDWideStringList.h"
#include "qrd/foundation/QRDSQLParams.h"
#include "qrd/foundation/QRDVariant.h"
#include "qrd/storage/pages/QRDDBHeader.h"

namespace qrd {

class TQRDDatabaseData;
class TQRDBaseSession;
class TQRDStoredFunction;
class TQRDLexer;
class TToken;

class TQRDStoredFunctionManager {
public:
    // An empty catalog of DatabaseData (not owned): header count and state 0.
    explicit TQRDStoredFunctionManager(TQRDDatabaseData* DatabaseData) : FDatabaseData(DatabaseData) {}
    TQRDStoredFunctionManager(const TQRDStoredFunctionManager&) = delete;
    TQRDStoredFunctionManager& operator=(const TQRDStoredFunctionManager&) = delete;
    virtual ~TQRDStoredFunctionManager() = default;

    // The catalog's own read-write lock: Exclusive takes it for writing.
    virtual void Lock(bool Exclusive) = 0;
    virtual void Unlock() = 0;
    // Change the catalog in memory; the caller holds the write lock.
    virtual void InternalCreateStoredFunction(TQRDStoredFunction* StoredFunction, const std::u16string& SQLScript) = 0;
    virtual void InternalDropStoredFunction(const std::u16string& FunctionName) = 0;
    virtual void InternalAlterStoredFunction(TQRDBaseSession* Session, const std::u16string& FunctionName,
                                             const std::u16string& NewSQLScript) = 0;
    virtual void InternalAlterStoredFunctionRename(TQRDBaseSession* Session, const std::u16string& FunctionName,
                                                   const std::u16string& NewFunctionName) = 0;
    virtual bool ExecuteStoredFunction(TQRDBaseSession* Session, const std::u16string& FunctionName,
                                       TQRDVariant* ResultValue, TQRDSQLParams* Params) = 0;
    // The SQL text of the function, empty when there is none.
    virtual std::u16string FindStoredFunction(const std::u16string& FunctionName) = 0;
    virtual TQRDStoredFunction* GetStoredFunctionByName(const std::u16string& FunctionName,
                                                        TQRDBaseSession* Session) = 0;
    virtual TQRDStoredFunction* ParseStoredFunctionParams(TQRDBaseSession* Session, TQRDLexer* Lexer,
                                                          TQRDStoredFunction* ParentFunction, TToken& Token,
                                                          TQRDSQLParams*& Params) = 0;
    // FunctionSQLScripts may be nil.
    virtual void GetStoredFunctions(std::vector<std::u16string>* FunctionNames,
                                    std::vector<std::u16string>* FunctionSQLScripts, bool SortNamesByAlphabet) = 0;
    virtual void GetStoredFunctions(TQRDWideStringList* FunctionNames, TQRDWideStringList* FunctionSQLScripts,
                                    bool SortNamesByAlphabet) = 0;
    virtual void ExportStoredFunctionsToSQL(std::u16string& SQL) = 0;

    // The catalog's public changes (under its write lock around the Internal
    // operation), its parser, and its stream forms.
    virtual void CreateStoredFunction(TQRDBaseSession* Session, const std::u16string& SQLScript) = 0;
    // The catalog owns StoredFunction once this succeeds.
    virtual void CreateStoredFunction(TQRDStoredFunction* StoredFunction, const std::u16string& SQLScript) = 0;
    virtual void ParseStoredFunction(TQRDBaseSession* Session, TQRDLexer* Lexer, TToken& Token,
                                     TQRDStoredFunction*& StoredFunction, std::u16string& SQLScript) = 0;
    virtual void DropStoredFunction(TQRDBaseSession* Session, const std::u16string& FunctionName) = 0;
    virtual void AlterStoredFunction(TQRDBaseSession* Session, const std::u16string& FunctionName,
                                     const std::u16string& NewSQLScript) = 0;
    virtual void AlterStoredFunctionRename(TQRDBaseSession* Session, const std::u16string& FunctionName,
                                           const std::u16string& NewFunctionName) = 0;
    // Reads the stored-functions stream, without its header when SkipSFMHeader.
    virtual void Load(platform::TStream& Stream, bool SkipSFMHeader) = 0;
    // Writes the stream from position 0, without its header when bSkipSFMHeader.
    virtual void Save(TQRDMemoryStream& Stream, bool bSkipSFMHeader) = 0;
    // Writes the whole stream, header included, at the stream's position.
    virtual void Save(platform::TStream& Stream) = 0;

    TQRDDatabaseData* DatabaseData() const { return FDatabaseData; }
    const TQRDSFMHeader& Header() const { return FHeader; }

protected:
    TQRDDatabaseData* FDatabaseData;
    TQRDSFMHeader FHeader;
};

}  // namespace qrd
