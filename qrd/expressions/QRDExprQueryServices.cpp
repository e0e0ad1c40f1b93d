// The services through which query processing binds conditions to its operator tree,
// pushes them down, takes join columns out of them and drives aggregates.

#include "qrd/expressions/QRDExprMessages.h"
#include "qrd/expressions/QRDExpressions.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

// Moves conditions out of an expression and onto the operators that can evaluate them. A root that
// is an AND node is treated as a list of separate parts, and any other root as a single part.
// Parts are moved rather than copied, so the expression shrinks as they find a place and its root
// becomes null once none is left. Moved nodes are given their new parent expression, and the
// methods that add or take parts clear FBufferNodesValid. The remaining methods pass the request
// to the root and do nothing, or answer with a default, when there is none.
bool IsAndNode(const TQRDExprNode* Node) {
    return Node != nullptr && Node->Operator == doAND && dynamic_cast<const TQRDExprNodeBoolean*>(Node) != nullptr;
}

// Each node keeps its own pointer to the owning expression, so the whole subtree has to be
// visited. Changing only the top node would leave its children pointing at the former owner.
void Reparent(TQRDExprNode* Node, TQRDExpression* Parent) {
    if (Node == nullptr) return;
    Node->SetParentExpr(Parent);
    for (auto& child : Node->Children) Reparent(child.get(), Parent);
}

// JoinType() is asked first, so an operator that is not a join answers false without its kind
// being read. Left, right and full joins count as outer.
bool IsOuterJoin(const TQRDAOBase* AO) {
    if (!AO->JoinType()) return false;
    const TQRDJoinType kind = AO->GetJoinType();
    return kind == ajtLeftOuter || kind == ajtRightOuter || kind == ajtFullOuter;
}

}  // namespace

// With a null operator the session, parameters and case setting stay as they were, but the root is
// still passed the null. The constants are adjusted last, once the nodes have been given their
// operator.
void TQRDExpression::AssignAO(TQRDAOBase* AO) {
    FBufferNodesValid = false;
    if (AO != nullptr) {
        FCaseInsensitive = AO->FCaseInsensitive;
        LSession = AO->LSession;
        LParams = AO->LParams;
    }
    if (!FRootExprNode) return;
    FRootExprNode->AssignAO(AO);
    FRootExprNode->AdjustConstantTypes();
}

bool TQRDExpression::IsAggregated() { return FRootExprNode && FRootExprNode->IsAggregated(); }

bool TQRDExpression::IsCountAll() { return FRootExprNode && FRootExprNode->IsCountAll(); }

// Looks at the root's own operator, where IsCountAll leaves the answer to the node.
bool TQRDExpression::IsCountAllOnly() const { return FRootExprNode && FRootExprNode->Operator == doCOUNTALL; }

void TQRDExpression::Init() {
    if (FRootExprNode) FRootExprNode->Init();
}

void TQRDExpression::Accumulate(int32_t Increment) {
    if (FRootExprNode) FRootExprNode->Accumulate(Increment);
}

void TQRDExpression::ResetRunningTotals() {
    if (FRootExprNode) FRootExprNode->ResetRunningTotals();
}

void TQRDExpression::ResetSubQueries() {
    if (FRootExprNode) FRootExprNode->ResetSubQueries();
}

// Joins Part by AND to the operator's existing filter or ON condition and installs the result as a
// new expression. A filter "a AND b" with part c becomes one AND with three children, while a lone
// "a" becomes "a AND c". Without an earlier condition Part stands alone.
void TQRDExpression::AddToOperator(TQRDAOBase* AO, TQRDExprNodePtr Part, bool JoinCondition) {
    TQRDExpression* old = JoinCondition ? AO->JoinOnExpr() : AO->FilterExpr();
    // The old expression gives up its tree here because the expression itself is replaced at the
    // end.
    TQRDExprNodePtr tree = old != nullptr ? old->ReleaseRootExprNode() : nullptr;
    if (!tree) {
        tree = std::move(Part);
    } else if (IsAndNode(tree.get())) {
        tree->AddChild(std::move(Part));
    } else {
        tree = std::make_unique<TQRDExprNodeBoolean>(this, doAND, std::move(tree), std::move(Part), true, false);
    }
    auto combined = std::make_unique<TQRDExpression>(LSession, LParams, std::move(tree), LSQLCommand);
    // The case, partial-key and NULL-logic settings come from this expression, not from the one
    // being replaced.
    combined->SetCaseInsensitive(FCaseInsensitive);
    combined->SetPartialKey(FPartialKey);
    combined->SetTrueFalseNullLogic(F3ValueLogic);
    // The nodes still point at this expression or at the replaced one, so they are redirected
    // before the new expression is handed over.
    Reparent(combined->RootExprNode(), combined.get());
    if (JoinCondition) AO->SetJoinOn(std::move(combined));
    else AO->SetFilter(std::move(combined));
}

