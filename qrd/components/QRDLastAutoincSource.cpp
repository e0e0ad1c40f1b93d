// The table behind a LASTAUTOINC call: a table component opened read-only, which answers
// the column's type and the last autoincrement value the session drew.

#include <memory>
#include <string>

#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/components/QRDTable.h"
#include "qrd/expressions/QRDExprLinks.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

constexpr int32_t ErrLastAutoincColumn = 30337;
constexpr char16_t TextFieldNotFound[] = u"Field '%s' not found";

// The constructor opens the table and the object keeps it as a member, so both queries work on a
// table that is already open.
class TQRDTableAutoincSource : public TQRDLastAutoincSource {
public:
    TQRDTableAutoincSource(const std::string& SessionName, const std::string& DatabaseName,
                           std::u16string_view TableName, bool InMemory)
        : FTable(nullptr) {
        // Empty session and database names are not set, which leaves the component's own values in
        // place. All settings are made before Open; if Open throws, no source object comes into
        // being and the error reaches the caller of the creator.
        if (!SessionName.empty()) FTable.SetSessionName(SessionName);
        FTable.SetInMemory(InMemory);
        if (!DatabaseName.empty()) FTable.SetDatabaseName(DatabaseName);
        FTable.SetTableName(std::u16string(TableName));
        FTable.SetReadOnly(true);
        FTable.Open();
    }

    TQRDAdvancedFieldType ColumnType(std::u16string_view ColumnName) override {
        const TQRDAdvFieldDef* def = FTable.AdvFieldDefs()->Find(ColumnName);
        // Find ignores letter case; the message shows the name as the caller wrote it.
        if (def == nullptr) RaiseQRDErrorText(ErrLastAutoincColumn, TextFieldNotFound, {std::u16string(ColumnName)});
        return def->DataType;
    }

    int64_t LastAutoincValue(std::u16string_view ColumnName) override { return FTable.LastAutoincValue(ColumnName); }

private:
    TQRDTable FTable;
};

}  // namespace

void RegisterLastAutoincSource() {
    // Each call of this hook builds a new source, and so opens a table of its own, which the
    // caller then owns.
    ExprLinks().LastAutoincSourceCreator = [](const std::string& SessionName, const std::string& DatabaseName,
                                              std::u16string_view TableName, bool InMemory) {
        return std::unique_ptr<TQRDLastAutoincSource>(
            std::make_unique<TQRDTableAutoincSource>(SessionName, DatabaseName, TableName, InMemory));
    };
}

}  // namespace qrd
