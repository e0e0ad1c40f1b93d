/*
 * Translates table definitions between the data-access layer, the public definitions and the
 * engine's metadata. List conversions rebuild a cleared target in source order, except
 * ForeignKeyDefsToConstraintDefs, which appends. On the way to the engine, required flags, value
 * bounds and key indexes become entries of a separate constraint list; on the way back that list
 * is read after the fields, so each constraint finds its field already in place. Names cross the
 * text boundary through Wide and Ansi, and lists of names travel as one text joined by semicolons.
 * No state is kept between calls.
 */
#include "qr4/components/QR4DefConverters.h"

#include "platform/text/CaseMap.h"
#include "platform/text/CodePage.h"
#include "platform/text/Collation.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

// The Msg numbers choose the text and the Err numbers are the codes raised with it, so one text
// can serve several codes: this one goes out with both 30031 and 30032.
constexpr int32_t MsgFieldNoNotFound = 64262;      // "Field #%d not found"
constexpr int32_t MsgNotImplemented = 64280;       // "Not implemented yet"
// Raised with 20050 and the unknown name, and with 20049 and an empty name when an index lists no
// fields at all.
constexpr int32_t MsgCannotFindIndexField = 64300;  // "Cannot find index field '%s'"
constexpr int32_t MsgInvalidIndexName = 64301;      // "Invalid index name '%s'"
constexpr int32_t MsgNoForeignKeyColumns = 64575;
// "Error - no columns specified in foreign key definition, key name = %s, reference table name = %s"

constexpr int32_t ErrCheckFieldNotFound = 30031;
constexpr int32_t ErrNotNullFieldNotFound = 30032;
constexpr int32_t ErrUnknownConstraintType = 30039;
constexpr int32_t ErrNoForeignKeyColumns = 11418;
constexpr int32_t ErrEmptyIndexName = 20048;
constexpr int32_t ErrEmptyIndexFields = 20049;
constexpr int32_t ErrUnknownIndexField = 20050;

// Data-access names are UTF-16 and engine names ANSI, so each name that crosses over passes
// through this pair.
std::u16string Wide(std::string_view Text) { return platform::AnsiToWide(Text); }
std::string Ansi(std::u16string_view Text) { return platform::WideToAnsi(Text); }

// An empty list matches nothing, so BuildEngineIndexDef marks no column from an empty DescFields
// or CaseInsFields unless the matching option applies to the whole index.
bool InNameList(const std::vector<std::string>& List, std::string_view Name) {
    for (const std::string& item : List)
        if (platform::CompareTextAnsi(item, Name, true) == 0) return true;
    return false;
}

// Inverse of ParseNameList for plain names: A and B give "A;B", one name gives no separator, and
// an empty list gives an empty text.
std::string JoinNames(const std::vector<std::string>& Names) {
    std::string text;
    for (size_t i = 0; i < Names.size(); ++i) {
        if (i > 0) text += ';';
        text += Names[i];
    }
    return text;
}

// The visible field standing for the full list's field whose object id is ObjectID;
// nil when that field is not visible. NotFoundCode when no field has the id.
TQR4AdvFieldDef* ConstrainedField(const TQR4FieldDefs& VisibleFieldDefs, const TQR4FieldDefs& AllFieldDefs,
                                  const TQR4AdvFieldDefs& AdvFieldDefs, int32_t ObjectID, int32_t NotFoundCode) {
    // The object id is first turned into a position in the full list, because visible fields refer
    // to the full list by position and not by id.
    const int32_t fieldNo = AllFieldDefs.GetDefNumberByObjectId(ObjectID);
    if (fieldNo < 0) RaiseQR4Error(NotFoundCode, MsgFieldNoNotFound, {ObjectID});
    // Relies on AdvFieldDefs having been built one for one from VisibleFieldDefs, so that index i
    // means the same field in both. With full list A, B, C and visible fields C, A, a constraint
    // on C gives fieldNo 2, which matches visible item 0, and definition 0 is returned.
    for (int32_t i = 0; i < VisibleFieldDefs.Count(); ++i)
        if (VisibleFieldDefs.GetItem(i)->FieldNoReference == fieldNo) return AdvFieldDefs.GetFieldDef(i);
    return nullptr;
}

}  // namespace

// ---- Field definitions ------------------------------------------------------------------

