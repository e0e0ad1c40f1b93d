// The data-access layer's provider support: the dataset's default answers and the
// provider's SQL helpers.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/db/Params.h"
#include "platform/db/ProviderSupport.h"
#include "platform/text/CaseMap.h"
#include "platform/text/Unicode.h"

namespace platform {

// ---- The dataset's defaults ----

int64_t TDataSet::PSExecuteStatement(const std::u16string&, TParams*, std::unique_ptr<TDataSet>*) {
    DatabaseError(ProviderNotSupportedText, this);
}

void TDataSet::PSExecute() { DatabaseError(ProviderNotSupportedText, this); }

void TDataSet::PSSetCommandText(const std::u16string& CommandText) {
    // Empty text asks for nothing, so it is accepted even without provider support; the same goes
    // for a missing or empty parameter list in PSSetParams.
    if (!CommandText.empty()) DatabaseError(ProviderNotSupportedText, this);
}

void TDataSet::PSSetParams(TParams* AParams) {
    if (AParams != nullptr && AParams->Count() > 0) DatabaseError(ProviderNotSupportedText, this);
}

// Joins the names of the fields flagged pfInKey in field order, for example "ID;LINE". The result
// is empty when no field carries the flag.
std::u16string TDataSet::PSGetKeyFields() {
    std::u16string keys;
    for (int i = 0; i < FFields.Count(); ++i) {
        const TField* field = FFields.Fields(i);
        if (!field->ProviderFlags().Contains(pfInKey)) continue;
        if (!keys.empty()) keys += u';';
        keys += field->FieldName();
    }
    return keys;
}

void TDataSet::PSReset() {
    // A closed dataset has no position to reset and is not opened for it.
    if (!Active()) return;
    CheckBrowseMode();
    First();
}

std::unique_ptr<EUpdateError> TDataSet::PSGetUpdateException(const std::exception& E, const EUpdateError* Prev) {
    // An update error is copied as it stands, with its codes; other exceptions are wrapped by
    // message alone. The caller owns the result either way.
    if (const auto* update = dynamic_cast<const EUpdateError*>(&E)) return std::make_unique<EUpdateError>(*update);
    std::u16string message;
    if (const auto* error = dynamic_cast<const Exception*>(&E))
        message = error->Message();
    else
        message = Utf8ToWide(E.what());
    // The wrapped error has no code of its own, so 0 is passed, followed by the code of Prev or 0
    // when there is none.
    return std::make_unique<EUpdateError>(std::move(message), u"", 0, Prev != nullptr ? Prev->ErrorCode() : 0);
}

// ---- Building blocks of the dataset classes ----

void AssignProviderParams(TParams& Target, const TParams* Source) {
    if (Source == nullptr) return;
    if (Target.Count() == 0) {
        Target.Assign(*Source);
        return;
    }
    // Parameters are matched by position, not by name. A target of A, B and a source of X, Y, Z
    // gives A and B with the contents of X and Y, followed by a new Z.
    for (int i = 0; i < Source->Count(); ++i) {
        const TParam& item = *Source->Items(i);
        if (i < Target.Count()) {
            TParam* existing = Target.Items(i);
            // Held as a copy, because Assign may replace the name that has to be restored
            // afterwards.
            const std::u16string name = existing->Name();
            existing->Assign(item);
            existing->SetName(name);
        } else {
            Target.CreateParam(item.DataType(), item.Name())->Assign(item);
        }
    }
}

void SetParamsAsRange(TDataSet& Table, TParams* AParams, const TRangeOperations& Range) {
    auto assign = [&] {
        for (int i = 0; i < AParams->Count(); ++i) {
            const TParam* param = AParams->Items(i);
            // A parameter without a name belongs to the index field at the same position; a named
            // one finds its field in the table.
            TField* field = param->Name().empty() ? Range.IndexField(i) : Table.FieldByName(param->Name());
            field->SetAsVariant(param->Value());
        }
    };
    if (AParams != nullptr && AParams->Count() > 0) {
        // The table is opened before the range calls. Start and end then receive the same values,
        // so the range covers the records equal to the parameters.
        Table.Open();
        Range.SetRangeStart();
        assign();
        Range.SetRangeEnd();
        assign();
        Range.ApplyRange();
    } else if (Table.Active()) {
        // Without parameters a former range is lifted, but a closed table is not opened just for
        // that.
        Range.CancelRange();
    }
    Table.PSReset();
}

bool RunUpdateRecordEvent(const std::function<void(TDataSet&, TUpdateKind, TUpdateAction&)>& Event,
                          TUpdateKind UpdateKind, TDataSet& Delta) {
    if (!Event) return false;
    // A handler that does not set the action leaves uaFail. Only uaApplied returns true, so false
    // covers both a missing handler and one that did not apply the update.
    TUpdateAction action = uaFail;
    Event(Delta, UpdateKind, action);
    return action == uaApplied;
}

// ---- SQL helpers ----

namespace {

// Quoted names have a kind of their own so that a column called "ORDER" in quotes is never taken
// for the keyword.
enum class TokenKind { Word, Quoted, Number, Symbol };

struct Token {
    TokenKind Kind;
    std::u16string Text;  // a quoted or bracketed name without its quotes
    // Both parentheses of a pair carry the outer depth and their contents one more. In "(SELECT"
    // the bracket has depth 0 and the word depth 1, which hides subqueries from IsKeyword.
    int Depth;            // parentheses around the token
};

bool IsWordChar(char16_t c) {
    // Every code unit from 0x80 up counts as part of a word, so accented letters and surrogate
    // pairs do not split a name.
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' ||
           c == u'$' || c == u'#' || c >= 0x80;
}

// The text's tokens; comments, blanks and string literals are left out (a literal is
// never a name or a keyword).
std::vector<Token> Tokens(std::u16string_view SQL) {
    std::vector<Token> tokens;
    int depth = 0;
    size_t i = 0;
    const size_t n = SQL.size();
    while (i < n) {
        const char16_t c = SQL[i];
        if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
            ++i;
        } else if (c == u'-' && i + 1 < n && SQL[i + 1] == u'-') {
            while (i < n && SQL[i] != u'\n') ++i;
        } else if (c == u'/' && i + 1 < n && SQL[i + 1] == u'*') {
            const size_t end = SQL.find(u"*/", i + 2);
            // A comment that is never closed swallows the rest of the text.
            i = end == std::u16string_view::npos ? n : end + 2;
        } else if (c == u'\'') {
            for (++i; i < n; ++i) {
                if (SQL[i] != u'\'') continue;
                // A doubled quote is part of the literal, so 'it''s' is skipped as one piece
                // instead of ending after "it".
                if (i + 1 < n && SQL[i + 1] == u'\'') {
                    ++i;
                    continue;
                }
                break;
            }
            ++i;
        } else if (c == u'"' || c == u'[' || c == u'`') {
            const char16_t close = c == u'[' ? u']' : c;
            const size_t end = SQL.find(close, i + 1);
            // A missing closing quote makes the name run to the end of the text. The index then
            // lands past n, which simply ends the loop.
            const size_t stop = end == std::u16string_view::npos ? n : end;
            tokens.push_back({TokenKind::Quoted, std::u16string(SQL.substr(i + 1, stop - i - 1)), depth});
            i = stop + 1;
        } else if (IsWordChar(c)) {
            const size_t start = i;
            while (i < n && IsWordChar(SQL[i])) ++i;
            const std::u16string text(SQL.substr(start, i - start));
            // The first character alone decides, so "2nd" is a Number too; GetIndexForOrderBy
            // therefore checks each digit.
            const bool number = text[0] >= u'0' && text[0] <= u'9';
            tokens.push_back({number ? TokenKind::Number : TokenKind::Word, text, depth});
        } else {
            // The depth falls before a closing bracket is stored and rises after an opening one,
            // which gives both the outer depth. A stray closing bracket cannot take it below zero.
            if (c == u')' && depth > 0) --depth;
            tokens.push_back({TokenKind::Symbol, std::u16string(1, c), depth});
            if (c == u'(') ++depth;
            ++i;
        }
    }
    return tokens;
}

bool IsKeyword(const Token& T, std::u16string_view Word) {
    // Word must be given in upper case, since only the token's text is converted.
    return T.Kind == TokenKind::Word && T.Depth == 0 && UpperCaseWide(T.Text) == Word;
}

// Keywords pass this test as well, so callers must rule them out where one could stand in place of
// a name.
bool IsName(const Token& T) { return T.Kind == TokenKind::Word || T.Kind == TokenKind::Quoted; }

// A name of dotted parts starting at Pos: the last part, Pos moved past the name.
std::u16string ReadName(const std::vector<Token>& Tokens, size_t& Pos) {
    // Pos must be a valid index on entry. For dbo.Orders the result is "Orders" and Pos moves on
    // by three tokens.
    std::u16string name = Tokens[Pos++].Text;
    while (Pos + 1 < Tokens.size() && Tokens[Pos].Kind == TokenKind::Symbol && Tokens[Pos].Text == u"." &&
           IsName(Tokens[Pos + 1])) {
        name = Tokens[Pos + 1].Text;
        Pos += 2;
    }
    return name;
}

size_t FindKeyword(const std::vector<Token>& Tokens, std::u16string_view Word, size_t From = 0) {
    for (size_t i = From; i < Tokens.size(); ++i)
        if (IsKeyword(Tokens[i], Word)) return i;
    // The token count stands for "not found", which the callers catch with their test of pos + 1
    // against the size.
    return Tokens.size();
}

// Appends a copy of Def with every attribute to List.
void AddCopy(TIndexDefs& List, const TIndexDef& Def) {
    TIndexDef* copy = List.Add(Def.Name(), Def.Fields(), Def.Options());
    copy->SetDescFields(Def.DescFields());
    copy->SetCaseInsFields(Def.CaseInsFields());
}

}  // namespace

