#pragma once
// The stored-function catalog of a disk database: the catalog base kept in an
// internal file of the database (the stream without its header) and the 8-byte
// header in the file's header area. Every change reloads the stored catalog first and
// saves it after, under lock byte +2 of the database file; reads reload when the
// catalog is marked not loaded or, for finding, listing, exporting, call parsing and
// running, whenever the stored catalog changed.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qrd/core/base/QRDStoredFunctionManager.h"
#include "qrd/storage/pages/QRDDiskPageManager.h"
#include "qrd/storage/pages/QRDInternalFile.h"

namespace qrd {

class TQRDDiskStoredFunctionManager : public TQRDStoredFunctionManager {
public:
    // With bCreate a new empty file whose first page StartPageNo receives, and the
    // header written; otherwise the file at StartPageNo, read at the first use.
    TQRDDiskStoredFunctionManager(TQRDDatabaseData* DatabaseData, bool bCreate, int32_t& StartPageNo);
    ~TQRDDiskStoredFunctionManager() override;

    std::string ClassName() const override { return "TQRDDiskStoredFunctionManager"; }

    void InternalCreateStoredFunction(TQRDStoredFunction* StoredFunction, const std::u16string& SQLScript) override;
    void InternalDropStoredFunction(const std::u16string& FunctionName) override;
    void InternalAlterStoredFunction(TQRDBaseSession* Session, const std::u16string& FunctionName,
                                     const std::u16string& NewSQLScript) override;
    void InternalAlterStoredFunctionRename(TQRDBaseSession* Session, const std::u16string& FunctionName,
                                           const std::u16string& NewFunctionName) override;
    bool ExecuteStoredFunction(TQRDBaseSession* Session, const std::u16string& FunctionName,
                               TQRDVariant* ResultValue, TQRDSQLParams* Params) override;
    std::u16string FindStoredFunction(const std::u16string& FunctionName) override;
    TQRDStoredFunctionHold AcquireStoredFunction(const std::u16string& FunctionName,
                                                 TQRDBaseSession* Session) override;
    TQRDStoredFunction* GetStoredFunctionByName(const std::u16string& FunctionName,
                                                TQRDBaseSession* Session) override;
    TQRDStoredFunction* ParseStoredFunctionParams(TQRDBaseSession* Session, TQRDLexer* Lexer,
                                                  TQRDStoredFunction* ParentFunction, TToken& Token,
                                                  TQRDExpressions*& Params) override;
    void GetStoredFunctions(std::vector<std::u16string>* FunctionNames,
                            std::vector<std::u16string>* FunctionSQLScripts, bool SortNamesByAlphabet) override;
    void GetStoredFunctions(TQRDWideStringList* FunctionNames, TQRDWideStringList* FunctionSQLScripts,
                            bool SortNamesByAlphabet) override;
    void ExportStoredFunctionsToSQL(std::u16string& SQL) override;

    // Reads the stored catalog when it changed (by its header's counter) or the
    // catalog is marked not loaded; LockFile takes lock byte +2 around it (12300),
    // LockCatalog the catalog's write lock.
    void ReloadCatalog(bool LockFile, bool LockCatalog);
    // Writes the header and the catalog's stream.
    void SaveCatalog();
    // Lets go of the page manager of a database file that was closed: the catalog
    // then lives in memory only until the next open replaces it.
    void DetachPageManager() noexcept;

    bool NotLoaded() const { return FNotLoaded; }
    void SetNotLoaded(bool Value) { FNotLoaded = Value; }
    TQRDInternalDBFile* Handle() const { return FHandle.get(); }
    TQRDDiskPageManager* PageManager() const { return LPageManager; }

private:
    // Runs Change under lock byte +2 between a reload and a save; LockCode when the
    // byte cannot be taken. A failure marks the catalog not loaded when AnyFailure is
    // set or it came from the reload or the save.
    template <class F>
    void ChangeStored(int32_t LockCode, bool AnyFailure, F&& Change);
    [[noreturn]] void RaiseCannotLock(int32_t Code) const;
    // Reloads when the stored catalog changed, unless this thread holds its lock.
    void RefreshUnlessHeld();

    std::unique_ptr<TQRDInternalDBFile> FHandle;
    TQRDDiskPageManager* LPageManager = nullptr;
    bool FNotLoaded = true;
    uint32_t FState = 0;
};

}  // namespace qrd