bool FieldDefExists(const platform::TFieldDefs& FieldDefs, std::string_view Name) {
    // The wanted name is converted and upper-cased once, before the loop; both sides must go
    // through the same upper-casing for the comparison to hold.
    const std::u16string wanted = platform::UpperCaseWide(Wide(Name));
    for (int i = 0; i < FieldDefs.Count(); ++i)
        if (platform::UpperCaseWide(FieldDefs.Items(i)->Name()) == wanted) return true;
    return false;
}

// Required is not carried over: the engine states it as a NOT NULL constraint, and this conversion
// has no constraint list to write to.
void FieldDefsToEngineFieldDefs(const platform::TFieldDefs& FieldDefs, TQR4FieldDefs& EngineFieldDefs) {
    EngineFieldDefs.Clear();
    for (int i = 0; i < FieldDefs.Count(); ++i) {
        const platform::TFieldDef& source = *FieldDefs.Items(i);
        TQR4FieldDef* def = EngineFieldDefs.AddCreated();
        def->SetName(Ansi(source.Name()));
        // The data-access type goes through the public type first, and the engine definition then
        // works out its storage type from that and the size.
        def->SetFieldDefDataType(FieldTypeToAdvancedFieldType(source.DataType()), source.Size());
    }
}

void FieldDefsToAdvFieldDefs(const platform::TFieldDefs& FieldDefs, TQR4AdvFieldDefs& AdvFieldDefs) {
    AdvFieldDefs.Clear();
    for (int i = 0; i < FieldDefs.Count(); ++i) {
        const platform::TFieldDef& source = *FieldDefs.Items(i);
        TQR4AdvFieldDef* def = AdvFieldDefs.AddFieldDef();
        def->Name = Ansi(source.Name());
        def->DataType = FieldTypeToAdvancedFieldType(source.DataType());
        def->Size = source.Size();
        def->Required = source.Required();
    }
}

// Only what the data-access definition takes here survives. Default values, bounds, autoincrement
// and BLOB settings are dropped, so a round trip through FieldDefs does not restore them.
void AdvFieldDefsToFieldDefs(const TQR4AdvFieldDefs& AdvFieldDefs, platform::TFieldDefs& FieldDefs) {
    FieldDefs.Clear();
    for (int32_t i = 0; i < AdvFieldDefs.Count(); ++i) {
        const TQR4AdvFieldDef& source = *AdvFieldDefs.GetFieldDef(i);
        FieldDefs.Add(Wide(source.Name), AdvancedToFieldType(source.DataType), source.Size, source.Required);
    }
}

// EngineIndexDefs is input and must be filled beforehand. ConstraintDefs is cleared here, so
// foreign keys have to be appended after this call; added earlier they would be lost.
void AdvFieldDefsToEngineDefs(const TQR4AdvFieldDefs& AdvFieldDefs, TQR4FieldDefs& EngineFieldDefs,
                              const TQR4IndexDefs& EngineIndexDefs, bool Temporary, TQR4ConstraintDefs& ConstraintDefs) {
    EngineFieldDefs.Clear();
    ConstraintDefs.Clear();
    for (int32_t i = 0; i < AdvFieldDefs.Count(); ++i) {
        const TQR4AdvFieldDef& source = *AdvFieldDefs.GetFieldDef(i);
        TQR4FieldDef* def = EngineFieldDefs.AddCreated();
        def->SetName(source.Name);
        def->SetFieldDefDataType(source.DataType, source.Size);
        def->AutoincIncrement = source.AutoincIncrement;
        def->AutoincInitialValue = source.AutoincInitialValue;
        def->AutoincMinValue = source.AutoincMinValue;
        def->AutoincMaxValue = source.AutoincMaxValue;
        def->AutoincCycled = source.AutoincCycled;
        def->DefaultValue().Assign(source.DefaultValue(), true);
        def->BLOBCompressionAlgorithm = ToEngineCompressionAlgorithm(source.BlobCompressionAlgorithm);
        def->BLOBCompressionMode = source.BlobCompressionMode;
        def->BLOBBlockSize = source.BlobBlockSize;
        // A temporary table gets its fields with all the settings above but no constraints, so
        // only the rest of this pass is skipped and the loop goes on to the next field.
        if (Temporary) continue;
        // The constraint takes the name from the engine definition rather than from the source, so
        // both hold the same text even if SetName shortened it.
        if (source.Required) ConstraintDefs.AddNotNull()->ColumnName = def->Name();
        // One bound is enough for a CHECK, and the missing one stays null. A field with a maximum
        // of 10 and no minimum gets a single CHECK with a null MinValue.
        if (!source.MinValue().IsNull() || !source.MaxValue().IsNull()) {
            TQR4ConstraintDefCheck* check = ConstraintDefs.AddCheck();
            check->ColumnName = def->Name();
            check->MinValue().Assign(source.MinValue(), true);
            check->MaxValue().Assign(source.MaxValue(), true);
        }
    }
    if (Temporary) return;
    // Key constraints follow those of the fields. With a required field A, a field B that has a
    // maximum and one primary index, the list reads NOT NULL on A, CHECK on B, then the key.
    for (int32_t i = 0; i < EngineIndexDefs.Count(); ++i)
        IndexDefToConstraintDef(*EngineIndexDefs.GetIndexDef(i), ConstraintDefs);
}

