/*
 * Keeps a catalog of stored functions as four parallel lists (names, SQL texts, compiled
 * functions, headers) whose lengths must equal FHeader.Count, so that one index addresses the same
 * entry in each. Parsing, compiling and running are reached through process-wide hooks. The public
 * changes take the catalog lock exclusively and the look-ups take it shared, then both pass on to
 * Internal methods that expect it held; Save and Load take no lock themselves. A compiled function
 * may be absent and is then compiled from its text at first use. A use count keeps a running
 * function alive after its entry is gone.
 */
#include "qrd/core/base/QRDStoredFunctionManager.h"

#include <algorithm>
#include <cstring>

#include "platform/text/CaseMap.h"
#include "platform/text/DateTime.h"
#include "qrd/crypto/streams/QRDStreamRoutines.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDRoutines.h"

namespace qrd {
namespace {

constexpr int32_t MsgInvalidFunctionCount = 64853;  // "Error - invalid function count. FHeader.Count = %d, Count = %d"
constexpr int32_t MsgFunctionExists = 64834;        // "Error - stored function '%s' already exists"
constexpr int32_t MsgCannotFindFunction = 64852;    // "Error - cannot find function '%s'"
constexpr int32_t MsgParseError = 64869;            // "Error parsing stored function: \r\n%s\r\nSQLScript: \r\n%s"
constexpr int32_t MsgLoadError = 64868;             // "Error loading stored functions: \r\n%s"
constexpr int32_t MsgStreamTooSmall = 64828;        // "Error - cannot load stored functions from stream (too small size)..."
constexpr int32_t MsgNilPointer = 64980;            // "Nil pointer occured"

// One slot for each hook, with Lock guarding them all. An empty slot means that no hook is
// installed, which the users test before a call.
struct THooks {
    std::mutex Lock;
    TQRDParseStoredFunctionHook ParseDefinition;
    TQRDRenameStoredFunctionTextHook RenameText;
    TQRDStoredFunctionStepHook Step;
    TQRDCompileStoredFunctionHook Compile;
    TQRDExecuteStoredFunctionHook Execute;
    TQRDParseStoredFunctionParamsHook Parse;
};

THooks& Hooks() {
    // Never destroyed: catalogs that live to the end of the process release their
    // functions (and ask for the step hook) while the process's objects are destroyed.
    static THooks& hooks = *new THooks;
    return hooks;
}

// Copies the hook under the lock and returns the copy, so the caller runs it with the lock free. A
// hook can then call a setter or cause another hook to run without a deadlock, and replacing a
// hook does not disturb a call already under way.
template <class T>
T HookCopy(T THooks::*Member) {
    std::lock_guard guard(Hooks().Lock);
    return Hooks().*Member;
}

// Builds the value from its bytes, lowest first, so the stored form does not depend on the host's
// byte order: 01 02 00 00 reads as 1 + 2 * 256 = 513.
uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The inverse of GetU32: 513 is written as 01 02 00 00.
void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Gathers the eight bytes into an integer, lowest first, and moves the bits over with memcpy,
// because reading the integer through a double pointer would break the aliasing rules.
double GetDouble(const uint8_t* p) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(p[i]) << (8 * i);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

// Stores the bit pattern itself, so a date read back with GetDouble is bit for bit the one
// written.
void PutDouble(uint8_t* p, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Runs Step; an engine or platform error is raised again as Code with its message.
template <class F>
void Rewrapped(int32_t Code, F&& Step) {
    try {
        // Only errors derived from platform::Exception are converted, and only their message is
        // carried over; anything else passes through unchanged.
        Step();
    } catch (const platform::Exception& e) {
        RaiseQRDError(Code, MsgLoadError, {e.Message()});
    }
}

// The catalogs whose lock this thread holds, once per hold.
thread_local std::vector<const TQRDStoredFunctionManager*> HeldCatalogs;

// Reports a step in a function's life to the installed hook; without one it does nothing. The
// function is still intact at this moment, as both callers delete it afterwards.
void RunStepHook(const char* Step, TQRDStoredFunction* Function) {
    auto hook = HookCopy(&THooks::Step);
    if (hook) hook(Step, Function);
}

}  // namespace

// Replaces the hook for later calls; a call that has already taken its copy finishes with the old
// one. An empty hook uninstalls it. The other setters work the same way.
void SetParseStoredFunctionHook(TQRDParseStoredFunctionHook Hook) {
    std::lock_guard guard(Hooks().Lock);
    Hooks().ParseDefinition = std::move(Hook);
}

void SetRenameStoredFunctionTextHook(TQRDRenameStoredFunctionTextHook Hook) {
    std::lock_guard guard(Hooks().Lock);
    Hooks().RenameText = std::move(Hook);
}

void SetStoredFunctionStepHook(TQRDStoredFunctionStepHook Hook) {
    std::lock_guard guard(Hooks().Lock);
    Hooks().Step = std::move(Hook);
}

void SetCompileStoredFunctionHook(TQRDCompileStoredFunctionHook Hook) {
    std::lock_guard guard(Hooks().Lock);
    Hooks().Compile = std::move(Hook);
}

void SetExecuteStoredFunctionHook(TQRDExecuteStoredFunctionHook Hook) {
    std::lock_guard guard(Hooks().Lock);
    Hooks().Execute = std::move(Hook);
}

void SetParseStoredFunctionParamsHook(TQRDParseStoredFunctionParamsHook Hook) {
    std::lock_guard guard(Hooks().Lock);
    Hooks().Parse = std::move(Hook);
}

// ---- TQRDStoredFunction ---------------------------------------------------------

int32_t TQRDStoredFunction::UseCount() const {
    std::lock_guard guard(FUseLock);
    return FUseCount;
}

// Must be called while the function cannot be released, as AcquireStoredFunction does under the
// catalog's read lock; otherwise the function could be deleted before it is counted.
void TQRDStoredFunction::IncUseCount() {
    std::lock_guard guard(FUseLock);
    ++FUseCount;
}

bool TQRDStoredFunction::FreeIfNotUsed() const {
    std::lock_guard guard(FUseLock);
    return FFreeIfNotUsed;
}

void TQRDStoredFunction::SetFreeIfNotUsed(bool Value) {
    std::lock_guard guard(FUseLock);
    FFreeIfNotUsed = Value;
}

// Ends one use. When it was the last one and the catalog has already given the function up, the
// function deletes itself, so the caller must not touch it afterwards. Without that flag a count
// of 0 leaves it with the catalog for the next call.
void TQRDStoredFunction::DecUseCount() {
    bool last = false;
    {
        std::lock_guard guard(FUseLock);
        // The count stops at 0, so a surplus call cannot make it negative and hide a later use.
        FUseCount = FUseCount < 1 ? 0 : FUseCount - 1;
        last = FFreeIfNotUsed && FUseCount < 1;
        // Decided under the lock: a release that comes after this finds the count at 0
        // and the flag set, and leaves the function to this run.
        if (last) FFreeIfNotUsed = false;
    }
    if (!last) return;
    // Runs after the block above has released FUseLock, since the mutex is a member and must not
    // be held when the object is destroyed.
    RunStepHook("last run", this);
    delete this;
}

// Decides who deletes the function. True means that no run uses it and the caller deletes it;
// false means that the last DecUseCount will. Test and flag share one lock with DecUseCount, so
// exactly one side takes the task: with a count of 2 this returns false, and the second
// DecUseCount deletes.
bool TQRDStoredFunction::ReleaseByCatalog() {
    std::lock_guard guard(FUseLock);
    if (FUseCount <= 0) return true;
    FFreeIfNotUsed = true;
    return false;
}

// ---- TQRDStoredFunctionHeader ---------------------------------------------------

TQRDStoredFunctionHeader TQRDStoredFunctionHeader::Read(const uint8_t* Bytes) {
    TQRDStoredFunctionHeader h;
    h.CreationDate = GetDouble(Bytes + QRDStoredFunctionHeaderCreationDateOffset);
    h.LastModificationDate = GetDouble(Bytes + QRDStoredFunctionHeaderLastModificationDateOffset);
    h.NameCRC = GetU32(Bytes + QRDStoredFunctionHeaderNameCRCOffset);
    h.SQLCRC = GetU32(Bytes + QRDStoredFunctionHeaderSQLCRCOffset);
    return h;
}

// Writes field by field at the offsets that Read uses, so neither struct padding nor the host's
// byte order reaches the stream.
void TQRDStoredFunctionHeader::Write(uint8_t* Bytes) const {
    PutDouble(Bytes + QRDStoredFunctionHeaderCreationDateOffset, CreationDate);
    PutDouble(Bytes + QRDStoredFunctionHeaderLastModificationDateOffset, LastModificationDate);
    PutU32(Bytes + QRDStoredFunctionHeaderNameCRCOffset, NameCRC);
    PutU32(Bytes + QRDStoredFunctionHeaderSQLCRCOffset, SQLCRC);
}

// ---- Construction and locks -----------------------------------------------------

TQRDStoredFunctionManager::TQRDStoredFunctionManager(TQRDDatabaseData* DatabaseData)
    : FDatabaseData(DatabaseData), FThreadSync(false, this, "") {}

// A function still in a run is not deleted here but by its last DecUseCount, so it can outlive the
// catalog.
TQRDStoredFunctionManager::~TQRDStoredFunctionManager() {
    ClearFunctions();
    FHeader = TQRDSFMHeader{};
}

// Each call needs a matching Unlock on the same thread, because the record of holds is kept per
// thread.
void TQRDStoredFunctionManager::Lock(bool Exclusive) {
    FThreadSync.Lock(Exclusive);
    CountHeld(1);
}

void TQRDStoredFunctionManager::Unlock() {
    CountHeld(-1);
    FThreadSync.Unlock();
}

// Adds or removes one hold of this catalog in the calling thread's list. The list is thread-local
// and needs no lock of its own. A thread that holds the catalog twice has two entries, and
// HeldByThisThread stays true until both are removed.
void TQRDStoredFunctionManager::CountHeld(int32_t Delta) const {
    if (Delta > 0) {
        HeldCatalogs.push_back(this);
        return;
    }
    // Searches from the newest hold backwards: with holds A, B, A, releasing A removes the last
    // entry and leaves A, B.
    for (auto it = HeldCatalogs.rbegin(); it != HeldCatalogs.rend(); ++it)
        if (*it == this) {
            // A reverse iterator's base() points one element past it, so the step forward first
            // yields the element that was found.
            HeldCatalogs.erase(std::next(it).base());
            return;
        }
}

// Tells only about the calling thread, and does not distinguish a shared hold from an exclusive
// one.
bool TQRDStoredFunctionManager::HeldByThisThread() const {
    return std::find(HeldCatalogs.begin(), HeldCatalogs.end(), this) != HeldCatalogs.end();
}

// Holds the catalog shared for the scope's lifetime, so an early return or an exception also
// releases it. The catalog must outlive the guard.
TQRDStoredFunctionManager::TReadLock::TReadLock(TQRDStoredFunctionManager& Catalog) : FCatalog(Catalog) {
    FCatalog.FThreadSync.Lock(false);
    FCatalog.CountHeld(1);
}

TQRDStoredFunctionManager::TReadLock::~TReadLock() {
    FCatalog.CountHeld(-1);
    FCatalog.FThreadSync.Unlock();
}

// ---- Look-ups and checks --------------------------------------------------------

void TQRDStoredFunctionManager::CheckConsistency(int32_t FirstCode) const {
    // The order of the four counts fixes the error code, FirstCode + k. With FirstCode 12077,
    // FHeader.Count 3 and only two SQL texts, k is 1 and 12078 is raised with the values 3 and 2.
    // Each caller therefore uses up four consecutive codes.
    const int32_t counts[4] = {FFunctionNames.Count(), FFunctionSQL.Count(), static_cast<int32_t>(FFunctions.size()),
                               static_cast<int32_t>(FFunctionHeaders.size())};
    for (int32_t k = 0; k < 4; ++k)
        if (counts[k] != FHeader.Count)
            RaiseQRDError(FirstCode + k, MsgInvalidFunctionCount, {FHeader.Count, counts[k]});
}

// Returns the entry's index, or -1 when there is none. Names match without regard to case. The
// caller must hold the catalog lock, and the index is good only until the lists next change.
int32_t TQRDStoredFunctionManager::IndexOfFunction(const std::u16string& FunctionName) const {
    const uint32_t crc = GetNameCRC(FunctionName, true);
    // Not every caller has run CheckConsistency before, so the smaller count keeps the loop inside
    // the header list.
    const int32_t count = std::min<int32_t>(FHeader.Count, static_cast<int32_t>(FFunctionHeaders.size()));
    std::u16string upper;
    for (int32_t i = 0; i < count; ++i) {
        // The CRC cheaply rules out most entries. Different names can share a CRC, so a match is
        // confirmed by comparing the names, and the upper-case form is made only when a first
        // candidate turns up.
        if (FFunctionHeaders[static_cast<size_t>(i)].NameCRC != crc) continue;
        if (upper.empty()) upper = platform::UpperCaseWide(FunctionName);
        if (platform::UpperCaseWide(FFunctionNames.GetNames(i)) == upper) return i;
    }
    return -1;
}

// Returns null when the text does not compile or when no hook is installed; in the second case
// ErrorText stays empty. The callers turn null into their own error code.
std::unique_ptr<TQRDStoredFunction> TQRDStoredFunctionManager::CompileStoredFunction(TQRDBaseSession* Session,
                                                                                     const std::u16string& SQLText,
                                                                                     std::u16string& ErrorText) {
    ErrorText.clear();
    auto hook = HookCopy(&THooks::Compile);
    if (!hook) return nullptr;
    return hook(Session, SQLText, ErrorText);
}

// Gives up the catalog's claim on a function and empties its slot. A null slot, meaning a function
// not compiled yet, is accepted.
void TQRDStoredFunctionManager::ReleaseFunction(TQRDStoredFunction*& F) noexcept {
    if (F == nullptr) return;
    TQRDStoredFunction* f = F;
    // Emptied before anything else, so the slot never refers to a function that is deleted or left
    // to its last run.
    F = nullptr;
    if (!f->ReleaseByCatalog()) return;
    // A failing step hook must neither prevent the delete below nor leave this noexcept method,
    // which would end the process.
    try {
        RunStepHook("release", f);
    } catch (...) {
    }
    try {
        delete f;
    } catch (...) {
    }
}

// Empties the four lists but leaves FHeader alone: Load with a skipped header still needs its
// Count afterwards. Until the header or the lists are set again, CheckConsistency fails for a
// Count other than 0.
void TQRDStoredFunctionManager::ClearFunctions() {
    // Every unused function is cleared before the first one is deleted, so no Clear runs after
    // another function of the catalog has been destroyed here. Functions in a run are passed over,
    // as their run still needs their contents.
    for (TQRDStoredFunction* f : FFunctions)
        if (f != nullptr && f->UseCount() <= 0) {
            try {
                f->Clear();
            } catch (...) {
            }
        }
    for (TQRDStoredFunction*& f : FFunctions) ReleaseFunction(f);
    FFunctions.clear();
    FFunctionNames.Clear();
    FFunctionSQL.Clear();
    FFunctionHeaders.clear();
}

// ---- Changes in memory ----------------------------------------------------------

void TQRDStoredFunctionManager::InternalCreateStoredFunction(TQRDStoredFunction* StoredFunction,
                                                             const std::u16string& SQLScript) {
    // Runs under the exclusive lock. The check comes first because appending to lists of unequal
    // length would give the new entry a different index in each.
    CheckConsistency(12077);
    const std::u16string& name = StoredFunction->FunctionName();
    if (IndexOfFunction(name) >= 0) RaiseQRDError(12175, MsgFunctionExists, {name});
    // From here on the catalog owns the function. An error in a later step leaves it in the list,
    // which CreateStoredFunction looks for before it decides whether to free it.
    FFunctions.push_back(StoredFunction);
    FFunctionNames.Add(name);
    FFunctionSQL.Add(SQLScript);
    ++FHeader.Count;
    // Moves the catalog's state on along with the list of entries, as a drop does.
    AdvanceState(FHeader.State);
    TQRDStoredFunctionHeader header;
    header.CreationDate = platform::Now();
    header.LastModificationDate = header.CreationDate;
    header.NameCRC = GetNameCRC(name, true);
    header.SQLCRC = GetNameCRC(SQLScript, false);
    FFunctionHeaders.push_back(header);
}

// Removes the entry at one index from all four lists, so the later entries stay aligned: dropping
// b from a, b, c moves c to index 1 in each. The caller holds the exclusive lock.
void TQRDStoredFunctionManager::InternalDropStoredFunction(const std::u16string& FunctionName) {
    CheckConsistency(12081);
    const int32_t i = IndexOfFunction(FunctionName);
    if (i < 0) RaiseQRDError(12085, MsgCannotFindFunction, {FunctionName});
    // A function in a run survives this and is deleted when that run ends; the entry itself
    // disappears at once.
    ReleaseFunction(FFunctions[static_cast<size_t>(i)]);
    FFunctions.erase(FFunctions.begin() + i);
    FFunctionNames.Delete(i);
    FFunctionSQL.Delete(i);
    FFunctionHeaders.erase(FFunctionHeaders.begin() + i);
    --FHeader.Count;
    AdvanceState(FHeader.State);
}

void TQRDStoredFunctionManager::InternalAlterStoredFunction(TQRDBaseSession* Session,
                                                            const std::u16string& FunctionName,
                                                            const std::u16string& NewSQLScript) {
    CheckConsistency(12202);
    const int32_t i = IndexOfFunction(FunctionName);
    if (i < 0) RaiseQRDError(12206, MsgCannotFindFunction, {FunctionName});
    std::u16string error;
    // Compiled before anything is changed, so a script with an error leaves the old function and
    // text in place. The hook runs while this thread holds the exclusive lock.
    std::unique_ptr<TQRDStoredFunction> compiled = CompileStoredFunction(Session, NewSQLScript, error);
    if (!compiled) RaiseQRDError(12207, MsgParseError, {error, NewSQLScript});
    // The entry's name and its function's name stay one: a script of another name
    // would leave a function that no call finds.
    const std::u16string& entryName = FFunctionNames.GetNames(i);
    // The comparison ignores case, as the look-up does, so a script may spell the name with
    // different capitals. The entry keeps its own spelling.
    if (platform::UpperCaseWide(compiled->FunctionName()) != platform::UpperCaseWide(entryName))
        RaiseQRDErrorText(12635, u"Error - the new script of function '%s' defines function '%s'",
                          {entryName, compiled->FunctionName()});
    const auto at = static_cast<size_t>(i);
    // Runs that started earlier finish with the old function; calls that come after the lock is
    // released get the new one.
    ReleaseFunction(FFunctions[at]);
    FFunctions[at] = compiled.release();
    FFunctionSQL.SetNames(i, NewSQLScript);
    // The creation date and NameCRC stay, since the entry is still the same function under the
    // same name.
    FFunctionHeaders[at].LastModificationDate = platform::Now();
    FFunctionHeaders[at].SQLCRC = GetNameCRC(NewSQLScript, true);
}

void TQRDStoredFunctionManager::InternalAlterStoredFunctionRename(TQRDBaseSession*,
                                                                  const std::u16string& FunctionName,
                                                                  const std::u16string& NewFunctionName) {
    // The caller holds the exclusive lock. The checks and the rename hook come before the first
    // change, so an error in any of them leaves the entry as it was.
    CheckConsistency(12218);
    const int32_t i = IndexOfFunction(FunctionName);
    if (i < 0) RaiseQRDError(12222, MsgCannotFindFunction, {FunctionName});
    // A second entry of one name could be neither called nor dropped.
    const int32_t taken = IndexOfFunction(NewFunctionName);
    // Finding the entry itself is allowed, so a rename that changes only capitals, such as "total"
    // to "Total", goes through.
    if (taken >= 0 && taken != i) RaiseQRDError(12638, MsgFunctionExists, {NewFunctionName});
    const auto at = static_cast<size_t>(i);
    // The stored text names the function too: the compiled function, its calls of
    // itself and the exported script follow the new name.
    auto rename = HookCopy(&THooks::RenameText);
    if (rename) {
        const std::u16string text = rename(FFunctionSQL.GetNames(i), NewFunctionName);
        FFunctionSQL.SetNames(i, text);
        FFunctionHeaders[at].SQLCRC = GetNameCRC(text, true);
        // Leaves the slot null, so the next look-up compiles the function from the renamed text.
        // Without a rename hook the text and the compiled function both stay, and only the
        // catalog's name changes.
        ReleaseFunction(FFunctions[at]);
    }
    // Name and NameCRC must change together: IndexOfFunction rejects an entry by its CRC before it
    // looks at the name.
    FFunctionHeaders[at].NameCRC = GetNameCRC(NewFunctionName, true);
    FFunctionNames.SetNames(i, NewFunctionName);
}

// ---- Public changes -------------------------------------------------------------

void TQRDStoredFunctionManager::CreateStoredFunction(TQRDBaseSession* Session, const std::u16string& SQLScript) {
    std::u16string error;
    // Compiling happens before the lock is taken, so other threads can go on using the catalog
    // meanwhile. A duplicate name is therefore found only afterwards, under the lock.
    std::unique_ptr<TQRDStoredFunction> compiled = CompileStoredFunction(Session, SQLScript, error);
    if (!compiled) RaiseQRDError(12012, MsgParseError, {error, SQLScript});
    TQRDStoredFunction* f = compiled.get();
    Lock(true);
    try {
        InternalCreateStoredFunction(f, SQLScript);
    } catch (...) {
        // A catalog that took the function before a later step failed owns it.
        if (std::find(FFunctions.begin(), FFunctions.end(), f) != FFunctions.end()) compiled.release();
        Unlock();
        throw;
    }
    // The catalog now owns the function, so the smart pointer must let go without deleting it.
    compiled.release();
    Unlock();
}

// Takes a function that is already compiled, such as one from ParseStoredFunction. The pointer
// itself is stored, not a copy, so after a success the catalog frees it and the caller must not.
void TQRDStoredFunctionManager::CreateStoredFunction(TQRDStoredFunction* StoredFunction,
                                                     const std::u16string& SQLScript) {
    Lock(true);
    try {
        InternalCreateStoredFunction(StoredFunction, SQLScript);
    } catch (...) {
        Unlock();
        throw;
    }
    Unlock();
}

// Builds a function from the lexer's current place without adding it to the catalog, and therefore
// takes no lock. The caller owns the result. On an error StoredFunction is null, as it is reset
// before the hook runs.
void TQRDStoredFunctionManager::ParseStoredFunction(TQRDBaseSession* Session, TQRDLexer* Lexer, TToken& Token,
                                                    TQRDStoredFunction*& StoredFunction, std::u16string& SQLScript) {
    StoredFunction = nullptr;
    SQLScript.clear();
    auto hook = HookCopy(&THooks::ParseDefinition);
    if (!hook) RaiseQRDError(12103, MsgParseError, {u"", u""});
    std::u16string error;
    std::unique_ptr<TQRDStoredFunction> parsed = hook(Session, Lexer, Token, SQLScript, error);
    if (!parsed) RaiseQRDError(12103, MsgParseError, {error, SQLScript});
    StoredFunction = parsed.release();
}

// The lock is released on both paths, and the error goes on to the caller unchanged.
void TQRDStoredFunctionManager::DropStoredFunction(TQRDBaseSession*, const std::u16string& FunctionName) {
    Lock(true);
    try {
        InternalDropStoredFunction(FunctionName);
    } catch (...) {
        Unlock();
        throw;
    }
    Unlock();
}

void TQRDStoredFunctionManager::AlterStoredFunction(TQRDBaseSession* Session, const std::u16string& FunctionName,
                                                    const std::u16string& NewSQLScript) {
    // Held across the compilation too, so the index found for the entry stays valid until the new
    // function is stored.
    Lock(true);
    try {
        InternalAlterStoredFunction(Session, FunctionName, NewSQLScript);
    } catch (...) {
        Unlock();
        throw;
    }
    Unlock();
}

void TQRDStoredFunctionManager::AlterStoredFunctionRename(TQRDBaseSession* Session,
                                                          const std::u16string& FunctionName,
                                                          const std::u16string& NewFunctionName) {
    Lock(true);
    try {
        InternalAlterStoredFunctionRename(Session, FunctionName, NewFunctionName);
    } catch (...) {
        Unlock();
        throw;
    }
    Unlock();
}

// ---- Look-ups under the read lock -----------------------------------------------

TQRDStoredFunction* TQRDStoredFunctionManager::InternalGetStoredFunction(const std::u16string& FunctionName,
                                                                        TQRDBaseSession* Session) {
    // The caller holds the catalog lock, at least shared, which keeps the index valid throughout.
    // An unknown name gives null, while a text that does not compile raises 12086.
    const int32_t i = IndexOfFunction(FunctionName);
    if (i < 0) return nullptr;
    const auto at = static_cast<size_t>(i);
    {
        // Readers share the catalog lock, so it does not protect the slot between them;
        // FCompileStore does.
        std::lock_guard guard(FCompileStore);
        if (FFunctions[at] != nullptr) return FFunctions[at];
    }
    const std::u16string text = FFunctionSQL.GetNames(i);
    std::u16string error;
    // Compiled without FCompileStore held, so other readers can still fetch their functions, and
    // the compilation may itself look up functions here.
    std::unique_ptr<TQRDStoredFunction> compiled = CompileStoredFunction(Session, text, error);
    if (!compiled) RaiseQRDError(12086, MsgParseError, {error, text});
    // Two readers may compile at once: the first result is kept, a later one freed.
    std::lock_guard guard(FCompileStore);
    // A later result stays in compiled, which was declared before the guard and is therefore freed
    // only after the guard has unlocked.
    if (FFunctions[at] == nullptr) FFunctions[at] = compiled.release();
    return FFunctions[at];
}

bool TQRDStoredFunctionManager::ExecuteStoredFunction(TQRDBaseSession* Session, const std::u16string& FunctionName,
                                                      TQRDVariant* ResultValue, TQRDSQLParams* Params) {
    // The count is taken under the catalog's read lock: a drop cannot free the
    // function before its run starts.
    TQRDStoredFunctionHold hold = AcquireStoredFunction(FunctionName, Session);
    // The read lock is already free here, so a long run does not block changes to the catalog; the
    // hold alone keeps the function alive. False means that the name is unknown, that no execute
    // hook is installed, or that the hook itself returned false.
    if (!hold) return false;
    auto hook = HookCopy(&THooks::Execute);
    return hook ? hook(Session, hold.Get(), ResultValue, Params) : false;
}

// Finds the function, compiling it if necessary, and returns it already counted. An unknown name
// gives an empty hold, which tests as false.
TQRDStoredFunctionHold TQRDStoredFunctionManager::AcquireStoredFunction(const std::u16string& FunctionName,
                                                                       TQRDBaseSession* Session) {
    TReadLock guard(*this);
    TQRDStoredFunction* f = InternalGetStoredFunction(FunctionName, Session);
    if (f == nullptr) return TQRDStoredFunctionHold();
    // Counted before the read lock ends: a change needs the exclusive lock, so it cannot release
    // the function between the look-up and this line.
    f->IncUseCount();
    return TQRDStoredFunctionHold(f);
}

// Returns the stored script without compiling it, so a text that no longer compiles can still be
// read. An unknown name gives an empty string.
std::u16string TQRDStoredFunctionManager::FindStoredFunction(const std::u16string& FunctionName) {
    TReadLock guard(*this);
    CheckConsistency(12073);
    const int32_t i = IndexOfFunction(FunctionName);
    return i < 0 ? std::u16string() : FFunctionSQL.GetNames(i);
}

TQRDStoredFunction* TQRDStoredFunctionManager::GetStoredFunctionByName(const std::u16string& FunctionName,
                                                                      TQRDBaseSession* Session) {
    // The result is not counted and the lock ends on return, so the pointer is good only until a
    // change releases the entry. Use AcquireStoredFunction to keep a function across changes.
    TReadLock guard(*this);
    return InternalGetStoredFunction(FunctionName, Session);
}

TQRDStoredFunction* TQRDStoredFunctionManager::ParseStoredFunctionParams(TQRDBaseSession* Session, TQRDLexer* Lexer,
                                                                        TQRDStoredFunction* ParentFunction,
                                                                        TToken& Token, TQRDExpressions*& Params) {
    // Reset first, so the caller finds null in Params when no hook is installed.
    Params = nullptr;
    auto hook = HookCopy(&THooks::Parse);
    if (!hook) return nullptr;
    // Held while the hook parses, so the functions it looks up in this catalog cannot be dropped
    // in the middle.
    TReadLock guard(*this);
    return hook(*this, Session, Lexer, ParentFunction, Token, Params);
}

void TQRDStoredFunctionManager::GetStoredFunctions(std::vector<std::u16string>* FunctionNames,
                                                   std::vector<std::u16string>* FunctionSQLScripts,
                                                   bool SortNamesByAlphabet) {
    // The names are required, the scripts optional. Both results are appended to what the vectors
    // already hold, unlike the overload for string lists, which clears its lists first.
    if (FunctionNames == nullptr) RaiseQRDError(12111, MsgNilPointer);
    TQRDWideStringList names;
    TQRDWideStringList scripts;
    // This call takes the read lock and fills both lists under it, so names and scripts come from
    // one state of the catalog.
    GetStoredFunctions(&names, FunctionSQLScripts != nullptr ? &scripts : nullptr, SortNamesByAlphabet);
    for (int32_t i = 0; i < names.Count(); ++i) FunctionNames->push_back(names.GetStrings(i));
    if (FunctionSQLScripts != nullptr)
        for (int32_t i = 0; i < scripts.Count(); ++i) FunctionSQLScripts->push_back(scripts.GetStrings(i));
}

void TQRDStoredFunctionManager::GetStoredFunctions(TQRDWideStringList* FunctionNames,
                                                   TQRDWideStringList* FunctionSQLScripts, bool SortNamesByAlphabet) {
    if (FunctionNames == nullptr) RaiseQRDError(12067, MsgNilPointer);
    TReadLock guard(*this);
    InternalGetStoredFunctions(FunctionNames, FunctionSQLScripts, SortNamesByAlphabet);
}

void TQRDStoredFunctionManager::InternalGetStoredFunctions(TQRDWideStringList* FunctionNames,
                                                           TQRDWideStringList* FunctionSQLScripts,
                                                           bool SortNamesByAlphabet) {
    // The caller holds the lock. Without sorting, names and scripts are added side by side in
    // catalog order.
    CheckConsistency(12069);
    if (FunctionNames->Count() > 0) FunctionNames->Clear();
    if (FunctionSQLScripts != nullptr && FunctionSQLScripts->Count() > 0) FunctionSQLScripts->Clear();
    for (int32_t i = 0; i < FHeader.Count; ++i) {
        FunctionNames->Add(FFunctionNames.GetNames(i));
        if (!SortNamesByAlphabet && FunctionSQLScripts != nullptr) FunctionSQLScripts->Add(FFunctionSQL.GetNames(i));
    }
    if (!SortNamesByAlphabet) return;
    // Only the names are sorted, so each script is then looked up by its name to restore the
    // pairing. Names B, A with scripts sB, sA become A, B, and the second loop adds sA, sB.
    FunctionNames->Sort();
    if (FunctionSQLScripts == nullptr) return;
    for (int32_t k = 0; k < FunctionNames->Count(); ++k) {
        const std::u16string name = FunctionNames->GetStrings(k);
        const int32_t i = IndexOfFunction(name);
        if (i < 0) RaiseQRDError(12068, MsgCannotFindFunction, {name});
        FunctionSQLScripts->Add(FFunctionSQL.GetNames(i));
    }
}

void TQRDStoredFunctionManager::ExportStoredFunctionsToSQL(std::u16string& SQL) {
    TReadLock guard(*this);
    InternalExportToSQL(SQL);
}

void TQRDStoredFunctionManager::InternalExportToSQL(std::u16string& SQL) {
    CheckConsistency(12134);
    for (int32_t i = 0; i < FHeader.Count; ++i) {
        // The line break goes before a script and only when there is text already, so the result
        // does not end with one. SQL is appended to: text the caller passes in stays in front.
        if (!SQL.empty()) SQL += u"\r\n";
        SQL += FFunctionSQL.GetNames(i);
    }
}

// ---- The stream -----------------------------------------------------------------

void TQRDStoredFunctionManager::SaveBody(platform::TStream& Stream, int32_t HeadersCode, int32_t NamesCode,
                                         int32_t SQLCode) {
    // The body is the headers in one block, then the names, then the SQL texts, which is the order
    // LoadBody reads. An empty catalog has no header block but still writes both lists. Each part
    // has its own error code, so a failure shows where it happened.
    if (FHeader.Count > 0) {
        std::vector<uint8_t> bytes(FFunctionHeaders.size() * TQRDStoredFunctionHeader::Size);
        for (size_t i = 0; i < FFunctionHeaders.size(); ++i)
            FFunctionHeaders[i].Write(bytes.data() + i * TQRDStoredFunctionHeader::Size);
        WriteBufferToStream(bytes.data(), static_cast<int32_t>(bytes.size()), Stream, HeadersCode);
    }
    Rewrapped(NamesCode, [&] { FFunctionNames.SaveToStream(Stream, false); });
    Rewrapped(SQLCode, [&] { FFunctionSQL.SaveToStream(Stream, false); });
}

// Replaces the contents of the memory stream. With bSkipSFMHeader the body starts at position 0
// and the catalog header has to be kept elsewhere; Load with SkipSFMHeader then relies on the
// FHeader already in memory.
void TQRDStoredFunctionManager::Save(TQRDMemoryStream& Stream, bool bSkipSFMHeader) {
    const int64_t h = static_cast<int64_t>(TQRDStoredFunctionHeader::Size) * FHeader.Count;
    // Includes the catalog header in both cases, so the stream has the same length whether it is
    // skipped or not.
    const int64_t size = TQRDSFMHeader::Size + h + FFunctionNames.UsedSize() + FFunctionSQL.UsedSize();
    Stream.SetSize(size);
    Stream.SetPosition(0);
    if (!bSkipSFMHeader) {
        uint8_t header[TQRDSFMHeader::Size];
        FHeader.Write(header);
        WriteBufferToStream(header, TQRDSFMHeader::Size, Stream, 11991);
    }
    SaveBody(Stream, 11992, 11994, 11995);
    if (bSkipSFMHeader) {
        // The 8 bytes the header would have taken stay at the end; they are zeros.
        const uint8_t zeros[TQRDSFMHeader::Size] = {};
        WriteBufferToStream(zeros, TQRDSFMHeader::Size, Stream, 11991);
    }
}

// Writes the full form, header included, from the stream's current position, without resizing or
// rewinding it.
void TQRDStoredFunctionManager::Save(platform::TStream& Stream) {
    uint8_t header[TQRDSFMHeader::Size];
    FHeader.Write(header);
    WriteBufferToStream(header, TQRDSFMHeader::Size, Stream, 12017);
    SaveBody(Stream, 12018, 12019, 12020);
}

// Fills the emptied lists from the stream and moves the functions that are still valid from Kept
// into the catalog. Those it does not take stay in Kept for Load to release.
void TQRDStoredFunctionManager::LoadBody(platform::TStream& Stream, bool SkipSFMHeader,
                                         std::vector<TKeptFunction>& Kept) {
    if (!SkipSFMHeader) {
        uint8_t header[TQRDSFMHeader::Size];
        ReadBufferFromStream(header, TQRDSFMHeader::Size, Stream, 12013);
        FHeader = TQRDSFMHeader::Read(header);
    }
    // Computed in 64 bits, so a large count read from the stream cannot overflow the product.
    const int64_t h = static_cast<int64_t>(TQRDStoredFunctionHeader::Size) * FHeader.Count;
    const int64_t position = Stream.Position();
    const int64_t size = Stream.Size();
    // Checked before the lists are allocated, so a damaged count raises 12471 instead of asking
    // for a huge block. A count of 3 needs three whole headers between the position and the end of
    // the stream.
    if (FHeader.Count < 0 || position + h > size)
        RaiseQRDError(12471, MsgStreamTooSmall, {position, size, h, FHeader.Count});
    std::vector<TQRDStoredFunctionHeader> headers(static_cast<size_t>(FHeader.Count));
    if (FHeader.Count > 0) {
        std::vector<uint8_t> bytes(static_cast<size_t>(h));
        ReadBufferFromStream(bytes.data(), static_cast<int32_t>(h), Stream, 12014);
        for (size_t i = 0; i < headers.size(); ++i)
            headers[i] = TQRDStoredFunctionHeader::Read(bytes.data() + i * TQRDStoredFunctionHeader::Size);
    }
    // Stored only after the whole block has been read; a failed read leaves the member list empty.
    FFunctionHeaders = std::move(headers);
    Rewrapped(12015, [&] { FFunctionNames.LoadFromStream(Stream); });
    Rewrapped(12016, [&] { FFunctionSQL.LoadFromStream(Stream); });

    // A kept function is taken over only when its name and both CRCs are unchanged.
    FFunctions.reserve(FFunctionHeaders.size());
    for (size_t i = 0; i < FFunctionHeaders.size(); ++i) {
        const TQRDStoredFunctionHeader& header = FFunctionHeaders[i];
        const std::u16string name = FFunctionNames.GetNames(static_cast<int32_t>(i));
        TQRDStoredFunction* f = nullptr;
        for (TKeptFunction& kept : Kept) {
            // The CRC is compared first because it is cheap. The name must then match exactly,
            // capitals included, so an entry whose spelling changed is compiled anew.
            if (kept.Function == nullptr || kept.NameCRC != header.NameCRC || kept.Name != name) continue;
            if (kept.SQLCRC == header.SQLCRC) {
                f = kept.Function;
                // Ownership passes to the catalog. Clearing the pointer keeps Load from releasing
                // the same function a second time.
                kept.Function = nullptr;
            }
            // The entry for this name has been found; if its SQL differs, the old function is of
            // no use and the search still ends.
            break;
        }
        // Null marks a function that is compiled at its first look-up. The space was reserved
        // above, so this cannot fail and lose a function already taken from Kept.
        FFunctions.push_back(f);
    }
}

// Replaces the catalog with the stream's contents but reuses compiled functions whose entries did
// not change, which saves compiling them again. It takes no lock, so the caller must hold the
// catalog exclusively.
void TQRDStoredFunctionManager::Load(platform::TStream& Stream, bool SkipSFMHeader) {
    std::vector<TKeptFunction> kept;
    for (size_t i = 0; i < FFunctions.size(); ++i) {
        if (FFunctions[i] == nullptr) continue;
        const bool hasHeader = i < FFunctionHeaders.size();
        // Name and CRCs are copied now, because the lists they come from are emptied before the
        // stream is read.
        kept.push_back({FFunctions[i], hasHeader ? FFunctionHeaders[i].NameCRC : 0,
                        hasHeader ? FFunctionHeaders[i].SQLCRC : 0, FFunctionNames.GetNames(static_cast<int32_t>(i))});
    }
    // Emptied first, so ClearFunctions finds no function to free and the compiled ones live on in
    // kept alone.
    FFunctions.clear();
    ClearFunctions();
    try {
        LoadBody(Stream, SkipSFMHeader, kept);
    } catch (...) {
        // After a failure each function is in exactly one place: those not taken over are released
        // from kept, and those already moved are released by ClearFunctions. The catalog is left
        // without entries, and the error goes on to the caller.
        for (TKeptFunction& k : kept) ReleaseFunction(k.Function);
        ClearFunctions();
        throw;
    }
    // Functions dropped or changed elsewhere.
    for (TKeptFunction& k : kept) ReleaseFunction(k.Function);
}

}  // namespace qrd
