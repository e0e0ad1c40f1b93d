// Binding conditions to the relational operators of a query and handing their AND parts
// to the places where their data come from: the operators of the tree, the field pairs
// of a join and the source table of a table operator.

#include <utility>

#include "qr4/expressions/QR4ExprLinks.h"
#include "qr4/expressions/QR4ExprMessages.h"
#include "qr4/expressions/QR4ExprNodes.h"
#include "qr4/expressions/QR4Expression.h"
#include "qr4/expressions/QR4SelectList.h"
#include "qr4/foundation/QR4Arrays.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

// Both the operator code and the node class must match. Callers then treat Children as separate
// conditions that may be taken out one at a time, so a root of another kind, such as an OR, is
// kept or moved whole. A null root gives false.
bool IsAndNode(const TQR4ExprNode* Node) {
    return Node != nullptr && Node->Operator == doAND && dynamic_cast<const TQR4ExprNodeBoolean*>(Node) != nullptr;
}

// The result is used as a number of matches, not as a yes or no, so that the caller can add up
// both sides and detect an ambiguous name. A null operator counts as no match.
int32_t CountInAO(TQR4AOBase* AO, const TQR4ExprNodeField* Field) {
    if (AO == nullptr) return 0;
    TQR4IntegerArray numbers(0, 4, 64);
    return AO->FieldExists(Field->FieldName(), Field->TableName(), true, &numbers, false);
}

// Adds Part to a collected filter by the AND rules: it becomes the filter when there
// is none, joins a filter that is an AND, else pairs with the filter under a new AND.
void AddToCollected(TQR4ExprNodePtr& Collected, TQR4ExprNodePtr Part) {
    if (!Collected) {
        Collected = std::move(Part);
    } else if (IsAndNode(Collected.get())) {
        Collected->AddChild(std::move(Part));
    } else {
        Collected = std::make_unique<TQR4ExprNodeBoolean>(doAND, std::move(Collected), std::move(Part), true, false);
    }
}

}  // namespace

bool TQR4ExprNodeComparison::IsJoinCondition(TQR4AOBase* AO1, TQR4AOBase* AO2) {
    if (Operator != doEQ || ChildCount() != 2) return false;
    auto* field1 = dynamic_cast<TQR4ExprNodeField*>(Child(0));
    auto* field2 = dynamic_cast<TQR4ExprNodeField*>(Child(1));
    if (field1 == nullptr || field2 == nullptr) return false;
    // Each field is looked up on both sides, and a total above 1 means that the name cannot be
    // tied to one source, which raises an error instead of picking one.
    const int32_t in11 = CountInAO(AO1, field1), in12 = CountInAO(AO2, field1);
    if (in11 + in12 > 1) RaiseQR4Error(10404, ExprMsgAmbiguousField, {field1->FieldName()});
    const int32_t in21 = CountInAO(AO1, field2), in22 = CountInAO(AO2, field2);
    if (in21 + in22 > 1) RaiseQR4Error(10405, ExprMsgAmbiguousField, {field2->FieldName()});
    // The fields must come from different sides, in either order. For a field found only in AO1
    // and another found only in AO2 the counts are 1, 0, 0, 1 and the answer is true; with both in
    // AO1 they are 1, 0, 1, 0 and the answer is false.
    return (in11 == 1 && in22 == 1) || (in12 == 1 && in21 == 1);
}

void TQR4Expression::AssignAO(TQR4AOBase* AO) {
    if (!FRootExprNode) return;
    FRootExprNode->AssignAO(AO);
    FRootExprNode->PrepareConstants();
}

void TQR4Expression::ReplacePseudonyms(std::span<const TQR4SelectListItem> Items) {
    if (FRootExprNode) FRootExprNode->ReplacePseudonyms(Items);
}

// The inputs are visited before the operator itself, so a condition lands as deep in the tree as
// it can be assigned. A part that is taken leaves this expression and is not applied again higher
// up; parts that fit nowhere stay in it. With bHaving the inputs are not visited.
void TQR4Expression::ApplyFilterParts(TQR4AOBase* AO, bool bHaving) {
    if (AO == nullptr) return;
    if (!bHaving) {
        // An outer join passes conditions down only to the side whose rows it preserves. Filtering
        // the right input of a left outer join early would bring the rejected matches back as rows
        // padded with NULL. A join kind not listed here passes nothing down, while an operator
        // that is not a join lets both inputs be tried.
        bool toLeft = true, toRight = true;
        TQR4JoinType kind = ajtInner;
        if (AO->JoinType(kind)) {
            toLeft = kind == ajtCross || kind == ajtInner || kind == ajtLeftOuter;
            toRight = kind == ajtCross || kind == ajtInner || kind == ajtRightOuter;
        }
        if (toLeft && AO->FLeftAO != nullptr) ApplyFilterParts(AO->FLeftAO, false);
        if (toRight && AO->FRightAO != nullptr) ApplyFilterParts(AO->FRightAO, false);
    }
    if (!FRootExprNode) return;
    // The existing filter is taken apart so that its root can be extended; whatever is collected,
    // even if nothing was added, is wrapped again and set at the end.
    std::unique_ptr<TQR4Expression> oldFilter = std::move(AO->FFilterExpr);
    TQR4ExprNodePtr collected = oldFilter ? oldFilter->ReleaseRoot() : nullptr;
    oldFilter.reset();
    if (IsAndNode(FRootExprNode.get())) {
        auto& parts = FRootExprNode->Children;
        for (size_t i = 0; i < parts.size();) {
            if (!parts[i]->CanBeAssigned(AO)) {
                ++i;
                continue;
            }
            // The index does not advance after a release, because the next part moves into the
            // freed slot: when B is taken from A, B, C at index 1, C is examined next at index 1.
            AddToCollected(collected, FRootExprNode->ReleaseChild(static_cast<int32_t>(i)));
        }
        // An AND without parts has nothing left to test, so the root is dropped and later calls
        // return early.
        if (parts.empty()) FRootExprNode.reset();
    } else if (FRootExprNode->CanBeAssigned(AO)) {
        AddToCollected(collected, std::move(FRootExprNode));
    }
    if (collected) AO->SetFilter(std::make_unique<TQR4Expression>(std::move(collected)));
}