// Works in two passes: the first creates one definition per visible field in the same order, the
// second applies the constraints. The second needs the first to be complete, because
// ConstrainedField addresses the definitions by visible position.
void EngineDefsToAdvFieldDefs(const TQR4FieldDefs& VisibleFieldDefs, const TQR4FieldDefs& AllFieldDefs,
                              const TQR4ConstraintDefs& ConstraintDefs, TQR4AdvFieldDefs& AdvFieldDefs) {
    AdvFieldDefs.Clear();
    for (int32_t i = 0; i < VisibleFieldDefs.Count(); ++i) {
        const TQR4FieldDef& source = *VisibleFieldDefs.GetItem(i);
        TQR4AdvFieldDef* def = AdvFieldDefs.AddFieldDef();
        def->Name = source.Name();
        def->DataType = source.AdvancedFieldType;
        def->Size = source.FieldSize;
        def->AutoincIncrement = source.AutoincIncrement;
        def->AutoincInitialValue = source.AutoincInitialValue;
        def->AutoincMinValue = source.AutoincMinValue;
        def->AutoincMaxValue = source.AutoincMaxValue;
        def->AutoincCycled = source.AutoincCycled;
        def->BlobCompressionAlgorithm = FromEngineCompressionAlgorithm(source.BLOBCompressionAlgorithm);
        def->BlobCompressionMode = source.BLOBCompressionMode;
        def->BlobBlockSize = source.BLOBBlockSize;
        def->DefaultValue().Assign(source.DefaultValue(), true);
    }
    for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
        const TQR4ConstraintDef* item = ConstraintDefs.GetItem(i);
        switch (item->ConstraintType) {
            case ctNotNull: {
                const auto& notNull = static_cast<const TQR4ConstraintDefNotNull&>(*item);
                TQR4AdvFieldDef* field = ConstrainedField(VisibleFieldDefs, AllFieldDefs, AdvFieldDefs,
                                                          notNull.ColumnObjectID, ErrNotNullFieldNotFound);
                // A constraint on a field that exists but is not visible yields nil and is passed
                // over; only an object id unknown to the full list raises an error.
                if (field != nullptr) field->Required = true;
                break;
            }
            case ctCheck: {
                const auto& check = static_cast<const TQR4ConstraintDefCheck&>(*item);
                TQR4AdvFieldDef* field = ConstrainedField(VisibleFieldDefs, AllFieldDefs, AdvFieldDefs,
                                                          check.ColumnObjectID, ErrCheckFieldNotFound);
                // Both bounds are copied even if one is null, which matches the single CHECK per
                // field written by AdvFieldDefsToEngineDefs.
                if (field != nullptr) {
                    field->MinValue().Assign(check.MinValue(), true);
                    field->MaxValue().Assign(check.MaxValue(), true);
                }
                break;
            }
            // Keys and foreign keys have no place in a field definition, so they are skipped on
            // purpose. A new constraint type must be listed in this switch, or reading a table
            // that has one ends in the error below.
            case ctPK:
            case ctFK:
            case ctUnique:
            case ctFKAction:
                break;
            default:
                RaiseQR4Error(ErrUnknownConstraintType, MsgNotImplemented);
        }
    }
}

