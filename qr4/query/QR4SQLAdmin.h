#pragma once
// The index, transaction and database statements: CREATE and DROP INDEX through a table
// component opened exclusively, START TRANSACTION, COMMIT [NOFLUSH] and
// ROLLBACK on the query's database component, and CREATE and DROP DATABASE through a
// database component of their own. None reports rows or gives a cursor. Each parser
// leaves the lexer on the first token after its statement.

#include <cstdint>
#include <string>
#include <vector>

#include "qr4/query/QR4SQLCommand.h"
#include "qr4/query/QR4SQLTableDDL.h"

namespace qr4 {

class TQR4Database;

// CREATE [UNIQUE] INDEX [IF NOT EXISTS] name ON [MEMORY] table ( item, ... ), an item
// being a field with ASC, DESC, CASE or NOCASE, or PASSWORD 'text' (parsed, unused).
class TQR4DDLCreateIndex : public TQR4SQLCommand {
public:
    using TQR4SQLCommand::TQR4SQLCommand;
    void Parse() override;
    void ExecSQL(TQR4Query* Query, bool IsRoot, bool RequestLive, bool& ReadOnly) override;

    bool Unique = false;
    bool IfNotExists = false;
    std::string IndexName;
    std::string Password;
    std::vector<TQR4IndexField> QR4IndexFields;

private:
    void ParseItems();
};

// DROP INDEX [IF EXISTS] [MEMORY] table . index [PASSWORD 'text'].
class TQR4DDLDropIndex : public TQR4SQLCommand {
public:
    using TQR4SQLCommand::TQR4SQLCommand;
    void Parse() override;
    void ExecSQL(TQR4Query* Query, bool IsRoot, bool RequestLive, bool& ReadOnly) override;

    bool IfExists = false;
    std::string IndexName;
    std::string Password;
};

class TQR4StartTransaction : public TQR4SQLCommand {
public:
    using TQR4SQLCommand::TQR4SQLCommand;
    void Parse() override;
    void ExecSQL(TQR4Query* Query, bool IsRoot, bool RequestLive, bool& ReadOnly) override;
};

class TQR4Commit : public TQR4SQLCommand {
public:
    using TQR4SQLCommand::TQR4SQLCommand;
    void Parse() override;
    void ExecSQL(TQR4Query* Query, bool IsRoot, bool RequestLive, bool& ReadOnly) override;

    bool FFlushFileBuffers = true;
};

class TQR4Rollback : public TQR4SQLCommand {
public:
    using TQR4SQLCommand::TQR4SQLCommand;
    void Parse() override;
    void ExecSQL(TQR4Query* Query, bool IsRoot, bool RequestLive, bool& ReadOnly) override;
};

// The query's database component, for the transaction statements.
TQR4Database* QueryDatabase(TQR4Query* Query);

// CREATE and DROP DATABASE: ( FILE name | MEMORY name ). A file name is a UTF-8 path.
class TQR4DatabaseManagement : public TQR4SQLCommand {
public:
    using TQR4SQLCommand::TQR4SQLCommand;

    bool FInMemory = false;
    std::string FDatabaseName;
    std::string FDatabaseFileName;
    int32_t FMaxSessionsCount = 0;
    int32_t FPageSize = 0;

protected:
    // The FILE or MEMORY form after DATABASE, with the statement's codes: the blank
    // command, the name expected after DATABASE, after MEMORY and after FILE, and the
    // MEMORY keyword expected.
    struct Codes {
        int32_t Blank, Name, MemoryName, FileName, MemoryExpected;
    };
    // Whether the FILE form was read.
    bool ParseTarget(const Codes& C);
};

class TQR4CreateDatabase : public TQR4DatabaseManagement {
public:
    using TQR4DatabaseManagement::TQR4DatabaseManagement;
    void Parse() override;
    void ExecSQL(TQR4Query* Query, bool IsRoot, bool RequestLive, bool& ReadOnly) override;
};

class TQR4DropDatabase : public TQR4DatabaseManagement {
public:
    using TQR4DatabaseManagement::TQR4DatabaseManagement;
    void Parse() override;
    void ExecSQL(TQR4Query* Query, bool IsRoot, bool RequestLive, bool& ReadOnly) override;
};

}  // namespace qr4