// Names the table only for a SELECT whose first source is a plain name with no second table beside
// it; otherwise the result is empty.
std::u16string GetTableNameFromSQL(std::u16string_view SQL) {
    const std::vector<Token> tokens = Tokens(SQL);
    if (tokens.empty() || !IsKeyword(tokens[0], u"SELECT")) return {};
    size_t pos = FindKeyword(tokens, u"FROM");
    // A subquery after FROM starts with a bracket, which is not a name, so it gives an empty
    // result.
    if (pos + 1 >= tokens.size() || !IsName(tokens[pos + 1])) return {};
    ++pos;
    std::u16string name = ReadName(tokens, pos);
    // An alias may follow; a comma or a join names a second table.
    static constexpr std::u16string_view Joins[] = {u"JOIN", u"INNER", u"LEFT", u"RIGHT", u"FULL", u"CROSS", u"NATURAL"};
    static constexpr std::u16string_view Clauses[] = {u"WHERE", u"GROUP", u"ORDER", u"HAVING", u"UNION",
                                                      u"EXCEPT", u"INTERSECT", u"LIMIT"};
    auto isOneOf = [&](const Token& t, auto& words) {
        for (std::u16string_view word : words)
            if (IsKeyword(t, word)) return true;
        return false;
    };
    if (pos < tokens.size() && IsKeyword(tokens[pos], u"AS")) ++pos;
    // Steps over an alias such as o in "FROM Orders o". Without the test against Joins, the word
    // JOIN in "FROM A JOIN B" would pass for an alias and A would be returned as the only table.
    if (pos < tokens.size() && IsName(tokens[pos]) && tokens[pos].Depth == 0 && !isOneOf(tokens[pos], Joins) &&
        !isOneOf(tokens[pos], Clauses))
        ++pos;
    if (pos < tokens.size() &&
        ((tokens[pos].Kind == TokenKind::Symbol && tokens[pos].Text == u",") || isOneOf(tokens[pos], Joins)))
        return {};
    return name;
}