// Fields are added as not required, and the NOT NULL constraints then switch the flag on one by
// one. CHECK bounds and the other constraint types are ignored.
void EngineDefsToFieldDefs(const TQR4FieldDefs& EngineFieldDefs, const TQR4ConstraintDefs& ConstraintDefs,
                           platform::TFieldDefs& FieldDefs) {
    FieldDefs.Clear();
    for (int32_t i = 0; i < EngineFieldDefs.Count(); ++i) {
        const TQR4FieldDef& source = *EngineFieldDefs.GetItem(i);
        FieldDefs.Add(Wide(source.Name()), AdvancedToFieldType(source.AdvancedFieldType), source.FieldSize, false);
    }
    for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
        const TQR4ConstraintDef* item = ConstraintDefs.GetItem(i);
        if (item->ConstraintType != ctNotNull) continue;
        const auto& notNull = static_cast<const TQR4ConstraintDefNotNull&>(*item);
        const TQR4MetaObjectDef* field = EngineFieldDefs.GetDefByObjectId(notNull.ColumnObjectID);
        // An object id with no field in this list is skipped, while EngineDefsToAdvFieldDefs
        // raises 30032 for an id its full list does not know.
        if (field == nullptr) continue;
        // The data-access definitions carry no object ids, so the field is found again by name,
        // converted in the same way as when it was added.
        const int index = FieldDefs.IndexOf(Wide(field->Name()));
        if (index >= 0) FieldDefs.Items(index)->SetRequired(true);
    }
}

// ---- Foreign keys -----------------------------------------------------------------------

void ForeignKeyDefToConstraintDef(const TQR4ForeignKeyDef& ForeignKeyDef, TQR4ConstraintDefForeignKey& ConstraintDef) {
    ConstraintDef.SetName(ForeignKeyDef.Name);
    ConstraintDef.ReferencedTableName = ToShortString(ForeignKeyDef.ReferencedTableName);
    ConstraintDef.ObjectID = -1;
    // The three casts copy the numeric value, so the public and the engine enumerations must keep
    // the same order; ConstraintDefsToForeignKeyDefs casts back on the same condition.
    ConstraintDef.MatchType = static_cast<TQR4ConstraintForeignKeyMatchType>(ForeignKeyDef.MatchType);
    ConstraintDef.DeleteAction = static_cast<TQR4ConstraintForeignKeyAction>(ForeignKeyDef.DeleteAction);
    ConstraintDef.UpdateAction = static_cast<TQR4ConstraintForeignKeyAction>(ForeignKeyDef.UpdateAction);
    std::vector<std::string> names;
    ParseNameList(&names, ForeignKeyDef.Columns);
    // The check comes after the name, table and actions have been written, so on error the target
    // is already changed, though its old columns are still there.
    if (names.empty())
        RaiseQR4Error(ErrNoForeignKeyColumns, MsgNoForeignKeyColumns,
                      {ForeignKeyDef.Name, ForeignKeyDef.ReferencedTableName});
    ConstraintDef.Columns.clear();
    // Columns are recorded by name only; the id next to each stays -1 because nothing here looks
    // the column up.
    for (const std::string& name : names) ConstraintDef.Columns.push_back({ToShortString(name), -1});
}

// Does not clear ConstraintDefs, so the foreign keys join whatever constraints are already there.
// Call it after AdvFieldDefsToEngineDefs, which empties the list.
void ForeignKeyDefsToConstraintDefs(const TQR4ForeignKeyDefs& ForeignKeyDefs, TQR4ConstraintDefs& ConstraintDefs) {
    for (int32_t i = 0; i < ForeignKeyDefs.Count(); ++i)
        ForeignKeyDefToConstraintDef(*ForeignKeyDefs.GetForeignKeyDef(i), *ConstraintDefs.AddFK());
}

