#pragma once
// The stored-function catalog of a database: names, SQL texts, 24-byte headers and
// the compiled functions, kept in memory, with the stored-functions stream. The disk
// catalog of storage derives from it. Compiling, running and parsing calls belong to
// query processing, which installs them as hooks; without hooks compiling answers
// nil, running answers false and call parsing nil.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "qrd/crypto/streams/QRDObjectNameArray.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/crypto/streams/QRDWideStringList.h"
#include "qrd/foundation/QRDCriticalSection.h"
#include "qrd/foundation/QRDSQLParams.h"
#include "qrd/foundation/QRDVariant.h"
#include "qrd/storage/pages/QRDDBHeader.h"

namespace qrd {

class TQRDDatabaseData;
class TQRDBaseSession;
class TQRDExpressions;
class TQRDLexer;
class TToken;

// A compiled stored function, as far as the catalog uses it. Query processing
// derives the runnable function from it. The use count and the released flag form
// one state under the function's own lock: the last run of a function the catalog
// let go of frees it, and a function nobody runs is freed by the catalog at once.
class TQRDStoredFunction {
public:
    explicit TQRDStoredFunction(std::u16string aFunctionName) : FFunctionName(std::move(aFunctionName)) {}
    virtual ~TQRDStoredFunction() = default;
    TQRDStoredFunction(const TQRDStoredFunction&) = delete;
    TQRDStoredFunction& operator=(const TQRDStoredFunction&) = delete;

    // Drops the compiled body; the catalog calls it on idle functions it lets go of.
    virtual void Clear() {}

    const std::u16string& FunctionName() const { return FFunctionName; }
    int32_t UseCount() const;
    void IncUseCount();
    // One run less; a function the catalog let go of frees itself after its last run.
    void DecUseCount();
    bool FreeIfNotUsed() const;
    void SetFreeIfNotUsed(bool Value);
    // The catalog lets go of the function: true when nobody runs it (the caller frees
    // it), else it is marked to free itself after its last run.
    bool ReleaseByCatalog();

protected:
    std::u16string FFunctionName;

private:
    mutable std::mutex FUseLock;
    int32_t FUseCount = 0;
    bool FFreeIfNotUsed = false;
};

// Called between a use-count change's decision and its effect ("release" when the
// catalog decided, "last run" when a run decided); tests pause either side there.
using TQRDStoredFunctionStepHook = std::function<void(const char* Step, TQRDStoredFunction* Function)>;
void SetStoredFunctionStepHook(TQRDStoredFunctionStepHook Hook);

// One run's hold on a compiled function: the use count taken while the catalog's
// read lock was held, given back when the hold goes.
class TQRDStoredFunctionHold {
public:
    TQRDStoredFunctionHold() = default;
    explicit TQRDStoredFunctionHold(TQRDStoredFunction* Function) : FFunction(Function) {}
    ~TQRDStoredFunctionHold() { Reset(); }
    TQRDStoredFunctionHold(TQRDStoredFunctionHold&& Other) noexcept : FFunction(Other.FFunction) {
        Other.FFunction = nullptr;
    }
    TQRDStoredFunctionHold& operator=(TQRDStoredFunctionHold&& Other) noexcept {
        if (this != &Other) {
            Reset();
            FFunction = Other.FFunction;
            Other.FFunction = nullptr;
        }
        return *this;
    }
    TQRDStoredFunctionHold(const TQRDStoredFunctionHold&) = delete;
    TQRDStoredFunctionHold& operator=(const TQRDStoredFunctionHold&) = delete;

