// The conditions the core builds without SQL: filters and Locate, and the inspection
// of a parsed expression.

#include "platform/text/Errors.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDMetaDefs.h"
#include "qrd/expressions/QRDExprMessages.h"
#include "qrd/expressions/QRDExpressions.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

// Prepares conditions that do not come from a full SQL statement. Filter text is parsed, while
// Locate and the foreign-key methods build field comparisons directly and join them by AND when
// there are several. Locate can hold its values as constants, or as numbered variables so that one
// tree serves many searches, with SetLocateParams writing new values into the parameter list. The
// rest inspects the finished tree through its root and gives neutral answers when there is none.
constexpr int32_t MsgBlankCommand = 64708;
constexpr int32_t MsgUnexpectedToken = 64728;
constexpr int32_t MsgCountsDiffer = 64705;
constexpr int32_t MsgEmptyString = 64903;
constexpr int32_t MsgNodeIsNotField = 64697;

// Splits at semicolons and commas, trims each piece and drops blank ones, so " Id; Name,," yields
// "Id" and "Name". Neither separator can be part of a name.
std::vector<std::u16string> SplitNames(std::u16string_view Names) {
    std::vector<std::u16string> result;
    size_t start = 0;
    // When no separator is left, end becomes the text length and start passes it by one, which
    // ends the loop.
    while (start <= Names.size()) {
        size_t end = Names.find_first_of(u";,", start);
        if (end == std::u16string_view::npos) end = Names.size();
        // Everything up to and including the space character is trimmed, so tabs and line breaks
        // go too.
        std::u16string_view name = Names.substr(start, end - start);
        while (!name.empty() && name.front() <= u' ') name.remove_prefix(1);
        while (!name.empty() && name.back() <= u' ') name.remove_suffix(1);
        if (!name.empty()) result.emplace_back(name);
        start = end + 1;
    }
    return result;
}

int32_t CountOfValues(const platform::Variant& Values) {
    // A plain value counts as one. An array with bounds 0 to 2 counts 2 - 0 + 1 = 3, and one whose
    // high bound lies one below its low bound counts 0.
    return Values.IsArray() ? Values.HighBound() - Values.LowBound() + 1 : 1;
}

const platform::Variant& ValueAt(const platform::Variant& Values, int32_t Index) {
    // Index counts from zero. A plain value is returned for any index, which matches its count of
    // one.
    return Values.IsArray() ? Values.Items()[static_cast<size_t>(Index)] : Values;
}

}  // namespace

// Parses Filter as one complete condition. Case is ignored if either the caller or the cursor asks
// for it. A blank text is an error, not a filter that accepts everything.
void TQRDExpression::ParseForFilter(TQRDCursor* Cursor, std::u16string_view Filter, bool CaseInsensitive,
                                    bool PartialKey) {
    LCursor = Cursor;
    FCaseInsensitive = CaseInsensitive || (Cursor != nullptr && Cursor->CaseInsensitive());
    FPartialKey = PartialKey;
    TQRDLexer lexer(Filter, nullptr);
    if (!lexer.GetNextCommand()) RaiseQRDError(30119, MsgBlankCommand);
    // The lexer is a local object, so LLex must not keep pointing at it after the method ends.
    // This guard is declared after the lexer and therefore runs before the lexer is destroyed,
    // also when parsing throws.
    struct Detach {
        TQRDLexer*& lex;
        ~Detach() { lex = nullptr; }
    } detach{LLex};
    ParseForBooleanExpression(&lexer);
    // The whole text is the condition: a token left over, here or in a later command,
    // is a mistake that would otherwise filter on the first part only.
    TToken left;
    // The rest of the current command is checked first and the next command only if nothing is
    // left. "a = 1 b" fails on the first test and "a = 1; b = 2" on the second, and the message
    // gives that token's position.
    if (lexer.GetCurrentToken(left) || (lexer.GetNextCommand() && lexer.GetCurrentToken(left))) {
        RaiseQRDError(12526, MsgUnexpectedToken, {left.Text, left.LineNum, left.ColumnNum});
    }
}