void ConstraintDefsToForeignKeyDefs(const TQR4ConstraintDefs& ConstraintDefs, TQR4ForeignKeyDefs& ForeignKeyDefs) {
    ForeignKeyDefs.Clear();
    for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
        const TQR4ConstraintDef* item = ConstraintDefs.GetItem(i);
        // The type test also makes the cast below valid, since only an item marked ctFK is read as
        // a foreign key.
        if (item->ConstraintType != ctFK) continue;
        const auto& source = static_cast<const TQR4ConstraintDefForeignKey&>(*item);
        TQR4ForeignKeyDef* def = ForeignKeyDefs.AddForeignKeyDef();
        def->Name = source.Name();
        def->ReferencedTableName = source.ReferencedTableName;
        def->MatchType = static_cast<TQR4ForeignKeyMatchType>(source.MatchType);
        def->DeleteAction = static_cast<TQR4ForeignKeyAction>(source.DeleteAction);
        def->UpdateAction = static_cast<TQR4ForeignKeyAction>(source.UpdateAction);
        std::vector<std::string> names;
        for (const TQR4ConstraintColumn& column : source.Columns) names.push_back(column.ColumnName);
        def->Columns = JoinNames(names);
    }
}

// The comparison ignores case, but NewName is stored exactly as given. Only the table reference
// changes; the key's own name and columns stay as they are.
void ReplaceReferencedTableName(std::string_view OldName, std::string_view NewName, TQR4ForeignKeyDefs& ForeignKeyDefs) {
    const std::string oldName = platform::UpperCaseAnsi(OldName);
    for (int32_t i = 0; i < ForeignKeyDefs.Count(); ++i) {
        TQR4ForeignKeyDef* def = ForeignKeyDefs.GetForeignKeyDef(i);
        if (platform::UpperCaseAnsi(def->ReferencedTableName) == oldName) def->ReferencedTableName = NewName;
    }
}

// ---- Name lists -------------------------------------------------------------------------

std::string CommasToSemicolons(std::string_view Text) {
    std::string result(Text);
    for (char& c : result)
        if (c == ',') c = ';';
    return result;
}

// Commas are unified first because the extraction splits at semicolons: "A, B;C" gives A, B and C.
// An empty text leaves the list empty, which callers use to tell that no names were given.
void ParseNameList(std::vector<std::string>* List, std::string_view Text) {
    const std::u16string text = Wide(CommasToSemicolons(Text));
    if (List == nullptr) return;
    List->clear();
    // ExtractFieldName moves pos past the name it returns, and that is what ends the loop.
    size_t pos = 0;
    while (pos < text.size()) List->push_back(Ansi(platform::ExtractFieldName(text, pos)));
}

// ---- Indexes ----------------------------------------------------------------------------

void BuildEngineIndexDef(TQR4IndexDef& EngineIndexDef, std::string_view Name, std::string_view Fields,
                         platform::TIndexOptions Options, std::string_view DescFields, std::string_view CaseInsFields,
                         const platform::TFieldDefs* FieldDefs, const TQR4AdvFieldDefs* AdvFieldDefs) {
    // Both checks run before the target is touched. An unknown field is only found in the loop
    // below, when the name, options and earlier columns have already been written.
    if (Name.empty()) RaiseQR4Error(ErrEmptyIndexName, MsgInvalidIndexName, {""});
    if (Fields.empty()) RaiseQR4Error(ErrEmptyIndexFields, MsgCannotFindIndexField, {""});
    EngineIndexDef.SetName(Name);
    EngineIndexDef.IndexType = itBTree;
    EngineIndexDef.Unique = Options.Contains(platform::ixUnique);
    EngineIndexDef.Primary = Options.Contains(platform::ixPrimary);
    std::vector<std::string> fields;
    std::vector<std::string> descending;
    std::vector<std::string> caseInsensitive;
    ParseNameList(&fields, Fields);
    ParseNameList(&descending, DescFields);
    ParseNameList(&caseInsensitive, CaseInsFields);
    EngineIndexDef.SetColumnCount(static_cast<int32_t>(fields.size()));
    // The option covers every column only when no list is given; a list takes precedence. For
    // fields "A;B" with ixDescending, an empty DescFields makes both descending, while DescFields
    // "B" makes only B so.
    const bool allDescending = Options.Contains(platform::ixDescending) && descending.empty();
    const bool allCaseInsensitive = Options.Contains(platform::ixCaseInsensitive) && caseInsensitive.empty();
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string& name = fields[i];
        // One of the two sources is enough. If both are nil no field can be known, and the first
        // one raises the error.
        const bool known = (FieldDefs != nullptr && FieldDefExists(*FieldDefs, name)) ||
                           (AdvFieldDefs != nullptr && AdvFieldDefs->Find(name) != nullptr);
        if (!known) RaiseQR4Error(ErrUnknownIndexField, MsgCannotFindIndexField, {name});
        TQR4IndexColumn& column = EngineIndexDef.GetColumn(static_cast<int32_t>(i));
        column.FieldName = name;
        // A name in DescFields that is not among the index fields has no effect, since only the
        // index's own columns are looked up.
        column.Descending = allDescending || InNameList(descending, name);
        column.CaseInsensitive = allCaseInsensitive || InNameList(caseInsensitive, name);
    }
}