// Moves the field-to-field equalities that link the two operators into the parallel lists, one
// entry in each per condition, and returns how many were moved. Conditions that do not qualify
// remain in the expression.
int32_t TQR4Expression::ExtractJoinConditions(TQR4AOBase* AO1, TQR4AOBase* AO2, TQR4Fields& FieldList1,
                                              TQR4Fields& FieldList2) {
    if (!FRootExprNode) return 0;
    auto append = [&](TQR4ExprNode* Comparison) {
        TQR4SelectListItem item1, item2;
        // The casts rely on IsJoinCondition having accepted the node, since for a comparison that
        // requires both children to be fields.
        static_cast<TQR4ExprNodeField*>(Comparison->Child(0))->FillItem(item1);
        static_cast<TQR4ExprNodeField*>(Comparison->Child(1))->FillItem(item2);
        FieldList1.Append(item1);
        FieldList2.Append(item2);
    };
    int32_t count = 0;
    if (IsAndNode(FRootExprNode.get())) {
        auto& parts = FRootExprNode->Children;
        for (size_t i = 0; i < parts.size();) {
            if (!parts[i]->IsJoinCondition(AO1, AO2)) {
                ++i;
                continue;
            }
            // The fields must be copied before the release below, which discards the returned
            // owner and so destroys the comparison.
            append(parts[i].get());
            ++count;
            FRootExprNode->ReleaseChild(static_cast<int32_t>(i));
        }
        if (parts.empty()) FRootExprNode.reset();
    } else if (FRootExprNode->Operator == doEQ && FRootExprNode->IsJoinCondition(AO1, AO2)) {
        append(FRootExprNode.get());
        count = 1;
        FRootExprNode.reset();
    }
    return count;
}

std::unique_ptr<TQR4Expression> TQR4Expression::ExtractFilterConditionsAssignedToSourceDataset(TQR4AOBase* AO) {
    if (!FRootExprNode) return nullptr;
    TQR4ExprNodePtr taken;
    if (IsAndNode(FRootExprNode.get())) {
        std::vector<TQR4ExprNodePtr> linked;
        auto& parts = FRootExprNode->Children;
        for (size_t i = 0; i < parts.size();) {
            if (!parts[i] || !parts[i]->IsLinkedToSourceDataset(AO)) {
                ++i;
                continue;
            }
            linked.push_back(FRootExprNode->ReleaseChild(static_cast<int32_t>(i)));
        }
        if (linked.empty()) return nullptr;
        // A single part becomes the root itself; a new AND is built only for two or more.
        if (linked.size() == 1) {
            taken = std::move(linked[0]);
        } else {
            taken = std::make_unique<TQR4ExprNodeBoolean>(doAND, true, false);
            for (auto& part : linked) taken->AddChild(std::move(part));
        }
        if (parts.empty()) FRootExprNode.reset();
    } else {
        if (!FRootExprNode->IsLinkedToSourceDataset(AO)) return nullptr;
        taken = std::move(FRootExprNode);
    }
    // Bound only once it holds the moved parts, so that the parts that stay keep their
    // binding to the operator.
    auto expression = std::make_unique<TQR4Expression>(std::move(taken));
    expression->Assign(*this);
    expression->AssignCursor(AO->SourceCursor());
    return expression;
}

// The collected pointers do not own their nodes, which stay in this expression, so they become
// invalid once those nodes are destroyed. The vector is appended to, not cleared first.
void TQR4Expression::ExtractFilterConditionsAssignedToAO(TQR4AOBase* AO,
                                                         std::vector<TQR4ExprNode*>& ExtractedConditions) {
    if (!FRootExprNode) return;
    if (!IsAndNode(FRootExprNode.get())) {
        if (FRootExprNode->CanBeAssigned(AO)) ExtractedConditions.push_back(FRootExprNode.get());
        return;
    }
    for (auto& part : FRootExprNode->Children) {
        if (part->CanBeAssigned(AO)) ExtractedConditions.push_back(part.get());
    }
}

bool TQR4Expression::IsNodeFieldChildrenLinkedToAOExists(TQR4AOBase* AO) {
    return FRootExprNode && FRootExprNode->HasFieldLinkedToAO(AO);
}

}  // namespace qr4
