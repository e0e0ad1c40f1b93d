/*
 * Stands in for the stored-function catalog and for the compiler it relies on. The fake catalog
 * turns each overridden call into one entry of Calls and answers from result fields that the test
 * sets beforehand, without running the base class's work. The compile hook serves tests of a
 * working catalog instead: it hands out small function objects whose live count shows when they
 * are freed.
 */
#pragma once
// A fake stored-function catalog that records each call with its arguments and
// answers set results. Header-only, so the tests of the layers above can reuse it.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/CaseMap.h"
#include "platform/text/Unicode.h"
#include "qrd/core/base/QRDStoredFunctionManager.h"

namespace qrd::core_test {

class TFakeStoredFunctionCatalog : public TQRDStoredFunctionManager {
public:
    using TQRDStoredFunctionManager::TQRDStoredFunctionManager;

    // No lock is taken; the entries let a test check that Lock and Unlock surround the other
    // calls. Flags become part of the operation name, so the two kinds of lock compare as
    // different operations.
    void Lock(bool Exclusive) override { Record(Exclusive ? "Lock(true)" : "Lock(false)"); }
    void Unlock() override { Record("Unlock"); }
    void InternalCreateStoredFunction(TQRDStoredFunction* F, const std::u16string& S) override {
        Record("InternalCreateStoredFunction", S, F);
    }
    void InternalDropStoredFunction(const std::u16string& N) override { Record("InternalDropStoredFunction", N); }
    void InternalAlterStoredFunction(TQRDBaseSession* Session, const std::u16string& N,
                                     const std::u16string& S) override {
        // Two texts share the one Text field, joined by a comma: altering F with the script S
        // records "F,S".
        Record("InternalAlterStoredFunction", N + u"," + S, Session);
    }
    void InternalAlterStoredFunctionRename(TQRDBaseSession* Session, const std::u16string& N,
                                           const std::u16string& M) override {
        Record("InternalAlterStoredFunctionRename", N + u"," + M, Session);
    }
    bool ExecuteStoredFunction(TQRDBaseSession* Session, const std::u16string& N, TQRDVariant* R,
                               TQRDSQLParams* P) override {
        // Pointers keeps the order given here: session, result, parameters. The result variant is
        // not written, so the caller finds it as it was.
        Record("ExecuteStoredFunction", N, Session, R, P);
        return BoolResult;
    }
    std::u16string FindStoredFunction(const std::u16string& N) override {
        Record("FindStoredFunction", N);
        return TextResult;
    }
    TQRDStoredFunction* GetStoredFunctionByName(const std::u16string& N, TQRDBaseSession* Session) override {
        Record("GetStoredFunctionByName", N, Session);
        return FunctionResult;
    }
    TQRDStoredFunction* ParseStoredFunctionParams(TQRDBaseSession* Session, TQRDLexer* L, TQRDStoredFunction* F,
                                                  TToken& T, TQRDExpressions*& P) override {
        // The empty text fills the second parameter, so that the addresses land in Pointers. The
        // token comes by reference and is recorded by its address; the former value of P is not
        // recorded.
        Record("ParseStoredFunctionParams", u"", Session, L, F, &T);
        P = ParamsResult;
        return FunctionResult;
    }
    void GetStoredFunctions(std::vector<std::u16string>* Names, std::vector<std::u16string>* Scripts,
                            bool Sort) override {
        // The container kind in the name tells the two overloads apart. Neither of them fills the
        // lists.
        Record(Sort ? "GetStoredFunctions(vector,true)" : "GetStoredFunctions(vector,false)", u"", Names, Scripts);
    }
    void GetStoredFunctions(TQRDWideStringList* Names, TQRDWideStringList* Scripts, bool Sort) override {
        Record(Sort ? "GetStoredFunctions(list,true)" : "GetStoredFunctions(list,false)", u"", Names, Scripts);
    }
    void ExportStoredFunctionsToSQL(std::u16string& SQL) override {
        // Recorded before the overwrite, so the entry holds the text that the caller passed in.
        Record("ExportStoredFunctionsToSQL", SQL);
        SQL = TextResult;
    }
    void CreateStoredFunction(TQRDBaseSession* Session, const std::u16string& S) override {
        Record("CreateStoredFunction(session)", S, Session);
    }
    void CreateStoredFunction(TQRDStoredFunction* F, const std::u16string& S) override {
        Record("CreateStoredFunction(function)", S, F);
    }
    void ParseStoredFunction(TQRDBaseSession* Session, TQRDLexer* L, TToken& T, TQRDStoredFunction*& F,
                             std::u16string& S) override {
        Record("ParseStoredFunction", u"", Session, L, &T);
        // F and S are outputs here: their incoming values are replaced without being recorded, and
        // a function that F pointed to is not freed.
        F = FunctionResult;
        S = TextResult;
    }
    void DropStoredFunction(TQRDBaseSession* Session, const std::u16string& N) override {
        Record("DropStoredFunction", N, Session);
    }
    void AlterStoredFunction(TQRDBaseSession* Session, const std::u16string& N, const std::u16string& S) override {
        Record("AlterStoredFunction", N + u"," + S, Session);
    }
    void AlterStoredFunctionRename(TQRDBaseSession* Session, const std::u16string& N,
                                   const std::u16string& M) override {
        Record("AlterStoredFunctionRename", N + u"," + M, Session);
    }
    void Load(platform::TStream& Stream, bool Skip) override { Record(Skip ? "Load(true)" : "Load(false)", u"", &Stream); }
    void Save(TQRDMemoryStream& Stream, bool Skip) override { Record(Skip ? "Save(true)" : "Save(false)", u"", &Stream); }
    void Save(platform::TStream& Stream) override { Record("Save", u"", &Stream); }