    TQRDStoredFunction* Get() const { return FFunction; }
    explicit operator bool() const { return FFunction != nullptr; }
    void Reset() noexcept {
        if (FFunction == nullptr) return;
        TQRDStoredFunction* f = FFunction;
        FFunction = nullptr;
        try {
            f->DecUseCount();
        } catch (...) {
        }
    }

private:
    TQRDStoredFunction* FFunction = nullptr;
};

// The three hooks that query processing installs. Compile answers the function, or
// nil with the text of the error that stopped it.
using TQRDCompileStoredFunctionHook = std::function<std::unique_ptr<TQRDStoredFunction>(
    TQRDBaseSession* Session, const std::u16string& SQLText, std::u16string& ErrorText)>;
// Runs a function the catalog found (its use count is taken for the run).
using TQRDExecuteStoredFunctionHook = std::function<bool(TQRDBaseSession* Session, TQRDStoredFunction* Function,
                                                         TQRDVariant* ResultValue, TQRDSQLParams* Params)>;
class TQRDStoredFunctionManager;
// Parses the call at the lexer's token while the catalog's read lock is held; finds
// the function through the catalog's GetStoredFunctionByName. Params receives the
// argument expressions (nil when there are none), which the caller owns.
using TQRDParseStoredFunctionParamsHook = std::function<TQRDStoredFunction*(
    TQRDStoredFunctionManager& Catalog, TQRDBaseSession* Session, TQRDLexer* Lexer,
    TQRDStoredFunction* ParentFunction, TToken& Token, TQRDExpressions*& Params)>;

// Parses the definition at the lexer's token (the statement's CREATE consumed) with
// the lexer's script capture running: the compiled function, or nil with the error
// text; SQLScript receives the captured text in both cases (the hook raises 12112
// for a function whose captured text is empty).
using TQRDParseStoredFunctionHook = std::function<std::unique_ptr<TQRDStoredFunction>(
    TQRDBaseSession* Session, TQRDLexer* Lexer, TToken& Token, std::u16string& SQLScript,
    std::u16string& ErrorText)>;

// The definition text SQLText with the name after CREATE FUNCTION or PROCEDURE
// replaced by NewName (written so that it lexes back as that name).
using TQRDRenameStoredFunctionTextHook =
    std::function<std::u16string(const std::u16string& SQLText, const std::u16string& NewName)>;

// Process-wide; an empty function removes a hook.
void SetParseStoredFunctionHook(TQRDParseStoredFunctionHook Hook);
void SetRenameStoredFunctionTextHook(TQRDRenameStoredFunctionTextHook Hook);
void SetCompileStoredFunctionHook(TQRDCompileStoredFunctionHook Hook);
void SetExecuteStoredFunctionHook(TQRDExecuteStoredFunctionHook Hook);
void SetParseStoredFunctionParamsHook(TQRDParseStoredFunctionParamsHook Hook);

// The 24-byte header of one function in the stream.
inline constexpr int32_t QRDStoredFunctionHeaderCreationDateOffset = 0;          // Double
inline constexpr int32_t QRDStoredFunctionHeaderLastModificationDateOffset = 8;  // Double
inline constexpr int32_t QRDStoredFunctionHeaderNameCRCOffset = 16;              // UInt32
inline constexpr int32_t QRDStoredFunctionHeaderSQLCRCOffset = 20;               // UInt32

struct TQRDStoredFunctionHeader {
    double CreationDate = 0;
    double LastModificationDate = 0;
    uint32_t NameCRC = 0;
    uint32_t SQLCRC = 0;

    static constexpr int32_t Size = 24;
    static TQRDStoredFunctionHeader Read(const uint8_t* Bytes);
    void Write(uint8_t* Bytes) const;
};

class TQRDStoredFunctionManager : public TQRDLockOwner {
public:
    // An empty catalog of DatabaseData (not owned): header count and state 0.
    explicit TQRDStoredFunctionManager(TQRDDatabaseData* DatabaseData);
    TQRDStoredFunctionManager(const TQRDStoredFunctionManager&) = delete;
    TQRDStoredFunctionManager& operator=(const TQRDStoredFunctionManager&) = delete;
    ~TQRDStoredFunctionManager() override;

    std::string ClassName() const override { return "TQRDStoredFunctionManager"; }

    // The catalog's own read-write lock: Exclusive takes it for writing.
    virtual void Lock(bool Exclusive);
    virtual void Unlock();
    // Change the catalog in memory; the caller holds the write lock.
    virtual void InternalCreateStoredFunction(TQRDStoredFunction* StoredFunction, const std::u16string& SQLScript);
    virtual void InternalDropStoredFunction(const std::u16string& FunctionName);
    virtual void InternalAlterStoredFunction(TQRDBaseSession* Session, const std::u16string& FunctionName,
                                             const std::u16string& NewSQLScript);
    virtual void InternalAlterStoredFunctionRename(TQRDBaseSession* Session, const std::u16string& FunctionName,
                                                   const std::u16string& NewFunctionName);
    virtual bool ExecuteStoredFunction(TQRDBaseSession* Session, const std::u16string& FunctionName,
                                       TQRDVariant* ResultValue, TQRDSQLParams* Params);
    // The SQL text of the function, empty when there is none.
    virtual std::u16string FindStoredFunction(const std::u16string& FunctionName);
    // The compiled function (compiled now when needed); nil for an unknown name.
    virtual TQRDStoredFunction* GetStoredFunctionByName(const std::u16string& FunctionName,
                                                        TQRDBaseSession* Session);
    // The function the token names, with its call's argument expressions in Params
    // (owned by the caller, nil when there are none); nil, Params nil and the lexer
    // untouched when no function has that name.
    virtual TQRDStoredFunction* ParseStoredFunctionParams(TQRDBaseSession* Session, TQRDLexer* Lexer,
                                                          TQRDStoredFunction* ParentFunction, TToken& Token,
                                                          TQRDExpressions*& Params);
    // Finds the function (compiling it when needed) and takes its use count while the
    // catalog's read lock is held; an empty hold for an unknown name.
    virtual TQRDStoredFunctionHold AcquireStoredFunction(const std::u16string& FunctionName,
                                                         TQRDBaseSession* Session);
    // FunctionSQLScripts may be nil.
    virtual void GetStoredFunctions(std::vector<std::u16string>* FunctionNames,
                                    std::vector<std::u16string>* FunctionSQLScripts, bool SortNamesByAlphabet);
    virtual void GetStoredFunctions(TQRDWideStringList* FunctionNames, TQRDWideStringList* FunctionSQLScripts,
                                    bool SortNamesByAlphabet);
    virtual void ExportStoredFunctionsToSQL(std::u16string& SQL);

