#pragma once
// The index, transaction and database statements: CREATE and DROP INDEX through a table
// component opened exclusively, START TRANSACTION, COMMIT and ROLLBACK on the session of
// the statement's database parameters, and CREATE and DROP DATABASE through a database
// component of their own. None reports rows or gives a cursor. Each parser leaves the
// lexer on the first token after its statement, so the processor flags what is left.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qrd/query/QRDSQLCommand.h"
#include "qrd/query/QRDSQLTableDDL.h"

namespace qrd {

// CREATE [UNIQUE] INDEX [IF NOT EXISTS] name ON [MEMORY] table ( column [ASC | DESC]
// [CASE | NOCASE] , ... ); other words among a column's options are passed over.
class TQRDDDLCreateIndex : public TQRDSQLCommand {
public:
    TQRDDDLCreateIndex(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                       TQRDStoredFunctionBase* aStoredFunction);
    std::string ClassName() const override { return "TQRDDDLCreateIndex"; }
    void Parse() override;
    void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    std::unique_ptr<TQRDSQLCommand> CreateCopy() const override;
    void Assign(const TQRDSQLCommand* Source) override;

    bool Unique = false;
    bool IfNotExists = false;
    std::u16string IndexName;
    std::vector<TQRDIndexField> QRDIndexFields;

private:
    void ParseColumns();
};

// DROP INDEX [IF EXISTS] [MEMORY] table . index
class TQRDDDLDropIndex : public TQRDSQLCommand {
public:
    TQRDDDLDropIndex(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                     TQRDStoredFunctionBase* aStoredFunction);
    std::string ClassName() const override { return "TQRDDDLDropIndex"; }
    void Parse() override;
    void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    std::unique_ptr<TQRDSQLCommand> CreateCopy() const override;
    void Assign(const TQRDSQLCommand* Source) override;

    bool IfExists = false;
    std::u16string IndexName;
};

// START TRANSACTION
class TQRDStartTransaction : public TQRDSQLCommand {
public:
    TQRDStartTransaction(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                         TQRDStoredFunctionBase* aStoredFunction);
    std::string ClassName() const override { return "TQRDStartTransaction"; }
    void Parse() override;
    void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    std::unique_ptr<TQRDSQLCommand> CreateCopy() const override;
};

// COMMIT [FLUSH | NOFLUSH | WORK]: only FLUSH flushes the database files.
class TQRDCommit : public TQRDSQLCommand {
public:
    TQRDCommit(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams, TQRDStoredFunctionBase* aStoredFunction);
    std::string ClassName() const override { return "TQRDCommit"; }
    void Parse() override;
    void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    std::unique_ptr<TQRDSQLCommand> CreateCopy() const override;
    void Assign(const TQRDSQLCommand* Source) override;

    bool FFlushFileBuffers = false;
};

// ROLLBACK [WORK]
class TQRDRollback : public TQRDSQLCommand {
public:
    TQRDRollback(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                 TQRDStoredFunctionBase* aStoredFunction);
    std::string ClassName() const override { return "TQRDRollback"; }
    void Parse() override;
    void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    std::unique_ptr<TQRDSQLCommand> CreateCopy() const override;
};

// The base of CREATE and DROP DATABASE: FILE name or MEMORY name. A file name is held as
// the UTF-8 path the script names.
class TQRDDatabaseManagement : public TQRDSQLCommand {
public:
    using TQRDSQLCommand::TQRDSQLCommand;
    void Assign(const TQRDSQLCommand* Source) override;

    bool FInMemory = false;
    std::string FDatabaseName;
    std::string FDatabaseFileName;
    int32_t FMaxSessionsCount = 0;
    int32_t FPageSize = 0;

protected:
    // The native codes of one statement's parse errors.
    struct TTargetCodes {
        int32_t Blank, Name, FileName, MemoryName, MemoryExpected;
    };
    // Reads FILE name or MEMORY name after DATABASE; true for the FILE form. Leaves the
    // lexer on the token after the name.
    bool ParseTarget(const TTargetCodes& Codes);
    // 60060 naming the target under a session confined to its own database.
    void CheckReachable() const;
};

// CREATE DATABASE FILE name [PAGESIZE n] [MAXSESSIONSCOUNT n] | CREATE DATABASE MEMORY name
class TQRDCreateDatabase : public TQRDDatabaseManagement {
public:
    TQRDCreateDatabase(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                       TQRDStoredFunctionBase* aStoredFunction);
    std::string ClassName() const override { return "TQRDCreateDatabase"; }
    void Parse() override;
    void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    std::unique_ptr<TQRDSQLCommand> CreateCopy() const override;
};

// DROP DATABASE FILE name | DROP DATABASE MEMORY name
class TQRDDropDatabase : public TQRDDatabaseManagement {
public:
    TQRDDropDatabase(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                     TQRDStoredFunctionBase* aStoredFunction);
    std::string ClassName() const override { return "TQRDDropDatabase"; }
    void Parse() override;
    void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    std::unique_ptr<TQRDSQLCommand> CreateCopy() const override;
};

// The statement of the index, transaction and database rows of the dispatcher, parsed:
// Token is the first word (CREATE, DROP, START, COMMIT or ROLLBACK) or, after CREATE and
// DROP, the second; nil when the words start none of these statements.
std::unique_ptr<TQRDSQLCommand> ParseControlStatement(TReservedWord FirstWord, TQRDLexer& Lexer, TToken& Token,
                                                      const TQRDSQLDatabaseParams& Params,
                                                      TQRDStoredFunctionBase* StoredFunction);

}  // namespace qrd
