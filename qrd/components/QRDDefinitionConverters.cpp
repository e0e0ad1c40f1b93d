/*
 * Converts table definitions between the engine's field, index and constraint lists, the public
 * advanced definitions and the platform's field and index definitions. The engine keeps required
 * fields and value bounds as constraints, while the public forms keep them on the field, so the
 * field conversions towards the public side fill the fields first and then apply the constraints
 * to them. Going to the engine, index definitions must be ready before AdvFieldDefsToEngineDefs
 * reads them, and foreign keys must be added after it, because it clears the constraint list.
 * Errors are raised midway and leave the output partly filled.
 */
#include "qrd/components/QRDDefinitionConverters.h"

#include <algorithm>

#include "platform/db/DBTypes.h"
#include "qrd/core/base/QRDConstraintManager.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"

namespace qrd {

namespace {

constexpr int32_t MsgFieldNumberNotFound = 64744;  // "Field #%d not found"
constexpr int32_t MsgNotImplemented = 64762;       // "Not implemented yet"
constexpr int32_t MsgIndexField = 64752;           // "Cannot find index field '%s'"
constexpr int32_t MsgIndexName = 64753;            // "Invalid index name '%s'"
constexpr int32_t MsgForeignKeyWithoutColumns = 65108;

// The names joined with ";".
void AppendName(std::u16string& List, const std::u16string& Name) {
    // The separator goes in before a name, not after it, so the list never ends in ";".
    if (!List.empty()) List += u';';
    List += Name;
}

}  // namespace

// Values without a case of their own become qcaNone, so an unknown algorithm means no compression,
// not an error.
TQRDCompressionAlgorithm ToEngineCompressionAlgorithm(TCompressionAlgorithm Algorithm) {
    switch (Algorithm) {
        case caZLIB: return qcaZLIB;
        case caBZIP: return qcaBZIP;
        case caPPM: return qcaPPM;
        default: return qcaNone;
    }
}

// Reverse of ToEngineCompressionAlgorithm, with the same fallback to no compression.
TCompressionAlgorithm FromEngineCompressionAlgorithm(TQRDCompressionAlgorithm Algorithm) {
    switch (Algorithm) {
        case qcaZLIB: return caZLIB;
        case qcaBZIP: return caBZIP;
        case qcaPPM: return caPPM;
        default: return caNone;
    }
}

// Lets callers separate names with either sign: "A,B;C" becomes "A;B;C", ready for splitting at
// ";".
std::u16string CommasToSemicolons(std::u16string_view Text) {
    std::u16string result(Text);
    for (char16_t& c : result)
        if (c == u',') c = u';';
    return result;
}

// A null List is ignored. Otherwise its old content is dropped even when Text is empty. The loop
// relies on ExtractFieldName to move pos past the name it returns.
void SplitFieldNames(TQRDWideStringList* List, std::u16string_view Text) {
    if (List == nullptr) return;
    List->Clear();
    const std::u16string names = CommasToSemicolons(Text);
    size_t pos = 0;
    while (pos < names.size()) List->Add(platform::ExtractFieldName(names, pos));
}

// Same split as SplitFieldNames, but into a plain vector; order and repeated names are kept, and
// empty text gives an empty vector.
std::vector<std::u16string> FieldNameList(std::u16string_view Text) {
    std::vector<std::u16string> result;
    if (Text.empty()) return result;
    const std::u16string names = CommasToSemicolons(Text);
    size_t pos = 0;
    while (pos < names.size()) result.push_back(platform::ExtractFieldName(names, pos));
    return result;
}

bool FieldDefsContain(const platform::TFieldDefs& FieldDefs, std::u16string_view Name) {
    return FieldDefs.IndexOf(Name) >= 0;
}

void EngineDefsToFieldDefs(const TQRDFieldDefs& VisibleFieldDefs, const TQRDConstraintDefs& ConstraintDefs,
                           platform::TFieldDefs& FieldDefs) {
    // Fields are added as not required, since that setting lives in the constraints, and the
    // second loop turns it on. Clearing first keeps positions equal in both lists, which lets that
    // loop use the index i for both.
    FieldDefs.Clear();
    for (int32_t i = 0; i < VisibleFieldDefs.Count(); ++i) {
        const TQRDFieldDef* def = VisibleFieldDefs.FieldDef(i);
        FieldDefs.Add(def->Name(), AdvancedToFieldType(def->AdvancedFieldType), def->FieldSize, false);
    }
    for (int32_t c = 0; c < ConstraintDefs.Count(); ++c) {
        const auto* notNull = dynamic_cast<const TQRDConstraintDefNotNull*>(ConstraintDefs.ConstraintDef(c));
        // The cast gives null for other kinds of constraint, which have no counterpart in the
        // platform's field definitions.
        if (notNull == nullptr) continue;
        // A column outside the visible fields matches nothing here and is passed over without an
        // error, unlike in EngineDefsToAdvFieldDefs, which also checks the id against the table.
        for (int32_t i = 0; i < VisibleFieldDefs.Count(); ++i)
            if (VisibleFieldDefs.FieldDef(i)->ObjectID() == notNull->ColumnObjectID)
                FieldDefs.Items(i)->SetRequired(true);
    }
}

namespace {

// The visible field showing the table's field of that object id; nil when the
// projection leaves it out. RaiseCode when the table has no such field.
TQRDFieldDef* VisibleFieldOfColumn(const TQRDFieldDefs& VisibleFieldDefs, const TQRDFieldDefs& TableFieldDefs,
                                   int32_t ColumnObjectID, int32_t RaiseCode) {
    // Goes from object id to position in the table, then to the visible field that refers to that
    // position. If id 7 sits at table position 2 and the projection shows table fields 2 and 0,
    // the visible field at index 0 is returned. When a table field is shown more than once, the
    // first one wins.
    const int32_t position = TableFieldDefs.GetDefNumberByObjectId(ColumnObjectID);
    if (position < 0) RaiseQRDError(RaiseCode, MsgFieldNumberNotFound, {ColumnObjectID});
    for (int32_t i = 0; i < VisibleFieldDefs.Count(); ++i)
        if (VisibleFieldDefs.FieldDef(i)->FieldNoReference == position) return VisibleFieldDefs.FieldDef(i);
    return nullptr;
}

}  // namespace

void EngineDefsToAdvFieldDefs(const TQRDFieldDefs& VisibleFieldDefs, const TQRDFieldDefs& TableFieldDefs,
                              const TQRDConstraintDefs& ConstraintDefs, TQRDAdvFieldDefs& AdvFieldDefs) {
    AdvFieldDefs.Clear();
    for (int32_t i = 0; i < VisibleFieldDefs.Count(); ++i) {
        const TQRDFieldDef* def = VisibleFieldDefs.FieldDef(i);
        TQRDAdvFieldDef* adv = AdvFieldDefs.AddFieldDef();
        adv->Name = def->Name();
        adv->DataType = def->AdvancedFieldType;
        adv->Size = def->FieldSize;
        adv->AutoincIncrement = def->AutoincIncrement;
        adv->AutoincInitialValue = def->AutoincInitialValue;
        adv->AutoincMinValue = def->AutoincMinValue;
        adv->AutoincMaxValue = def->AutoincMaxValue;
        adv->AutoincCycled = def->AutoincCycled;
        adv->BlobCompressionAlgorithm = FromEngineCompressionAlgorithm(def->BLOBCompressionAlgorithm);
        adv->BlobCompressionMode = def->BLOBCompressionMode;
        adv->BlobBlockSize = def->BLOBBlockSize;
        adv->DefaultValue().Assign(&def->DefaultValue());
    }
    // Runs after all fields exist, because the constraints look up their target in AdvFieldDefs by
    // the visible field's name.
    for (int32_t c = 0; c < ConstraintDefs.Count(); ++c) {
        const TQRDConstraintDef* constraint = ConstraintDefs.ConstraintDef(c);
        switch (constraint->ConstraintType()) {
            case ctNotNull: {
                const auto& notNull = static_cast<const TQRDConstraintDefNotNull&>(*constraint);
                // A null result means the projection hides the column, so the constraint is
                // dropped; an id unknown to the table raises instead.
                const TQRDFieldDef* field = VisibleFieldOfColumn(VisibleFieldDefs, TableFieldDefs,
                                                                 notNull.ColumnObjectID, QRDErrNotNullColumnNotFound);
                if (field != nullptr) AdvFieldDefs.Find(field->Name())->Required = true;
                break;
            }
            case ctCheck: {
                const auto& check = static_cast<const TQRDConstraintDefCheck&>(*constraint);
                const TQRDFieldDef* field = VisibleFieldOfColumn(VisibleFieldDefs, TableFieldDefs,
                                                                 check.ColumnObjectID, QRDErrCheckColumnNotFound);
                // This break leaves the switch, not the loop, so the constraints that follow are
                // still handled.
                if (field == nullptr) break;
                TQRDAdvFieldDef* adv = AdvFieldDefs.Find(field->Name());
                adv->MinValue().Assign(&check.MinValue());
                adv->MaxValue().Assign(&check.MaxValue());
                break;
            }
            // These kinds set nothing on a single field and are skipped on purpose;
            // ConstraintDefsToForeignKeyDefs handles ctFK. They are listed so that the default
            // branch catches only unknown kinds.
            case ctPK:
            case ctFK:
            case ctUnique:
            case ctFKAction: break;
            default: RaiseQRDError(QRDErrUnknownConstraintType, MsgNotImplemented);
        }
    }
}

void ConstraintDefsToForeignKeyDefs(const TQRDConstraintDefs& ConstraintDefs, TQRDForeignKeyDefs& ForeignKeyDefs,
                                    bool ClearFirst) {
    // With ClearFirst false the keys are added behind those already in the list.
    if (ClearFirst) ForeignKeyDefs.Clear();
    for (int32_t c = 0; c < ConstraintDefs.Count(); ++c) {
        const TQRDConstraintDef* constraint = ConstraintDefs.ConstraintDef(c);
        if (constraint->ConstraintType() != ctFK) continue;
        const auto& key = static_cast<const TQRDConstraintDefForeignKeyAction&>(*constraint);
        std::u16string columns;
        for (const TQRDConstraintColumn& column : key.Columns) AppendName(columns, column.ColumnName);
        // The casts carry the plain numbers across, so the match and action enums on both sides
        // must keep the same values for the same meaning. ForeignKeyDefToConstraintDef depends on
        // this too.
        ForeignKeyDefs.Add(key.Name(), columns, key.ReferencedTableName,
                           static_cast<TQRDForeignKeyMatchType>(key.MatchType),
                           static_cast<TQRDForeignKeyAction>(key.DeleteAction),
                           static_cast<TQRDForeignKeyAction>(key.UpdateAction));
    }
}

void EngineIndexDefsToIndexDefs(const TQRDIndexDefs& EngineIndexDefs, platform::TIndexDefs& IndexDefs) {
    IndexDefs.Clear();
    for (int32_t i = 0; i < EngineIndexDefs.Count(); ++i) {
        const TQRDIndexDef* index = EngineIndexDefs.GetIndexDef(i);
        // The last two lists name only the flagged columns. An index on A, B descending and C
        // case-insensitive gives "A;B;C", "B" and "C".
        std::u16string fields, descending, caseInsensitive;
        for (int32_t c = 0; c < index->ColumnCount(); ++c) {
            const TQRDIndexColumn& column = index->Columns(c);
            AppendName(fields, column.FieldName());
            if (column.Descending) AppendName(descending, column.FieldName());
            if (column.CaseInsensitive) AppendName(caseInsensitive, column.FieldName());
        }
        platform::TIndexOptions options;
        // Direction and case handling are left out of the options, since the two column lists
        // carry them; BuildEngineIndexDef reads them back from there.
        if (index->Unique) options.Include(platform::ixUnique);
        if (index->Primary) options.Include(platform::ixPrimary);
        platform::TIndexDef* def = IndexDefs.Add(index->Name(), fields, options);
        def->SetDescFields(descending);
        def->SetCaseInsFields(caseInsensitive);
    }
}

// Carries name, type and size only. The required flag has no place in an engine field; to keep it,
// go through FieldDefsToAdvFieldDefs and AdvFieldDefsToEngineDefs, which makes it a constraint.
void FieldDefsToEngineFieldDefs(const platform::TFieldDefs& FieldDefs, TQRDFieldDefs& EngineFieldDefs) {
    EngineFieldDefs.Clear();
    for (int i = 0; i < FieldDefs.Count(); ++i) {
        const platform::TFieldDef* def = FieldDefs.Items(i);
        TQRDFieldDef* engine = EngineFieldDefs.AddCreated();
        engine->SetName(def->Name());
        // A GUID field becomes a character field of 38, whatever its own size says, and bypasses
        // the general type mapping.
        if (def->DataType() == platform::ftGuid)
            engine->SetFieldDefDataType(aftChar, 38);
        else
            engine->SetFieldDefDataType(FieldTypeToAdvancedFieldType(def->DataType()), def->Size());
    }
}

// Either field list may be null, but with both null any index that names a field fails as unknown.
// An error stops the loop with the failing index already added to the output.
void IndexDefsToEngineIndexDefs(const platform::TIndexDefs& IndexDefs, TQRDIndexDefs& EngineIndexDefs,
                                const platform::TFieldDefs* FieldDefs, const TQRDAdvFieldDefs* AdvFieldDefs) {
    EngineIndexDefs.Clear();
    for (int i = 0; i < IndexDefs.Count(); ++i) {
        const platform::TIndexDef* def = IndexDefs.Items(i);
        IndexDefToEngineIndexDef(*def, *EngineIndexDefs.AddCreated(), FieldDefs, AdvFieldDefs);
    }
}

void IndexDefToEngineIndexDef(const platform::TIndexDef& Def, TQRDIndexDef& IndexDef,
                              const platform::TFieldDefs* FieldDefs, const TQRDAdvFieldDefs* AdvFieldDefs) {
    BuildEngineIndexDef(IndexDef, Def.Name(), Def.Fields(), Def.DescFields(), Def.CaseInsFields(), Def.Options(),
                        FieldDefs, AdvFieldDefs);
}

void BuildEngineIndexDef(TQRDIndexDef& IndexDef, std::u16string_view Name, std::u16string_view Fields,
                         std::u16string_view DescFields, std::u16string_view CaseInsFields,
                         platform::TIndexOptions Options, const platform::TFieldDefs* FieldDefs,
                         const TQRDAdvFieldDefs* AdvFieldDefs) {
    // Both checks come before the first change, so a missing name or field list leaves IndexDef as
    // it was.
    if (Name.empty()) RaiseQRDError(QRDErrIndexNameMissing, MsgIndexName, {u""});
    if (Fields.empty()) RaiseQRDError(QRDErrIndexFieldsMissing, MsgIndexField, {u""});
    IndexDef.SetName(Name);
    IndexDef.IndexType = itBTree;
    IndexDef.Unique = Options.Contains(platform::ixUnique);
    IndexDef.Primary = Options.Contains(platform::ixPrimary);
    // Plain lists: these are the definitions' own copies for this call, which no other
    // thread sees (a list with its own lock costs more than the split).
    const std::vector<std::u16string> names = FieldNameList(Fields);
    const std::vector<std::u16string> descending = FieldNameList(DescFields);
    const std::vector<std::u16string> caseInsensitive = FieldNameList(CaseInsFields);
    // The columns must exist before the loop below takes references to them.
    IndexDef.SetColumnCount(static_cast<int32_t>(names.size()));
    // The option covers the whole index only when no list is given. With fields "A;B" and
    // ixDescending, an empty DescFields makes both descending, while "B" makes only B descending.
    // Case handling follows the same rule.
    const bool allDescending = Options.Contains(platform::ixDescending) && DescFields.empty();
    const bool allCaseInsensitive = Options.Contains(platform::ixCaseInsensitive) && CaseInsFields.empty();
    // The comparison is exact, so a name must be spelled here as in Fields. A listed name that is
    // not among the index fields has no effect.
    const auto listed = [](const std::vector<std::u16string>& List, const std::u16string& Name) {
        return std::find(List.begin(), List.end(), Name) != List.end();
    };
    for (int32_t i = 0; i < static_cast<int32_t>(names.size()); ++i) {
        const std::u16string& name = names[static_cast<size_t>(i)];
        // Being found in one of the two field lists is enough, so a caller can pass the list it
        // has and null for the other. An unknown field raises after the columns before it have
        // been filled.
        const bool known = (FieldDefs != nullptr && FieldDefs->IndexOf(name) >= 0) ||
                           (AdvFieldDefs != nullptr && AdvFieldDefs->IndexOf(name) >= 0);
        if (!known) RaiseQRDError(QRDErrIndexFieldUnknown, MsgIndexField, {name});
        TQRDIndexColumn& column = IndexDef.Columns(i);
        column.SetFieldName(name);
        column.Descending = allDescending || listed(descending, name);
        column.CaseInsensitive = allCaseInsensitive || listed(caseInsensitive, name);
    }
}

namespace {

bool IsTextStorage(TQRDBaseFieldType Type) {
    return Type == bftChar || Type == bftWideChar || Type == bftVarchar || Type == bftWideVarchar;
}

// The engine field of one public field: type, size and settings.
void FillEngineFieldDef(const TQRDAdvFieldDef& Adv, TQRDFieldDef& Engine) {
    Engine.SetName(Adv.Name);
    Engine.SetFieldDefDataType(Adv.DataType, Adv.Size);
    // A text field without a usable size gets 20. The sizes must be computed again, because
    // SetFieldDefDataType ran with the old value. Other types keep the size they were given.
    if (Engine.FieldSize < 1 && IsTextStorage(Engine.BaseFieldType)) {
        Engine.FieldSize = 20;
        Engine.RecalcDataSizes();
    }
    Engine.AutoincIncrement = Adv.AutoincIncrement;
    Engine.AutoincInitialValue = Adv.AutoincInitialValue;
    Engine.AutoincMinValue = Adv.AutoincMinValue;
    Engine.AutoincMaxValue = Adv.AutoincMaxValue;
    Engine.AutoincCycled = Adv.AutoincCycled;
    Engine.DefaultValue().Assign(&Adv.DefaultValue());
    Engine.BLOBCompressionAlgorithm = ToEngineCompressionAlgorithm(Adv.BlobCompressionAlgorithm);
    Engine.BLOBCompressionMode = Adv.BlobCompressionMode;
    Engine.BLOBBlockSize = Adv.BlobBlockSize;
}

}  // namespace

void AdvFieldDefsToEngineDefs(const TQRDAdvFieldDefs& AdvFieldDefs, TQRDFieldDefs& EngineFieldDefs,
                              const TQRDIndexDefs& EngineIndexDefs, TQRDConstraintDefs& ConstraintDefs,
                              bool Temporary) {
    EngineFieldDefs.Clear();
    // Constraints are cleared for temporary tables as well, so such a table ends with an empty
    // list, not with old entries.
    ConstraintDefs.Clear();
    for (int32_t i = 0; i < AdvFieldDefs.Count(); ++i) {
        const TQRDAdvFieldDef& adv = *AdvFieldDefs.GetFieldDef(i);
        FillEngineFieldDef(adv, *EngineFieldDefs.AddCreated());
        if (Temporary) continue;
        // The new constraint refers to its column by name; no object id is set here.
        if (adv.Required) ConstraintDefs.AddNotNull()->ColumnName = adv.Name;
        // One bound is enough for a check. With a minimum of 1 and a null maximum, the check holds
        // 1 and null, and EngineDefsToAdvFieldDefs copies both back unchanged.
        if (!adv.MinValue().IsNull() || !adv.MaxValue().IsNull()) {
            TQRDConstraintDefCheck* check = ConstraintDefs.AddCheck();
            check->ColumnName = adv.Name;
            check->MinValue().Assign(&adv.MinValue());
            check->MaxValue().Assign(&adv.MaxValue());
        }
    }
    if (Temporary) return;
    // Index definitions are handed over after the field constraints, so whatever they add follows
    // those in the list.
    for (int32_t i = 0; i < EngineIndexDefs.Count(); ++i)
        IndexDefToConstraintDef(*EngineIndexDefs.GetIndexDef(i), ConstraintDefs);
}

// Adds to ConstraintDefs without clearing it, so constraints already made from fields and indexes
// stay. Calling it twice adds the keys twice.
void ForeignKeyDefsToConstraintDefs(const TQRDForeignKeyDefs& ForeignKeyDefs, TQRDConstraintDefs& ConstraintDefs) {
    for (int32_t i = 0; i < ForeignKeyDefs.Count(); ++i)
        ForeignKeyDefToConstraintDef(*ForeignKeyDefs.GetForeignKeyDef(i), *ConstraintDefs.AddFK());
}

void ForeignKeyDefToConstraintDef(const TQRDForeignKeyDef& ForeignKeyDef, TQRDConstraintDefForeignKey& ConstraintDef) {
    ConstraintDef.SetName(ForeignKeyDef.Name);
    ConstraintDef.ReferencedTableName = ForeignKeyDef.ReferencedTableName;
    // The key and its columns get -1 as object id; table and columns are given by name only.
    ConstraintDef.SetObjectID(-1);
    ConstraintDef.MatchType = static_cast<TQRDConstraintForeignKeyMatchType>(ForeignKeyDef.MatchType);
    ConstraintDef.DeleteAction = static_cast<TQRDConstraintForeignKeyAction>(ForeignKeyDef.DeleteAction);
    ConstraintDef.UpdateAction = static_cast<TQRDConstraintForeignKeyAction>(ForeignKeyDef.UpdateAction);
    TQRDWideStringList columns;
    SplitFieldNames(&columns, ForeignKeyDef.Columns);
    // Old columns are dropped, so a definition that is filled again does not gather columns from
    // both calls.
    ConstraintDef.Columns.clear();
    for (int32_t i = 0; i < columns.Count(); ++i) ConstraintDef.Columns.push_back({columns.GetStrings(i), -1});
    // Tested on the split result, so an empty Columns text ends here. The other members are
    // already written by then, and ForeignKeyDefsToConstraintDefs has already added the key to its
    // list.
    if (ConstraintDef.Columns.empty())
        RaiseQRDError(QRDErrForeignKeyWithoutColumns, MsgForeignKeyWithoutColumns,
                      {ForeignKeyDef.Name, ForeignKeyDef.ReferencedTableName});
}

void AdvFieldDefsToFieldDefs(const TQRDAdvFieldDefs& AdvFieldDefs, platform::TFieldDefs& FieldDefs) {
    FieldDefs.Clear();
    for (int32_t i = 0; i < AdvFieldDefs.Count(); ++i) {
        const TQRDAdvFieldDef& adv = *AdvFieldDefs.GetFieldDef(i);
        // Only these four properties are passed on; defaults, value bounds, autoincrement and BLOB
        // settings are lost on this way.
        FieldDefs.Add(adv.Name, AdvancedToFieldType(adv.DataType), adv.Size, adv.Required);
    }
}

void FieldDefsToAdvFieldDefs(const platform::TFieldDefs& FieldDefs, TQRDAdvFieldDefs& AdvFieldDefs) {
    AdvFieldDefs.Clear();
    for (int i = 0; i < FieldDefs.Count(); ++i) {
        const platform::TFieldDef* def = FieldDefs.Items(i);
        // Same GUID rule as in FieldDefsToEngineFieldDefs, but the required flag is kept. The
        // result is an ordinary character field, so nothing in it tells a later conversion that it
        // was a GUID.
        if (def->DataType() == platform::ftGuid)
            AdvFieldDefs.Add(def->Name(), aftChar, 38, def->Required());
        else
            AdvFieldDefs.Add(def->Name(), FieldTypeToAdvancedFieldType(def->DataType()), def->Size(), def->Required());
    }
}

void RenameReferencedTable(std::u16string_view OldName, std::u16string_view NewName,
                           TQRDForeignKeyDefs& ForeignKeyDefs) {
    // Both sides are compared in upper case, so renaming "Orders" also reaches a key that refers
    // to "ORDERS". The new name is stored exactly as given, in every matching key.
    const std::u16string oldUpper = UpperCaseWide(OldName);
    for (int32_t i = 0; i < ForeignKeyDefs.Count(); ++i) {
        TQRDForeignKeyDef* key = ForeignKeyDefs.GetForeignKeyDef(i);
        if (UpperCaseWide(key->ReferencedTableName) == oldUpper) key->ReferencedTableName = NewName;
    }
}

}  // namespace qrd
