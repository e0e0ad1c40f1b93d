#pragma once
// The table definition statements: the column list with its attributes, PRIMARY KEY and
// FOREIGN KEY constraints read into field definitions and key lists, turned into the
// definitions of a table component, which creates, changes or drops the table. CREATE
// TABLE and DROP TABLE live here; ALTER and RENAME TABLE build on the same base.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qr4/components/QR4AdvDefs.h"
#include "qr4/foundation/QR4FieldTypes.h"
#include "qr4/foundation/QR4Variant.h"
#include "qr4/query/QR4SQLCommand.h"

namespace qr4 {

class TQR4Table;

// One field of a key or index with its direction and case.
struct TQR4IndexField {
    std::string FieldName;
    bool desc = false;
    bool nocase = false;
};

// One column as the statement wrote it; only the attributes whose "new" flag is set are
// applied.
class TSQLFieldDef {
public:
    std::string FieldName;
    bool newFieldType = false;
    TQR4AdvancedFieldType FieldType = aftUnknown;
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
    TCompressionAlgorithm BlobCompressionAlgorithm = caNone;
    bool newBlobCompressionMode = false;
    uint8_t BlobCompressionMode = 0;
    bool newDefaultValue = false;
    TQR4Variant DefaultValue{bftUnknown};
    bool newMinValue = false;
    TQR4Variant MinValue{bftUnknown};
    bool newMaxValue = false;
    TQR4Variant MaxValue{bftUnknown};
    bool newPrimaryKey = false;
    bool PrimaryKey = false;
    bool newUnique = false;
    bool Unique = false;
};

class TSQLFieldDefs {
public:
    TSQLFieldDef* AddCreated();
    int32_t GetCount() const { return static_cast<int32_t>(List.size()); }
    TSQLFieldDef* operator[](int32_t Index) const { return List.at(static_cast<size_t>(Index)).get(); }

    std::vector<std::unique_ptr<TSQLFieldDef>> List;
};

class TQR4DDLTableManipulation : public TQR4SQLCommand {
public:
    TQR4DDLTableManipulation(TQR4Lexer* Lexer, TQR4Query* Query);
    ~TQR4DDLTableManipulation() override;

    // The end check: a token left after the statement raises 30246.
    void Parse() override;

    std::unique_ptr<TQR4ForeignKeyDefs> FForeignKeyDefs;
    TSQLFieldDefs SQLFieldDefs;
    std::string PrimaryIndexName;
    std::vector<TQR4IndexField> PrimaryKeyFields;
    std::vector<std::string> UniqueFields;
    // Set when the caller consumed the list's opening parenthesis itself.
    bool bLeftParethesis = false;
    // The ALTER action (ADD or MODIFY) whose column list refuses key clauses; empty when
    // the list takes them.
    std::string FKeysRefusedIn;

protected:
    // The column list from the current token "(" up to its ")", which stays current.
    void ParseColumnList();
    // One column from its name (current) up to the "," or ")" after it.
    void ParseColumn();
    void ParseColumnType(TSQLFieldDef& Def);
    void ParseAutoincOptions(TSQLFieldDef& Def);
    void ParseColumnAttributes(TSQLFieldDef& Def);
    void ParseDefault(TSQLFieldDef& Def);
    // PRIMARY [KEY] [name] ( column [modifiers], ... ) from PRIMARY; leaves the token after ")".
    void ParsePrimaryKeyConstraint();
    // FOREIGN KEY ... from FOREIGN; leaves the token after the constraint.
    void ParseForeignKeyConstraint();
    // ASC, DESC, CASE and NOCASE from the token after the current one; the first other
    // token stays current.
    void ParseKeyModifiers(TQR4IndexField& Field);
    // The integer after the current token (30292, 30291).
    int64_t ParseIntegerAttribute();

    // A table component for the target (owned by the caller), its definitions cleared.
    std::unique_ptr<TQR4Table> CreateTableComponent(TQR4Query* Query);
    void AssignFieldDef(const TSQLFieldDef& Source, TQR4AdvFieldDef& Target) const;
    void AddPrimaryIndex(TQR4Table& Table);
    void AddUniqueIndexes(TQR4Table& Table);
};

class TQR4DDLCreateTable : public TQR4DDLTableManipulation {
public:
    using TQR4DDLTableManipulation::TQR4DDLTableManipulation;
    void Parse() override;
    void ExecSQL(TQR4Query* Query, bool IsRoot, bool RequestLive, bool& ReadOnly) override;
};

class TQR4DDLDropTable : public TQR4DDLTableManipulation {
public:
    using TQR4DDLTableManipulation::TQR4DDLTableManipulation;
    void Parse() override;
    void ExecSQL(TQR4Query* Query, bool IsRoot, bool RequestLive, bool& ReadOnly) override;

    bool FCascade = false;
};

}  // namespace qr4
