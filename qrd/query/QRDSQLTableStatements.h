#pragma once
// The table statements: CREATE, DROP and EMPTY TABLE, ALTER TABLE and RENAME TABLE. Each
// parses itself once and works on every execution through a table component of its own,
// made from the parsed state and freed however the execution ends.

#include <cstdint>
#include <memory>
#include <string>

#include "qrd/crypto/streams/QRDWideStringList.h"
#include "qrd/query/QRDSQLTableDDL.h"

namespace qrd {

// CREATE TABLE [IF NOT EXISTS] table ( column-definition list ) [COMMENT text]
class TQRDDDLCreateTable : public TQRDDDLTableManipulation {
public:
    TQRDDDLCreateTable(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                       TQRDStoredFunctionBase* aStoredFunction);

    std::string ClassName() const override { return "TQRDDDLCreateTable"; }
    void Parse() override;
    void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    std::unique_ptr<TQRDSQLCommand> CreateCopy() const override;
    void Assign(const TQRDSQLCommand* Source) override;

    bool FIfNotExists = false;
};

// DROP TABLE [IF EXISTS] table [CASCADE | RESTRICT]
class TQRDDDLDropTable : public TQRDDDLTableManipulation {
public:
    TQRDDDLDropTable(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                     TQRDStoredFunctionBase* aStoredFunction);

    std::string ClassName() const override { return "TQRDDDLDropTable"; }
    void Parse() override;
    void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    std::unique_ptr<TQRDSQLCommand> CreateCopy() const override;
    void Assign(const TQRDSQLCommand* Source) override;

    bool FCascade = false;
};

// EMPTY TABLE [IF EXISTS] table
class TQRDDDLEmptyTable : public TQRDDDLTableManipulation {
public:
    TQRDDDLEmptyTable(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                      TQRDStoredFunctionBase* aStoredFunction);

    std::string ClassName() const override { return "TQRDDDLEmptyTable"; }
    void Parse() override;
    void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    std::unique_ptr<TQRDSQLCommand> CreateCopy() const override;
    void Assign(const TQRDSQLCommand* Source) override;

    bool FIfExists = false;
};


// ALTER TABLE table action: one action per statement. Column changes go into the
// component's restructure definitions and one rebuild; renames, constraints and the
// comment go through single calls.
class TQRDDDLAlterTable : public TQRDDDLTableManipulation {
public:
    TQRDDDLAlterTable(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                      TQRDStoredFunctionBase* aStoredFunction);
    ~TQRDDDLAlterTable() override;

    std::string ClassName() const override { return "TQRDDDLAlterTable"; }
    void Parse() override;
    void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    std::unique_ptr<TQRDSQLCommand> CreateCopy() const override;
    void Assign(const TQRDSQLCommand* Source) override;

    TAlterType AlterType = atAdd;
    TQRDWideStringList DropColumnNamesList{0, 100, 10};
    TQRDWideStringList RenameColumnOldNamesList{0, 100, 10};
    TQRDWideStringList RenameColumnNewNamesList{0, 100, 10};
    std::u16string NewTableName;
    std::u16string DropConstraintName;
    bool DropConstraintCascade = false;
    bool FModifyComment = false;

protected:
    // A subclass that parses itself constructs the base without parsing.
    struct TNoParse {};
    TQRDDDLAlterTable(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                      TQRDStoredFunctionBase* aStoredFunction, TNoParse);

private:
    void ParseAlterType();
    void ParseActionBody();
    void ParseDropColumns();
    void ParseRenameColumn();
    void ParseDropConstraint();
    void RunAction(TQRDTable& Table);
};

// RENAME [TABLE] table TO new name, from the table name on.
class TQRDDDLRenameTable : public TQRDDDLAlterTable {
public:
    TQRDDDLRenameTable(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                       TQRDStoredFunctionBase* aStoredFunction);

    std::string ClassName() const override { return "TQRDDDLRenameTable"; }
    void Parse() override;
    std::unique_ptr<TQRDSQLCommand> CreateCopy() const override;
};

}  // namespace qrd
