// The grouping operator's hash path: the groups of a child read in any order are
// gathered in a hash of their keys, each with its aggregates' running values, and
// delivered sorted by key, as the ordered path delivers them. Past the memory budget the
// child's rows are copied into a table indexed on the group columns instead.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/text/Unicode.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/components/QRDTable.h"
#include "qrd/expressions/QRDExprNodesAggregates.h"
#include "qrd/expressions/QRDExprNodesBasic.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/query/QRDAOGroupBy.h"

namespace qrd {

namespace {

// Process-wide settings and counters, atomic because any thread may group or change them. The
// budget starts at 32 << 20 = 33554432 bytes and is compared with an estimate per group, not with
// measured allocations.
std::atomic<int64_t> HashBudget{32 << 20};
std::atomic<bool> HashEnabled{true};
std::atomic<int64_t> HashRuns{0};
std::atomic<int64_t> CopiedRuns{0};

// Aggregates whose running values are the count, the sum and the value alone.
bool HasFixedState(const TQRDExprNodeAggregated& Node) {
    // DISTINCT is refused because the values already seen would have to be kept for each group,
    // and TAggregateState has no place for them. An operator not listed here also falls back to
    // the ordered path.
    switch (Node.Operator) {
        case doSUM:
        case doAVG:
        case doMIN:
        case doMAX:
        case doCOUNT:
        case doCOUNTALL:
            return !Node.distinct;
        default:
            return false;
    }
}

// Nodes that compute from their operands alone (fields and aggregates are tested apart).
bool IsPlainNode(std::u16string_view Name) {
    // This is a list of admitted class names, so a node class that is not named here keeps the
    // query off the hash path. Add a class only if its result depends on nothing but its operands.
    static constexpr std::u16string_view plain[] = {
        u"TQRDExprNodeArithmetic",       u"TQRDExprNodeBoolean",         u"TQRDExprNodeCase",
        u"TQRDExprNodeCast",             u"TQRDExprNodeCoalesceFunction", u"TQRDExprNodeComparison",
        u"TQRDExprNodeConst",            u"TQRDExprNodeDateAddFunction", u"TQRDExprNodeDateDiffFunction",
        u"TQRDExprNodeDateFunction",     u"TQRDExprNodeIsNullFunction",  u"TQRDExprNodeNullIfFunction",
        u"TQRDExprNodeStringFunction",
    };
    return std::find(std::begin(plain), std::end(plain), Name) != std::end(plain);
}

// A NULL is carried over by clearing the target with the source's type, so a target used before
// does not keep its old value.
void CopyValue(TQRDVariant& Target, const TQRDVariant& Source) {
    if (Source.IsNull())
        Target.Clear(Source.DataType());
    else
        Target.Assign(&Source, true, false);
}

}  // namespace

// Exchanging returns the earlier value in the same atomic step, so a caller can put it back
// afterwards. GatherGroups reads the budget once at its start, so a change takes effect from the
// next gathering.
int64_t TQRDAOGroupBy::SetHashGroupingBudget(int64_t Bytes) { return HashBudget.exchange(Bytes); }

bool TQRDAOGroupBy::SetHashGroupingEnabled(bool Value) { return HashEnabled.exchange(Value); }

int64_t TQRDAOGroupBy::HashGroupingsRun() { return HashRuns.load(); }

int64_t TQRDAOGroupBy::CopiedGroupingsRun() { return CopiedRuns.load(); }

// Compares child field numbers, so two fields of this operator that refer to the same grouped
// child column both pass. FKeyChildFields must be filled before the call.
bool TQRDAOGroupBy::IsGroupColumnLink(int32_t FieldNo) const {
    if (FieldNo < 0 || FieldNo >= FieldCount()) return false;
    const TQRDFieldLink& link = FieldLink(FieldNo);
    if (link.IsExpression || link.Dataset != nullptr || link.AO != LeftAO()) return false;
    return std::find(FKeyChildFields.begin(), FKeyChildFields.end(), link.FieldNo) != FKeyChildFields.end();
}

// Walks an expression tree and refuses it at the first node the hash cannot serve. InAggregate
// turns true below an aggregate: there any field of this operator may be read, while a further
// aggregate is refused. The nodes are collected in visiting order, and that position is also their
// index in TGroup::States.
bool TQRDAOGroupBy::CanGroupByHash(TQRDExprNode* Node, bool InAggregate) {
    if (Node == nullptr) return true;
    if (auto* aggregate = dynamic_cast<TQRDExprNodeAggregated*>(Node)) {
        if (InAggregate || !HasFixedState(*aggregate)) return false;
        // MIN and MAX of numbers, dates and times; text keeps the ordered path.
        if ((aggregate->Operator == doMIN || aggregate->Operator == doMAX) && aggregate->ChildrenCount() > 0) {
            const TQRDBaseFieldType type = AdvancedToBaseFieldType(aggregate->Child(0)->GetDataType());
            if (!IsIntegerFieldType(type) && type != bftDouble && !IsDateTimeFieldType(type)) return false;
        }
        FAggregateNodes.push_back(aggregate);
        InAggregate = true;
    } else if (auto* field = ExactNodeCast<TQRDExprNodeField>(Node)) {
        // Outside an aggregate only a group column has one value per group.
        if (field->AO() != this || (!InAggregate && !IsGroupColumnLink(field->FieldNo()))) return false;
        const int32_t no = field->FieldNo();
        if (no < 0 || no >= FieldCount()) return false;
        // Remembers which child column the expression needs, so that CopyChildRows can fill it. A
        // column used twice is listed twice, which only writes the same value again.
        if (FieldLink(no).AO == LeftAO() && !FieldLink(no).IsExpression) FReadChildFields.push_back(FieldLink(no).FieldNo);
    } else if (!IsPlainNode(Node->ClassName())) {
        return false;
    }
    for (int32_t i = 0; i < Node->ChildrenCount(); ++i)
        if (!CanGroupByHash(Node->Child(i), InAggregate)) return false;
    return true;
}

// Starts from empty lists, then takes the group columns first, because IsGroupColumnLink, used by
// the later checks, searches FKeyChildFields. The result fields and the HAVING filter follow,
// since both are evaluated on the loaded states of a group.
bool TQRDAOGroupBy::CanGroupByHash() {
    FAggregateNodes.clear();
    FKeyChildFields.clear();
    FReadChildFields.clear();
    if (!HashEnabled.load() || FAllFields || FParametrized || LeftAO() == nullptr) return false;
    // Integer keys: equal keys are the same value, so a hash of the value finds the group
    // and every row of a group shows the same key.
    for (int32_t no : FFields) {
        const int32_t childNo = FieldLink(no).FieldNo;
        if (FieldLink(no).AO != LeftAO() || !IsIntegerFieldType(AdvancedToBaseFieldType(LeftAO()->GetFieldType(childNo))))
            return false;
        FKeyChildFields.push_back(childNo);
        FReadChildFields.push_back(childNo);
    }
    bool fits = true;
    for (int32_t i = 0; i < FieldCount() && fits; ++i) {
        const TQRDFieldLink& link = FieldLink(i);
        if (link.IsExpression) {
            if (link.Expr != nullptr) fits = CanGroupByHash(link.Expr->RootExprNode(), false);
        } else if (link.Dataset != nullptr) {
            // Hidden fields that are not delivered need no check, as they are in no result row. A
            // delivered plain field must be a group column, since no row of the child is kept to
            // read another one from.
            fits = false;
        } else if (!link.IsHidden || std::find(FResultFieldsOrder.begin(), FResultFieldsOrder.end(), i) !=
                                         FResultFieldsOrder.end()) {
            fits = IsGroupColumnLink(i);
        }
    }
    if (fits && FFilterExpr != nullptr) fits = CanGroupByHash(FFilterExpr->RootExprNode(), false);
    if (!fits) FAggregateNodes.clear();
    return fits;
}

// Encodes the group columns of the child's current row as bytes: a NULL is the single byte 0, a
// value is the byte 1 and eight bytes of the integer. The key (NULL, 5) thus takes 1 + 9 = 10
// bytes. The leading byte tells how long each part is, so different keys cannot give the same
// string, and NULL stays apart from 0.
void TQRDAOGroupBy::EncodeKey(std::string& Key) {
    Key.clear();
    for (int32_t no : FKeyChildFields) {
        LeftAO()->GetFieldValue(FKey, no, true, true);
        if (FKey.IsNull()) {
            Key += '\0';
            continue;
        }
        const int64_t value = FKey.AsInt64();
        char bytes[sizeof value];
        std::memcpy(bytes, &value, sizeof value);
        Key += '\1';
        Key.append(bytes, sizeof bytes);
    }
}

// The aggregate nodes can hold the running values of one group at a time. SaveStates parks them in
// the group and LoadStates brings them back; both pair node j with state j, so FAggregateNodes
// must not change while groups exist.
void TQRDAOGroupBy::SaveStates(TGroup& Group) {
    for (size_t j = 0; j < FAggregateNodes.size(); ++j) {
        const TQRDExprNodeAggregated& node = *FAggregateNodes[j];
        TAggregateState& state = Group.States[j];
        state.Count = node.count;
        state.Xm = node.xm;
        CopyValue(state.Value, node.Value);
        CopyValue(state.AvgSum, node.AvgSum);
    }
}

void TQRDAOGroupBy::LoadStates(const TGroup& Group) {
    for (size_t j = 0; j < FAggregateNodes.size(); ++j) {
        TQRDExprNodeAggregated& node = *FAggregateNodes[j];
        const TAggregateState& state = Group.States[j];
        node.count = state.Count;
        node.xm = state.Xm;
        CopyValue(node.Value, state.Value);
        CopyValue(node.AvgSum, state.AvgSum);
    }
}

// Accumulates each row into its group while switching the nodes between groups as seldom as the
// row order allows. For the keys 7, 7, 3, 7 the first row creates group 0, the second only
// accumulates, the third saves group 0 and creates group 1, and the fourth saves group 1 and loads
// group 0 again.
bool TQRDAOGroupBy::GatherGroups() {
    TQRDAO* child = LeftAO();
    const int64_t budget = HashBudget.load();
    const size_t keys = FKeyChildFields.size();
    const size_t aggregates = FAggregateNodes.size();
    // A group's share: its keys, its states, its entry in the hash and in the order.
    const auto groupBytes = static_cast<int64_t>(keys * (sizeof(TQRDVariant) + 9) + aggregates * sizeof(TAggregateState) +
                                                 sizeof(TGroup) + 64);
    std::string key;
    // The index of the group whose values are in the nodes now; -1 until the first row, when there
    // is nothing to save.
    int64_t loaded = -1;
    for (child->First(); !child->Eof(); child->Next()) {
        EncodeKey(key);
        // The size of FGroups before the push is the index the new group will get, so the number
        // stored in the hash and the position in the vector agree.
        const auto [entry, inserted] = FGroupIndex.try_emplace(key, static_cast<uint32_t>(FGroups.size()));
        if (inserted) {
            FGroupBytes += groupBytes;
            // The key is in the hash already but its group does not exist, and the loaded group
            // was not saved. What was gathered is therefore unusable after a false return and has
            // to be dropped with FreeGroups.
            if (FGroupBytes > budget) return false;
            if (loaded >= 0) SaveStates(FGroups[static_cast<size_t>(loaded)]);
            TGroup group;
            group.Keys = std::make_unique<TQRDVariant[]>(keys);
            group.States = std::make_unique<TAggregateState[]>(aggregates);
            for (size_t i = 0; i < keys; ++i) child->GetFieldValue(group.Keys[i], FKeyChildFields[i], true, true);
            FGroups.push_back(std::move(group));
            // The previous group was saved above; only now may the nodes be reset for the new one.
            for (TQRDExprNodeAggregated* node : FAggregateNodes) node->Init();
            loaded = entry->second;
        } else if (entry->second != loaded) {
            SaveStates(FGroups[static_cast<size_t>(loaded)]);
            loaded = entry->second;
            LoadStates(FGroups[static_cast<size_t>(loaded)]);
        }
        for (TQRDExprNodeAggregated* node : FAggregateNodes) node->Accumulate(1);
    }
    // The last group worked on is still in the nodes alone, so it needs a final save. A child
    // without rows leaves loaded at -1 and no groups.
    if (loaded >= 0) SaveStates(FGroups[static_cast<size_t>(loaded)]);
    FGroupIndex.clear();
    SortGroups();
    HashRuns.fetch_add(1);
    return true;
}

void TQRDAOGroupBy::SortGroups() {
    // The order of an ascending index on the group columns: NULL first, then by value.
    const size_t keys = FKeyChildFields.size();
    FGroupOrder.resize(FGroups.size());
    for (size_t i = 0; i < FGroups.size(); ++i) FGroupOrder[i] = static_cast<uint32_t>(i);
    // Sorts indexes, not the groups, so the numbers of the groups stay valid. With group 0 holding
    // key 7 and group 1 holding key 3, FGroupOrder becomes 1, 0. Values are compared as integers
    // because the encoded key bytes do not sort by value.
    std::sort(FGroupOrder.begin(), FGroupOrder.end(), [&](uint32_t A, uint32_t B) {
        for (size_t i = 0; i < keys; ++i) {
            const TQRDVariant& a = FGroups[A].Keys[i];
            const TQRDVariant& b = FGroups[B].Keys[i];
            if (a.IsNull() != b.IsNull()) return a.IsNull();
            if (a.IsNull()) continue;
            const int64_t x = a.AsInt64();
            const int64_t y = b.AsInt64();
            if (x != y) return x < y;
        }
        return false;
    });
}

// FOutputGroup counts positions in the sorted order and must be below its size. Loading the saved
// states makes the aggregate nodes answer for this group, as if its rows had just been
// accumulated.
void TQRDAOGroupBy::StartHashGroup() {
    LoadStates(FGroups[FGroupOrder[FOutputGroup]]);
    FDelivering = true;
}

void TQRDAOGroupBy::FreeGroups() noexcept {
    FDelivering = false;
    FGroups.clear();
    FGroupIndex.clear();
    FGroupOrder.clear();
    FOutputGroup = 0;
    FGroupBytes = 0;
}

// Reads the child again from its first row, because the gathering that gave up had consumed part
// of it. It depends on the field lists that CanGroupByHash collected.
void TQRDAOGroupBy::CopyChildRows() {
    TQRDAO* child = LeftAO();
    auto table = std::make_unique<TQRDTable>(nullptr);
    table->SetInMemory(false);
    table->SetTemporary(true);
    table->SetCaseInsensitive(FCaseInsensitive);
    TQRDAdvFieldDefs& defs = *table->AdvFieldDefs();
    const auto name = [](int32_t No) { return u"F" + platform::Utf8ToWide(std::to_string(No)); };
    for (int32_t i = 0; i < child->FieldCount(); ++i) {
        const TQRDFieldLink& link = child->FieldLink(i);
        TQRDAdvancedFieldType type = child->GetFieldType(i);
        // An autoincrement column becomes a plain one of the same base type, as the copy has to
        // take the child's numbers and not produce its own.
        if (IsAutoincFieldType(type)) type = BaseToAdvancedFieldType(AdvancedToBaseFieldType(type));
        // Every child column is created, even those that are not filled, so that column i of the
        // copy is field i of the child and the same numbers address both.
        TQRDAdvFieldDef* def = defs.Add(name(i), type, child->GetFieldSize(i), false);
        def->BlobCompressionAlgorithm = static_cast<TCompressionAlgorithm>(link.BLOBCompressionAlgorithm);
        def->BlobCompressionMode = link.BLOBCompressionMode;
        def->BlobBlockSize = link.BLOBBlockSize;
    }
    std::u16string fields;
    // Joins the key columns in grouping order: child fields 2 and 0 give "F2;F0". Another order
    // would deliver the groups in a different sequence.
    for (int32_t no : FKeyChildFields) fields += (fields.empty() ? u"" : u";") + name(no);
    table->IndexDefs().Add(u"GROUP_COLUMNS", fields, platform::TIndexOptions{});
    table->CreateTable();
    table->Open();
    TQRDVariant value;
    for (child->First(); !child->Eof(); child->Next()) {
        table->Insert();
        try {
            // The columns the grouping reads; a materialised child answers no other.
            for (int32_t i : FReadChildFields) {
                child->GetFieldValue(value, i, false, true);
                table->SetFieldValue(value, i, false);
                value.Clear();
            }
            table->Post();
        } catch (...) {
            // A failed row is cancelled so that the table is not left in insert mode while the
            // exception passes on.
            table->Cancel();
            throw;
        }
    }
    table->SetIndexName(u"GROUP_COLUMNS");
    // Handed over only when complete: if a row fails, the local pointer destroys the table and
    // FCopy is untouched.
    FCopy = std::move(table);
    CopiedRuns.fetch_add(1);
}

}  // namespace qrd