std::unique_ptr<TIndexDefs> GetIndexForOrderBy(std::u16string_view SQL, TDataSet& DataSet) {
    const std::vector<Token> tokens = Tokens(SQL);
    // An ORDER BY inside brackets, as in a window function, has a greater depth and is passed
    // over.
    size_t pos = FindKeyword(tokens, u"ORDER");
    if (pos + 1 >= tokens.size() || !IsKeyword(tokens[pos + 1], u"BY")) return nullptr;
    pos += 2;
    std::u16string fields, descFields;
    auto append = [](std::u16string& list, const std::u16string& name) {
        if (!list.empty()) list += u';';
        list += name;
    };
    while (pos < tokens.size()) {
        std::u16string name;
        if (tokens[pos].Kind == TokenKind::Number) {
            int number = 0;
            for (char16_t c : tokens[pos].Text) {
                // The limit is tested before each multiplication, so the value cannot exceed
                // 100000 * 10 + 9 and int does not overflow. Both an overlong number and a
                // non-digit leave 0, which is rejected below.
                if (c < u'0' || c > u'9' || number > 100000) {
                    number = 0;
                    break;
                }
                number = number * 10 + (c - u'0');
            }
            ++pos;
            if (number < 1 || number > DataSet.Fields().Count()) return nullptr;
            // Column numbers start at 1 and fields at 0, so "ORDER BY 2" takes the field at index
            // 1.
            name = DataSet.Fields().Fields(number - 1)->FieldName();
        } else if (IsName(tokens[pos])) {
            name = ReadName(tokens, pos);
        } else {
            return nullptr;
        }
        append(fields, name);
        if (pos < tokens.size() && (IsKeyword(tokens[pos], u"ASC") || IsKeyword(tokens[pos], u"DESC"))) {
            // Descending names go into both lists: "A, B DESC" gives the fields "A;B" and the
            // descending fields "B".
            if (IsKeyword(tokens[pos], u"DESC")) append(descFields, name);
            ++pos;
        }
        if (pos >= tokens.size() || tokens[pos].Kind != TokenKind::Symbol || tokens[pos].Text != u",") break;
        ++pos;
    }
    // Nothing after BY leaves the list empty, and then there is no order to describe.
    if (fields.empty()) return nullptr;
    auto order = std::make_unique<TIndexDefs>(nullptr);
    TIndexDef* def = order->Add(u"ORDER BY", fields, {});
    if (!descFields.empty()) def->SetDescFields(descFields);
    return order;
}

