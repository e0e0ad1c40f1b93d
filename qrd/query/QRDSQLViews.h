#pragma once
// CREATE VIEW and DROP VIEW. A view is a named SELECT kept by the database: CREATE VIEW
// rebuilds the SELECT's text from the script's own characters, token by token, and hands
// it with the column names, the check option and the comment to the session, which runs
// the SELECT once and stores it; DROP VIEW asks the session to remove it. Both take the
// COMMENT clause and the end check of the table statements' base; the view's name is the
// base's TableName, its comment the base's FComment.

#include <memory>
#include <string>

#include "qrd/crypto/streams/QRDWideStringList.h"
#include "qrd/query/QRDSQLTableDDL.h"

namespace qrd {

// CREATE VIEW [IF NOT EXISTS] name [( column, ... )] AS SELECT ... [WITH CHECK OPTION]
// [COMMENT text]
class TQRDDDLCreateView : public TQRDDDLTableManipulation {
public:
    TQRDDDLCreateView(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                      TQRDStoredFunctionBase* aStoredFunction);
    std::string ClassName() const override { return "TQRDDDLCreateView"; }
    void Parse() override;
    void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    std::unique_ptr<TQRDSQLCommand> CreateCopy() const override;
    void Assign(const TQRDSQLCommand* Source) override;

    bool FIfNotExists = false;
    bool FWithCheckOption = false;
    std::unique_ptr<TQRDWideStringList> FColumnNames;
    std::u16string FSelectStatement;

private:
    void ParseColumnNames();
    void ParseSelectText();
    // Appends one blank and the token's characters as they stand in the script.
    void AppendToken(const TToken& Appended);
};

// DROP VIEW [IF EXISTS] name [CASCADE | RESTRICT]
class TQRDDDLDropView : public TQRDDDLTableManipulation {
public:
    TQRDDDLDropView(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                    TQRDStoredFunctionBase* aStoredFunction);
    std::string ClassName() const override { return "TQRDDDLDropView"; }
    void Parse() override;
    void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    std::unique_ptr<TQRDSQLCommand> CreateCopy() const override;
    void Assign(const TQRDSQLCommand* Source) override;

    bool FCascade = false;
};

// The view statement that Token, the word after CREATE or DROP, starts, parsed; nil when
// it is not VIEW.
std::unique_ptr<TQRDSQLCommand> ParseViewStatement(TReservedWord FirstWord, TQRDLexer& Lexer, TToken& Token,
                                                   const TQRDSQLDatabaseParams& Params,
                                                   TQRDStoredFunctionBase* StoredFunction);

}  // namespace qrd