    // The catalog's public changes (under its write lock around the Internal
    // operation), its parser, and its stream forms.
    virtual void CreateStoredFunction(TQRDBaseSession* Session, const std::u16string& SQLScript);
    // The catalog owns StoredFunction once this succeeds.
    virtual void CreateStoredFunction(TQRDStoredFunction* StoredFunction, const std::u16string& SQLScript);
    virtual void ParseStoredFunction(TQRDBaseSession* Session, TQRDLexer* Lexer, TToken& Token,
                                     TQRDStoredFunction*& StoredFunction, std::u16string& SQLScript);
    virtual void DropStoredFunction(TQRDBaseSession* Session, const std::u16string& FunctionName);
    virtual void AlterStoredFunction(TQRDBaseSession* Session, const std::u16string& FunctionName,
                                     const std::u16string& NewSQLScript);
    virtual void AlterStoredFunctionRename(TQRDBaseSession* Session, const std::u16string& FunctionName,
                                           const std::u16string& NewFunctionName);
    // Reads the stored-functions stream, without its header when SkipSFMHeader.
    virtual void Load(platform::TStream& Stream, bool SkipSFMHeader);
    // Writes the stream from position 0, without its header when bSkipSFMHeader (the
    // stream is then 8 bytes longer than what is written; they are zeros).
    virtual void Save(TQRDMemoryStream& Stream, bool bSkipSFMHeader);
    // Writes the whole stream, header included, at the stream's position.
    virtual void Save(platform::TStream& Stream);

    // The first function whose name CRC and upper-cased name match; -1 when none.
    int32_t IndexOfFunction(const std::u16string& FunctionName) const;
    // Compiles SQLText through the hook; nil with the error text when it fails.
    std::unique_ptr<TQRDStoredFunction> CompileStoredFunction(TQRDBaseSession* Session, const std::u16string& SQLText,
                                                              std::u16string& ErrorText);
    // Lets go of every function and empties the lists; the header stays.
    void ClearFunctions();

    // True while this thread holds the catalog's lock (read or write, through the
    // catalog's own operations).
    bool HeldByThisThread() const;

    TQRDDatabaseData* DatabaseData() const { return FDatabaseData; }
    const TQRDSFMHeader& Header() const { return FHeader; }
    int32_t FunctionCount() const { return FFunctionNames.Count(); }
    const std::vector<TQRDStoredFunctionHeader>& FunctionHeaders() const { return FFunctionHeaders; }

protected:
    // Raises FirstCode + 0..3 when the names, texts, list or headers do not hold Count entries.
    void CheckConsistency(int32_t FirstCode) const;
    // The compiled function of a name, compiling its stored text (12086) when needed.
    TQRDStoredFunction* InternalGetStoredFunction(const std::u16string& FunctionName, TQRDBaseSession* Session);
    void InternalGetStoredFunctions(TQRDWideStringList* FunctionNames, TQRDWideStringList* FunctionSQLScripts,
                                    bool SortNamesByAlphabet);
    void InternalExportToSQL(std::u16string& SQL);
    // Frees an idle function, marks a running one to free itself; F becomes nil.
    static void ReleaseFunction(TQRDStoredFunction*& F) noexcept;
    static void AdvanceState(uint32_t& State) { State = State == 0xFFFFFFFFu ? 0 : State + 1; }
    // The catalog's read lock for a scope, counted as held by this thread.
    class TReadLock {
    public:
        explicit TReadLock(TQRDStoredFunctionManager& Catalog);
        ~TReadLock();
        TReadLock(const TReadLock&) = delete;
        TReadLock& operator=(const TReadLock&) = delete;

    private:
        TQRDStoredFunctionManager& FCatalog;
    };
    void CountHeld(int32_t Delta) const;

    TQRDDatabaseData* FDatabaseData;
    TQRDReadWriteThreadSyncByCriticalSections FThreadSync;
    TQRDObjectNameArray FFunctionNames;
    TQRDObjectNameArray FFunctionSQL;
    std::vector<TQRDStoredFunction*> FFunctions;
    TQRDSFMHeader FHeader;
    std::vector<TQRDStoredFunctionHeader> FFunctionHeaders;
    // Orders the store of a function compiled on first use under the read lock.
    std::mutex FCompileStore;

private:
    // A compiled function that Load may take over when its definition did not change.
    struct TKeptFunction {
        TQRDStoredFunction* Function;
        uint32_t NameCRC;
        uint32_t SQLCRC;
        std::u16string Name;
    };
    void SaveBody(platform::TStream& Stream, int32_t HeadersCode, int32_t NamesCode, int32_t SQLCode);
    // Load's steps from the header on; the caller releases what is left in Kept.
    void LoadBody(platform::TStream& Stream, bool SkipSFMHeader, std::vector<TKeptFunction>& Kept);
};

}  // namespace qrd