// Builds "field = value" for each name, paired with its value by position. With names "A;B" and
// values 1 and 2 the tree is A = 1 AND B = 2. The old tree is dropped at once, so a failed call
// leaves the expression empty.
void TQRDExpression::ParseForLocate(TQRDCursor* Cursor, std::u16string_view FieldNames,
                                    const platform::Variant& KeyValues, bool CaseInsensitive, bool PartialKey) {
    FRootExprNode.reset();
    LCursor = Cursor;
    F3ValueLogic = false;
    FCaseInsensitive = CaseInsensitive || (Cursor != nullptr && Cursor->CaseInsensitive());
    FPartialKey = PartialKey;
    const std::vector<std::u16string> names = SplitNames(FieldNames);
    const int32_t count = CountOfValues(KeyValues);
    // The counts are compared before the check for no names. A blank name list with a single value
    // fails here as 0 against 1, and with an empty array it passes and fails on the next check.
    if (static_cast<int32_t>(names.size()) != count) {
        RaiseQRDError(30112, MsgCountsDiffer, {static_cast<int32_t>(names.size()), count});
    }
    if (names.empty()) RaiseQRDError(12389, MsgEmptyString);
    std::vector<TQRDExprNodePtr> comparisons;
    for (size_t i = 0; i < names.size(); ++i) {
        auto constant = std::make_unique<TQRDExprNodeConst>(this, true, false);
        constant->Value.SetAsVariant(ValueAt(KeyValues, static_cast<int32_t>(i)));
        constant->Value.ConvertWideStringToAnsiStringIfNotUnicode();
        auto field = std::make_unique<TQRDExprNodeField>(this, Cursor, names[i], u"");
        comparisons.push_back(std::make_unique<TQRDExprNodeComparison>(this, doEQ, std::move(field),
                                                                        std::move(constant), false, FCaseInsensitive,
                                                                        FPartialKey));
    }
    // A single comparison becomes the root itself, without an AND around it.
    if (comparisons.size() == 1) {
        FRootExprNode = std::move(comparisons[0]);
    } else {
        auto root = std::make_unique<TQRDExprNodeBoolean>(this, doAND, true, false);
        for (auto& c : comparisons) root->AddChild(std::move(c));
        FRootExprNode = std::move(root);
    }
    // Runs once the tree is complete, so each constant already sits beside the field it is
    // compared with.
    FRootExprNode->AdjustConstantTypes();
    FBufferNodesValid = false;
}

// This form fixes only the fields. The right side of each comparison is a variable numbered by its
// position in the list, so the tree need not be rebuilt when the values change. It contains no
// constants, so the type adjustment of the other form is left out.
void TQRDExpression::ParseForLocate(TQRDCursor* Cursor, const TQRDWideStringList& FieldNamesList,
                                    bool CaseInsensitive, bool PartialKey) {
    FRootExprNode.reset();
    LCursor = Cursor;
    F3ValueLogic = false;
    FCaseInsensitive = CaseInsensitive || (Cursor != nullptr && Cursor->CaseInsensitive());
    FPartialKey = PartialKey;
    const int32_t count = FieldNamesList.Count();
    if (count == 0) RaiseQRDError(12390, MsgEmptyString);
    auto& creator = ExprLinks().VariableCreator;
    if (!creator) throw platform::EAbstractError("TQRDExprNodeVariable", "Create");
    std::vector<TQRDExprNodePtr> comparisons;
    for (int32_t i = 0; i < count; ++i) {
        auto field = std::make_unique<TQRDExprNodeField>(this, Cursor, FieldNamesList.GetStrings(i), u"");
        // The variable has no name and no stored function. Its index i is all that identifies it.
        comparisons.push_back(std::make_unique<TQRDExprNodeComparison>(
            this, doEQ, std::move(field), creator(this, u"", nullptr, i), false,
            FCaseInsensitive, FPartialKey));
    }
    if (comparisons.size() == 1) {
        FRootExprNode = std::move(comparisons[0]);
    } else {
        auto root = std::make_unique<TQRDExprNodeBoolean>(this, doAND, FCaseInsensitive, false);
        for (auto& c : comparisons) root->AddChild(std::move(c));
        FRootExprNode = std::move(root);
    }
    FBufferNodesValid = false;
}

// Writes the search values into the existing parameter entries by position. A parameter list must
// be present and hold exactly as many entries as there are values. Both checks come before the
// first write, so a mismatch changes nothing.
void TQRDExpression::SetLocateParams(const platform::Variant& KeyValues) {
    if (LParams == nullptr) RaiseQRDError(12391, ExprMsgNilPointer);
    const int32_t count = CountOfValues(KeyValues);
    if (LParams->Count() != count) RaiseQRDError(12392, MsgCountsDiffer, {LParams->Count(), count});
    for (int32_t i = 0; i < count; ++i) {
        TQRDSQLParam* entry = LParams->Items(i);
        // The type has to be read before SetAsVariant, which may replace it with that of the new
        // value.
        const bool wasWide = entry->IsWideStringDataType();
        entry->SetAsVariant(ValueAt(KeyValues, i));
        // An entry keeps the ANSI text type it was first given.
        if (!wasWide && entry->IsWideStringDataType()) entry->Cast(bftChar);
    }
}

