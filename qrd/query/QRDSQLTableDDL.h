#pragma once
// The base of the table statements: the column-definition list with its types, sizes,
// autoincrement options, NOT NULL, DEFAULT, range limits and BLOB storage options; the
// column and table keys and foreign keys; the COMMENT clause and the end check; and the
// translation of what was parsed into the public definitions of a table component, which
// creates or rebuilds the table.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/crypto/streams/QRDCompression.h"
#include "qrd/crypto/streams/QRDWideStringList.h"
#include "qrd/foundation/QRDVariant.h"
#include "qrd/query/QRDSQLCommand.h"

namespace qrd {

class TQRDTable;

// One column of a key or index with its direction and case rule.
struct TQRDIndexField {
    std::u16string FieldName;
    bool desc = false;
    bool nocase = false;
};

// One column as the statement wrote it: each attribute with the flag that says whether
// the statement gave it.
class TSQLFieldDef {
public:
    // Copies every field, the values with their data; nil raises 12187.
    void Assign(const TSQLFieldDef* Source);

    std::u16string FieldName;
    bool newFieldType = false;
    TQRDAdvancedFieldType FieldType = aftUnknown;
    bool newLength = false;
    int32_t Length = 0;
    bool newRequired = false;
    bool Required = false;
    bool newAutoincIncrement = false;
    int64_t AutoincIncrement = 0;
    bool newAutoincLastValue = false;
    int64_t AutoincLastValue = 0;
    bool newAutoincMinValue = false;
    int64_t AutoincMinValue = 0;
    bool newAutoincMaxValue = false;
    int64_t AutoincMaxValue = 0;
    bool newAutoincCycled = false;
    bool AutoincCycled = false;
    bool newBlobBlockSize = false;
    int32_t BlobBlockSize = 0;
    bool newBlobCompressionAlgorithm = false;
    TQRDCompressionAlgorithm BlobCompressionAlgorithm = qcaNone;
    bool newBlobCompressionMode = false;
    uint8_t BlobCompressionMode = 0;
    bool newDefaultValue = false;
    TQRDVariant DefaultValue{bftUnknown};
    bool newMinValue = false;
    TQRDVariant MinValue{bftUnknown};
    bool newMaxValue = false;
    TQRDVariant MaxValue{bftUnknown};
    bool newPrimaryKey = false;
    bool PrimaryKey = false;
    bool newUnique = false;
    bool Unique = false;
};

class TSQLFieldDefs {
public:
    TSQLFieldDef* AddCreated();
    int32_t Count() const { return static_cast<int32_t>(List.size()); }
    TSQLFieldDef* operator[](int32_t Index) const { return List.at(static_cast<size_t>(Index)).get(); }
    void Clear() noexcept;
    // Clear, then a copy of every item in order.
    void Assign(const TSQLFieldDefs& Source);

    std::vector<std::unique_ptr<TSQLFieldDef>> List;
};

class TQRDDDLTableManipulation : public TQRDSQLCommand {
public:
    TQRDDDLTableManipulation(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                             TQRDStoredFunctionBase* aStoredFunction);
    ~TQRDDDLTableManipulation() override;

    std::string ClassName() const override { return "TQRDDDLTableManipulation"; }
    // A table component for the statement's table whose public definitions are the
    // parsed columns; the caller owns it.
    std::unique_ptr<TQRDTable> NewTable() override;
    // The end check: a token left after the statement raises 30246.
    void Parse() override;
    void Assign(const TQRDSQLCommand* Source) override;

    // ---- Parsing ----
    void ParseFieldDefinitions();
    void ParseFieldType(TSQLFieldDef& Def);
    void ParseNullConstraint(TSQLFieldDef& Def);
    bool ParseDefaultValue(TSQLFieldDef& Def);
    bool ParseMinValue(TSQLFieldDef& Def);
    bool ParseMaxValue(TSQLFieldDef& Def);
    bool ParseTableComment();
    // The next token as an integer (30292, 30291), after a sign when one is written;
    // the number stays current.
    int64_t ParseInteger();
    // The current token's text, or a sign ("-" or "+") joined to the token after it, which
    // becomes current (a negative limit as the table export writes it).
    std::u16string SignedNumberText();

    // ---- Keys ----
    bool ParseFieldPrimaryKey(TSQLFieldDef& Def);
    bool ParseFieldUnique(TSQLFieldDef& Def);
    bool ParsePrimaryKeyConstraint();
    bool ParseForeignKeyConstraint();
    void ParseForeignKeyAction(bool Update, TQRDForeignKeyDef& Def);

    // ---- Execution ----
    void CopyToAdvFieldDef(TQRDAdvFieldDef& Target, const TSQLFieldDef& Source) const;
    // The index definitions go to the table's IndexDefs and RestructureIndexDefs; for a
    // rebuild (ForRebuild) to RestructureIndexDefs only, since the table is opened in its
    // present structure to be copied.
    void AddPrimaryKeyIndex(TQRDTable& Table, bool ForRebuild = false) const;
    void AddUniqueIndexes(TQRDTable& Table, bool ForRebuild = false) const;

    std::unique_ptr<TQRDForeignKeyDefs> FForeignKeyDefs;
    TSQLFieldDefs SQLFieldDefs;
    std::u16string PrimaryIndexName;
    std::vector<TQRDIndexField> PrimaryKeyFields;
    TQRDWideStringList UniqueFields{0, 100, 10};
    // The "(" of the column list was read by the statement (ALTER TABLE ADD).
    bool bLeftParethesis = false;
    std::u16string FComment;
    // The ALTER action ("ADD" or "MODIFY") whose column list refuses the key clauses it
    // would not apply; empty where the list takes them.
    std::u16string FKeysRefusedIn;

protected:
    // One column from its name (current) up to the "," or ")" after its options.
    void ParseColumn();
    void ParseAutoincOptions(TSQLFieldDef& Def);
    void ParseColumnOptions(TSQLFieldDef& Def);
    // Advances to a token that is a name or keyword, ")" or "," (30229).
    void OptionCommonStep();
    // ASC, DESC, CASE and NOCASE after the current token; the first other token stays current.
    void ParseKeyModifiers(TQRDIndexField& Field);
    // 12633 when the list of an ALTER action would not apply the clause.
    void RefuseKeyClause(std::u16string_view Clause) const;
};

}  // namespace qrd