void IndexDefToEngineIndexDef(const platform::TIndexDef& IndexDef, TQR4IndexDef& EngineIndexDef,
                              const platform::TFieldDefs* FieldDefs, const TQR4AdvFieldDefs* AdvFieldDefs) {
    // The converted texts are temporaries passed as views. They live until this call ends, which
    // is long enough because BuildEngineIndexDef uses them only while it runs; do not split them
    // into stored views.
    BuildEngineIndexDef(EngineIndexDef, Ansi(IndexDef.Name()), Ansi(IndexDef.Fields()), IndexDef.Options(),
                        Ansi(IndexDef.DescFields()), Ansi(IndexDef.CaseInsFields()), FieldDefs, AdvFieldDefs);
}

void IndexDefsToEngineIndexDefs(const platform::TIndexDefs& IndexDefs, TQR4IndexDefs& EngineIndexDefs,
                                const platform::TFieldDefs* FieldDefs, const TQR4AdvFieldDefs* AdvFieldDefs) {
    // The old indexes go first, so a field error part way leaves the indexes converted so far and
    // not the former list.
    EngineIndexDefs.Clear();
    for (int i = 0; i < IndexDefs.Count(); ++i)
        IndexDefToEngineIndexDef(*IndexDefs.Items(i), *EngineIndexDefs.AddCreated(), FieldDefs, AdvFieldDefs);
}

void EngineIndexDefsToIndexDefs(const TQR4IndexDefs& EngineIndexDefs, platform::TIndexDefs& IndexDefs) {
    IndexDefs.Clear();
    for (int32_t i = 0; i < EngineIndexDefs.Count(); ++i) {
        const TQR4IndexDef& source = *EngineIndexDefs.GetIndexDef(i);
        std::vector<std::string> fields;
        std::vector<std::string> descending;
        std::vector<std::string> caseInsensitive;
        // One pass over the columns fills three lists in column order. Columns A descending and B
        // plain give Fields "A;B" and DescFields "A".
        for (int32_t c = 0; c < source.ColumnCount(); ++c) {
            const TQR4IndexColumn& column = source.GetColumn(c);
            fields.push_back(column.FieldName);
            if (column.Descending) descending.push_back(column.FieldName);
            if (column.CaseInsensitive) caseInsensitive.push_back(column.FieldName);
        }
        // ixDescending and ixCaseInsensitive are not set, as the field texts below say it per
        // column. An index with all columns descending comes back listing them all, and
        // BuildEngineIndexDef reads that as the same index.
        platform::TIndexOptions options;
        if (source.Unique) options.Include(platform::ixUnique);
        if (source.Primary) options.Include(platform::ixPrimary);
        platform::TIndexDef* def = IndexDefs.Add(Wide(source.Name()), Wide(JoinNames(fields)), options);
        def->SetDescFields(Wide(JoinNames(descending)));
        def->SetCaseInsFields(Wide(JoinNames(caseInsensitive)));
    }
}

// ---- Compression ------------------------------------------------------------------------

TQR4CompressionAlgorithm ToEngineCompressionAlgorithm(TCompressionAlgorithm Algorithm) {
    // Mapped by name and not by number, so this pair does not depend on how the two enumerations
    // are ordered. A new algorithm needs a case in both functions, or it turns into none.
    switch (Algorithm) {
        case caZLIB: return qcaZLIB;
        case caBZIP: return qcaBZIP;
        case caPPM: return qcaPPM;
        default: return qcaNone;
    }
}

TCompressionAlgorithm FromEngineCompressionAlgorithm(TQR4CompressionAlgorithm Algorithm) {
    switch (Algorithm) {
        case qcaZLIB: return caZLIB;
        case qcaBZIP: return caBZIP;
        case qcaPPM: return caPPM;
        default: return caNone;
    }
}

}  // namespace qr4