// Pushes the parts down depth first, so a part settles on the deepest operator that accepts it and
// only the rest is offered to AO. Parts that nobody accepts stay in this expression. The result is
// true only when a part was placed on the root operator without qualifying there, and results from
// lower levels are not passed up.
bool TQRDExpression::ApplyFilterParts(TQRDAOBase* AO, bool bHaving, bool bJoinOn, bool bSubQuery, bool bRootAO) {
    bool allowLeft = !bHaving;
    bool allowRight = !bHaving;
    const bool outer = IsOuterJoin(AO);
    if (!bHaving && AO->JoinType()) {
        const TQRDJoinType kind = AO->GetJoinType();
        if (bJoinOn) {
            // Parts of an outer join's ON condition may only go where rows may be dropped.
            allowLeft = kind == ajtRightOuter || !outer;
            allowRight = kind == ajtLeftOuter || !outer;
        } else {
            // For a filter applied after the join the sides swap. In a left join a condition on A
            // can run early, but one on B must also see the rows filled with NULLs. A full outer
            // join allows neither side.
            allowLeft = kind == ajtLeftOuter || !outer;
            allowRight = kind == ajtRightOuter || !outer;
        }
    }
    // Below this level the parts are plain filters, so the HAVING, ON and root flags are all
    // turned off.
    if (allowLeft && AO->FLeftAO != nullptr) ApplyFilterParts(AO->FLeftAO, false, false, bSubQuery, false);
    if (allowRight && AO->FRightAO != nullptr) ApplyFilterParts(AO->FRightAO, false, false, bSubQuery, false);
    // The calls above work on this same expression and may have placed its last part.
    if (!FRootExprNode) return false;
    FBufferNodesValid = false;
    bool result = false;
    auto takes = [&](TQRDExprNode* Part) {
        if (Part->CanBeAssigned(AO)) return true;
        // Parts left over at the top of a sub-query are attached there anyway, and the caller
        // learns of it through the result.
        if (bSubQuery && bRootAO) {
            result = true;
            return true;
        }
        return false;
    };
    // An outer join keeps its ON condition apart, because that decides matches and not which rows
    // survive. For other joins both are the same, so the part goes into the filter.
    const bool joinCondition = bJoinOn && outer;
    if (!IsAndNode(FRootExprNode.get())) {
        if (takes(FRootExprNode.get())) AddToOperator(AO, std::move(FRootExprNode), joinCondition);
        return result;
    }
    auto& parts = FRootExprNode->Children;
    // The index moves on only when a part stays. When b is taken from a, b, c, c slides into
    // position 1 and is examined next.
    for (size_t i = 0; i < parts.size();) {
        if (!takes(parts[i].get())) {
            ++i;
            continue;
        }
        // The part is moved out first, since erase destroys whatever the slot still owns.
        TQRDExprNodePtr part = std::move(parts[i]);
        parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(i));
        AddToOperator(AO, std::move(part), joinCondition);
    }
    if (parts.empty()) FRootExprNode.reset();
    return result;
}