// Builds the condition that finds the referenced row for the current row of Cursor. Field names
// come from the primary index and values from the constraint's columns in Cursor. For a constraint
// on (X, Y) against a key (A, B) this gives A = value of X AND B = value of Y.
void TQRDExpression::PrepareForeignKeyCheck(TQRDCursor* ReferencedCursor, TQRDCursor* Cursor,
                                            const TQRDConstraintDefForeignKey& ConstraintDef,
                                            const TQRDIndexDef& PrimaryIndex) {
    FRootExprNode.reset();
    FBufferNodesValid = false;
    LCursor = ReferencedCursor;
    F3ValueLogic = false;
    FCaseInsensitive = Cursor->CaseInsensitive();
    FPartialKey = false;
    std::vector<TKeyComparison> columns;
    // Constraint column i belongs to index column i, so the index must have at least as many
    // columns as the constraint, in the same order.
    for (size_t i = 0; i < ConstraintDef.Columns.size(); ++i) {
        columns.push_back({PrimaryIndex.Columns(static_cast<int32_t>(i)).FieldName(),
                           Cursor->FieldDefs()->GetDefNumberByObjectId(ConstraintDef.Columns[i].ColumnObjectID)});
    }
    PrepareKeyConditions(ReferencedCursor, Cursor, columns);
}

// Works in the opposite direction to PrepareForeignKeyCheck: the fields are the constraint's
// columns, and the values are the primary key columns of the current row in Cursor.
void TQRDExpression::PrepareForeignKeyActionFilter(TQRDCursor* ReferencedCursor, TQRDCursor* Cursor,
                                                   const TQRDConstraintDefForeignKeyAction& ConstraintDef,
                                                   const TQRDIndexDef& PrimaryIndex) {
    FRootExprNode.reset();
    FBufferNodesValid = false;
    LCursor = ReferencedCursor;
    // Partial matching turns on three-valued logic, and PrepareKeyConditions then keeps
    // comparisons with NULL instead of leaving them out.
    F3ValueLogic = ConstraintDef.MatchType == cfkmtPartial;
    FCaseInsensitive = false;
    FPartialKey = false;
    std::vector<TKeyComparison> columns;
    for (size_t i = 0; i < ConstraintDef.Columns.size(); ++i) {
        columns.push_back({ConstraintDef.Columns[i].ColumnName,
                           Cursor->FieldDefs()->GetDefNumberByName(
                               PrimaryIndex.Columns(static_cast<int32_t>(i)).FieldName())});
    }
    PrepareKeyConditions(ReferencedCursor, Cursor, columns);
}

// Reads each key value from the current row of Cursor and compares it with the field of the same
// position in ReferencedCursor. The settings must be in place beforehand, because F3ValueLogic and
// FCaseInsensitive are used while the nodes are built. If every value is skipped the root stays
// null and the expression is empty.
void TQRDExpression::PrepareKeyConditions(TQRDCursor* ReferencedCursor, TQRDCursor* Cursor,
                                          const std::vector<TKeyComparison>& Columns) {
    TQRDExprNodePtr root;
    TQRDExprNode* andNode = nullptr;
    for (size_t i = 0; i < Columns.size(); ++i) {
        auto constant = std::make_unique<TQRDExprNodeConst>(this, false, false);
        Cursor->GetFieldValue(constant->Value, Columns[i].ValueFieldNo, true, true);
        // Under two-valued logic a NULL key value matches nothing and constrains nothing.
        if (constant->Value.IsNull() && !F3ValueLogic) continue;
        constant->Value.ConvertWideStringToAnsiStringIfNotUnicode();
        auto field = std::make_unique<TQRDExprNodeField>(this, ReferencedCursor, Columns[i].FieldName, u"");
        auto comparison = std::make_unique<TQRDExprNodeComparison>(this, doEQ, std::move(field), std::move(constant),
                                                                   F3ValueLogic, FCaseInsensitive, false);
        // An AND node is created at the first usable value unless that is the last column. With
        // two values the first creates the AND and the second joins it. If the first of two is
        // NULL, the second stands alone as the root.
        if (andNode != nullptr) {
            andNode->AddChild(std::move(comparison));
        } else if (i + 1 == Columns.size()) {
            root = std::move(comparison);
        } else {
            root = std::make_unique<TQRDExprNodeBoolean>(this, doAND, FCaseInsensitive, false);
            // A second, non-owning pointer to the root, kept so that later columns can be added to
            // it.
            andNode = root.get();
            andNode->AddChild(std::move(comparison));
        }
    }
    if (root) root->AdjustConstantTypes();
    FRootExprNode = std::move(root);
    FBufferNodesValid = false;
}