    // Writes the inherited header directly and adds no entry to Calls.
    void SetHeader(int32_t Count, uint32_t State) {
        FHeader.Count = Count;
        FHeader.State = State;
    }

    // One call: its operation, its text arguments and the addresses it was given.
    struct Call {
        std::string Operation;
        std::u16string Text;
        std::vector<const void*> Pointers;
        // Equality covers the name, the text and the addresses in order, so a test can compare
        // Calls with a whole expected list.
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> Calls;
    bool BoolResult = true;
    std::u16string TextResult = u"result";
    // Neither this nor ParamsResult is owned: the test must keep the objects alive while a caller
    // may use them.
    TQRDStoredFunction* FunctionResult = nullptr;
    TQRDExpressions* ParamsResult = nullptr;

private:
    template <class... P>
    void Record(std::string Operation, std::u16string Text = u"", P... Pointers) {
        // The casts bring pointers of different types into one list in argument order. Null
        // pointers are kept as entries, so the positions stay fixed. Nothing guards Calls, so
        // calls must not overlap between threads.
        Calls.push_back({std::move(Operation), std::move(Text), {static_cast<const void*>(Pointers)...}});
    }
};

}  // namespace qrd::core_test


namespace qrd::core_test {

// A compiled function that counts the live ones, so tests see what the catalog frees.
class TCountedStoredFunction : public TQRDStoredFunction {
public:
    explicit TCountedStoredFunction(std::u16string Name) : TQRDStoredFunction(std::move(Name)) { ++Live(); }
    ~TCountedStoredFunction() override { --Live(); }
    // Counts the call and does not run the base class's Clear.
    void Clear() override { ++Cleared; }
    // The static lives in an inline function, so the whole program shares one counter. It is not
    // reset between tests: a function left alive by an earlier test still counts.
    static std::atomic<int>& Live() {
        static std::atomic<int> live{0};
        return live;
    }
    int Cleared = 0;
};

// Installs, for its lifetime, a compile hook that makes a function named after the
// word that follows CREATE FUNCTION or CREATE PROCEDURE; any other text fails with
// "not a function". Compiles counts its calls.
class TWordCompileHookScope {
public:
    TWordCompileHookScope() {
        // The hook holds the address of this scope, so the scope cannot be copied and must outlive
        // each compile.
        SetCompileStoredFunctionHook([this](TQRDBaseSession*, const std::u16string& Text, std::u16string& Error)
                                         -> std::unique_ptr<TQRDStoredFunction> {
            // Counted before the text is looked at, so refused texts count too.
            ++Compiles;
            const std::u16string upper = platform::UpperCaseWide(Text);
            // The upper-cased copy serves only to match the head; the name is cut from Text and
            // keeps its case. For "create function Foo(a)" the head has 16 characters, the scan
            // stops at the parenthesis at position 19, and the name is Foo. A stop character right
            // after the head gives an empty name.
            for (std::u16string_view head : {u"CREATE FUNCTION ", u"CREATE PROCEDURE "}) {
                if (upper.rfind(head, 0) != 0) continue;
                size_t end = head.size();
                while (end < Text.size() && std::u16string_view(u" (;\r").find(Text[end]) == std::u16string_view::npos)
                    ++end;
                return std::make_unique<TCountedStoredFunction>(Text.substr(head.size(), end - head.size()));
            }
            Error = u"not a function";
            return nullptr;
        });
    }
    // Clears the hook and does not bring back one that was set earlier, so scopes must not be
    // nested.
    ~TWordCompileHookScope() { SetCompileStoredFunctionHook(nullptr); }
    TWordCompileHookScope(const TWordCompileHookScope&) = delete;
    TWordCompileHookScope& operator=(const TWordCompileHookScope&) = delete;
    std::atomic<int> Compiles{0};
};

}  // namespace qrd::core_test