// Splits off the parts that belong to AO's source dataset and returns them as an expression of
// their own, bound to its cursor. When no part qualifies it returns null and leaves this
// expression unchanged.
std::unique_ptr<TQRDExpression> TQRDExpression::ExtractFilterConditionsAssignedToSourceDataset(TQRDAOBase* AO) {
    TQRDExprNodePtr taken;
    if (!FRootExprNode) return nullptr;
    if (IsAndNode(FRootExprNode.get())) {
        auto& parts = FRootExprNode->Children;
        std::vector<TQRDExprNodePtr> qualifying;
        for (size_t i = 0; i < parts.size();) {
            if (!parts[i]->IsAssignedToSourceDataset(AO)) {
                ++i;
                continue;
            }
            qualifying.push_back(std::move(parts[i]));
            parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (qualifying.empty()) return nullptr;
        // One part needs no AND around it. Several are put under a new AND in their original
        // order.
        if (qualifying.size() == 1) {
            taken = std::move(qualifying[0]);
        } else {
            taken = std::make_unique<TQRDExprNodeBoolean>(this, doAND, true, false);
            for (auto& part : qualifying) taken->AddChild(std::move(part));
        }
        if (parts.empty()) FRootExprNode.reset();
    } else {
        if (!FRootExprNode->IsAssignedToSourceDataset(AO)) return nullptr;
        taken = std::move(FRootExprNode);
    }
    FBufferNodesValid = false;
    auto expression = std::make_unique<TQRDExpression>(nullptr, nullptr);
    expression->Assign(this, false);
    Reparent(taken.get(), expression.get());
    // The root is set before the cursor is assigned, so that the assignment finds the extracted
    // nodes in place.
    expression->SetRootExprNode(std::move(taken));
    TQRDCursor* cursor = AO->SourceCursor();
    expression->SetCursor(cursor);
    expression->AssignCursor(cursor);
    return expression;
}

// Unlike the method above, this leaves the tree untouched. The list receives plain pointers into
// it, which are valid only while those nodes exist.
void TQRDExpression::ExtractFilterConditionsAssignedToAO(TQRDAOBase* AO,
                                                         std::vector<TQRDExprNode*>& ExtractedConditions) {
    if (!FRootExprNode) return;
    if (!IsAndNode(FRootExprNode.get())) {
        if (FRootExprNode->CanBeAssigned(AO)) ExtractedConditions.push_back(FRootExprNode.get());
        return;
    }
    for (auto& part : FRootExprNode->Children)
        if (part->CanBeAssigned(AO)) ExtractedConditions.push_back(part.get());
}

bool TQRDExpression::IsNodeFieldChildrenLinkedToAOExists(TQRDAOBase* AO) {
    return FRootExprNode && FRootExprNode->IsFieldLinkedToAO(AO);
}

// Takes the join conditions between two operators out of the tree and appends their two fields to
// the lists. Both lists grow together, so equal positions belong to one comparison. Returns the
// number of conditions taken, which is 0 for an empty expression.
int32_t TQRDExpression::ExtractJoinConditions(TQRDAOBase* AO1, TQRDAOBase* AO2, TQRDFields& FieldList1,
                                              TQRDFields& FieldList2, bool EachSide) {
    if (!FRootExprNode) return 0;
    auto isJoinCondition = [&](TQRDExprNode* Node) {
        if (!Node->IsJoinCondition(AO1, AO2)) return false;
        // With EachSide set, each field must also be found in a different one of the two
        // operators. Either order will do, so "a.x = b.y" and "b.y = a.x" both pass.
        if (!EachSide) return true;
        // These casts depend on IsJoinCondition having accepted the node just before, so that test
        // must stay first.
        auto* f1 = static_cast<TQRDExprNodeField*>(Node->Child(0));
        auto* f2 = static_cast<TQRDExprNodeField*>(Node->Child(1));
        auto foundIn = [](TQRDExprNodeField* Field, TQRDAOBase* AO) {
            int32_t no = -1;
            return AO->FieldExists(Field->TableName(), Field->FieldName(), true, false, no) > 0;
        };
        return (foundIn(f1, AO1) && foundIn(f2, AO2)) || (foundIn(f1, AO2) && foundIn(f2, AO1));
    };
    auto append = [&](TQRDExprNode* Comparison) {
        auto* comparison = static_cast<TQRDExprNodeComparison*>(Comparison);
        TQRDSelectListItem item1;
        TQRDSelectListItem item2;
        static_cast<TQRDExprNodeField*>(comparison->FNode1())->FillItem(item1);
        static_cast<TQRDExprNodeField*>(comparison->FNode2())->FillItem(item2);
        FieldList1.Append(item1);
        FieldList2.Append(item2);
    };
    int32_t count = 0;
    if (IsAndNode(FRootExprNode.get())) {
        auto& parts = FRootExprNode->Children;
        for (size_t i = 0; i < parts.size();) {
            if (!isJoinCondition(parts[i].get())) {
                ++i;
                continue;
            }
            // The fields are read before erase destroys the comparison that owns them.
            append(parts[i].get());
            ++count;
            parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (parts.empty()) FRootExprNode.reset();
    } else if (FRootExprNode->Operator == doEQ && isJoinCondition(FRootExprNode.get())) {
        append(FRootExprNode.get());
        count = 1;
        FRootExprNode.reset();
    }
    if (count > 0) FBufferNodesValid = false;
    return count;
}

// Empties the given expression, whose tree moves here. If that tree is itself an AND it becomes a
// single child: adding "c AND d" to "a AND b" gives a, b and the nested AND. An empty expression
// changes nothing, and a null pointer is an error.
void TQRDExpression::AddJoinCondition(TQRDExpression* Expression) {
    if (Expression == nullptr) RaiseQRDError(12168, ExprMsgNilPointer);
    if (Expression->IsEmpty()) return;
    TQRDExprNodePtr other = Expression->ReleaseRootExprNode();
    Reparent(other.get(), this);
    FBufferNodesValid = false;
    if (!FRootExprNode) {
        FRootExprNode = std::move(other);
    } else if (FRootExprNode->Operator == doAND) {
        FRootExprNode->AddChild(std::move(other));
    } else {
        FRootExprNode = std::make_unique<TQRDExprNodeBoolean>(this, doAND, std::move(FRootExprNode), std::move(other),
                                                              true, false);
    }
}

void TQRDExpression::ReplacePseudonyms(std::span<const TQRDSelectListItem> Items) {
    if (FRootExprNode) FRootExprNode->ReplacePseudonyms(Items);
}

bool TQRDExpression::CorrelatedSubQueriesExists() const {
    return FRootExprNode && FRootExprNode->CorrelatedSubQueriesExists();
}

void TQRDExpression::UpdateExpressionParams(TQRDStoredFunctionBase* StoredFunction, TQRDBaseSession* Session,
                                            TQRDSQLParams* Params) {
    // The new pointers are stored before the tree is walked, because the overload called last
    // receives none of them as arguments.
    LStoredFunction = StoredFunction;
    LSession = Session;
    LParams = Params;
    UpdateExpressionParams();
}

}  // namespace qrd