// The node type matters as well as the value: a field that happens to hold NULL is not a NULL
// constant.
bool TQRDExpression::IsNullConst() const {
    return dynamic_cast<const TQRDExprNodeConst*>(FRootExprNode.get()) != nullptr && FRootExprNode->Value.IsNull();
}

bool TQRDExpression::IsField() const { return dynamic_cast<const TQRDExprNodeField*>(FRootExprNode.get()) != nullptr; }

bool TQRDExpression::IsConst() const { return dynamic_cast<const TQRDExprNodeConst*>(FRootExprNode.get()) != nullptr; }

// Raises an error unless the root itself is a field, so callers should ask IsField first. A field
// inside a larger expression does not count.
void TQRDExpression::GetFieldInfo(std::u16string& TableName, std::u16string& FieldName) const {
    const auto* field = dynamic_cast<const TQRDExprNodeField*>(FRootExprNode.get());
    if (field == nullptr) RaiseQRDError(30198, MsgNodeIsNotField);
    TableName = field->TableName();
    FieldName = field->FieldName();
}

// One incompatible comparison directly under an AND is enough, since all its parts must hold
// together. Deeper levels are not searched, and an OR at the root gives false whatever its
// branches contain.
bool TQRDExpression::IsIncompatible() const {
    TQRDExprNode* root = FRootExprNode.get();
    if (auto* comparison = dynamic_cast<TQRDExprNodeComparison*>(root)) return comparison->IsIncompatible();
    if (root == nullptr || root->Operator != doAND || dynamic_cast<TQRDExprNodeBoolean*>(root) == nullptr) return false;
    for (auto& child : root->Children) {
        auto* comparison = dynamic_cast<TQRDExprNodeComparison*>(child.get());
        if (comparison != nullptr && comparison->IsIncompatible()) return true;
    }
    return false;
}

// An empty expression has the type aftUnknown, and the size and precision methods below return 0
// for it.
TQRDAdvancedFieldType TQRDExpression::GetDataType() {
    return FRootExprNode ? FRootExprNode->GetDataType() : aftUnknown;
}

int32_t TQRDExpression::GetDataSize() { return FRootExprNode ? FRootExprNode->GetDataSize() : 0; }

int32_t TQRDExpression::GetPrecision() { return FRootExprNode ? FRootExprNode->GetPrecision() : 0; }

void TQRDExpression::ExtractAllParameterNodes(std::vector<TQRDExprNode*>& NodeList) {
    if (FRootExprNode) FRootExprNode->ExtractAllParameterNodes(NodeList);
}

// Moves the external fields out of the tree into FieldNodeList, which then owns them, and puts
// constants in their place. ConstNodeList holds plain pointers to those constants, which the tree
// still owns, so they are valid only as long as it is. Returns false when the root reports nothing
// to extract.
bool TQRDExpression::ExtractAllExternalFieldNodes(std::vector<TQRDExprNodePtr>& FieldNodeList,
                                                  std::vector<TQRDExprNode*>& ConstNodeList, TQRDAOBase* AO) {
    if (!FRootExprNode || !FRootExprNode->ExtractAllExternalFieldNodes(FieldNodeList, ConstNodeList, AO)) return false;
    FBufferNodesValid = false;
    // A node can exchange its children but not itself, so a field at the root has to be replaced
    // by the expression that owns it.
    if (dynamic_cast<TQRDExprNodeField*>(FRootExprNode.get()) != nullptr) {
        // The root itself: it moves to the list as a child would, and its placeholder
        // becomes the root.
        auto placeholder = std::make_unique<TQRDExprNodeConst>(this);
        // The pointer is stored before ownership moves to FRootExprNode. The object does not
        // change its address in that move, so the pointer remains valid.
        ConstNodeList.push_back(placeholder.get());
        FieldNodeList.push_back(std::move(FRootExprNode));
        FRootExprNode = std::move(placeholder);
    }
    return true;
}

void TQRDExpression::CheckInvalidFieldNames() {
    if (FRootExprNode) FRootExprNode->CheckInvalidFieldNames();
}

void TQRDExpression::UpdateExpressionParams() {
    if (FRootExprNode) FRootExprNode->UpdateExpressionParams();
}

}  // namespace qrd