std::unique_ptr<TIndexDefs> SelectIndexDefs(const TIndexDefs& Source, TIndexOptions IndexTypes) {
    auto result = std::make_unique<TIndexDefs>(nullptr);
    for (int i = 0; i < Source.Count(); ++i) {
        const TIndexDef* def = Source.Items(i);
        // An empty set of types selects every index. Otherwise one shared option is enough: asking
        // for primary and unique also keeps an index that is only unique.
        if (!IndexTypes.Empty() && (def->Options() * IndexTypes).Empty()) continue;
        AddCopy(*result, *def);
    }
    return result;
}

bool IndexFieldsExist(const TDataSet& DataSet, const TIndexDef& Def) {
    const std::u16string& names = Def.Fields();
    size_t pos = 0;
    // The loop relies on ExtractFieldName to move pos past each name. An index without field names
    // passes the test.
    while (pos < names.size())
        if (DataSet.FindField(ExtractFieldName(names, pos)) == nullptr) return false;
    return true;
}

// List order decides between several matches, and an index naming a field the dataset lacks is
// passed over.
const TIndexDef* FirstIndexWith(const TIndexDefs& Defs, TIndexOption Option, const TDataSet& DataSet) {
    for (int i = 0; i < Defs.Count(); ++i) {
        const TIndexDef* def = Defs.Items(i);
        if (def->Options().Contains(Option) && IndexFieldsExist(DataSet, *def)) return def;
    }
    return nullptr;
}

std::unique_ptr<TIndexDefs> TableDefaultOrder(const TIndexDefs& Defs, const TIndexDef* Chosen,
                                              const TDataSet& DataSet) {
    // The chosen index wins if all its fields exist; if not, it is dropped without an error and
    // the first usable primary index is tried, then the first unique one.
    const TIndexDef* def = Chosen != nullptr && IndexFieldsExist(DataSet, *Chosen) ? Chosen : nullptr;
    if (def == nullptr) def = FirstIndexWith(Defs, ixPrimary, DataSet);
    if (def == nullptr) def = FirstIndexWith(Defs, ixUnique, DataSet);
    if (def == nullptr) return nullptr;
    auto order = std::make_unique<TIndexDefs>(nullptr);
    // The result holds its own copy, so the caller can keep or change it without touching Defs.
    AddCopy(*order, *def);
    return order;
}

}  // namespace platform
