/*
 * Exercises the base expression node through the constants, fields, comparisons and boolean nodes
 * built on it: memory reuse, texts, copying, parameters, types and binding to a data source. Most
 * tests build a tree with helpers such as Int, Field, Cmp and Bln, where a parent takes over its
 * children by unique pointer. Where fields are to be evaluated, the tree is first bound to a
 * cursor or a source and then read. Raw pointers listed from a tree do not own the nodes, so the
 * tree has to outlive them.
 */
#include "qrd/expressions/QRDExprNode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/qrd/expressions/ExprTestSupport.h"

namespace qrd {
namespace {

using namespace expr_test;

class NodeBase : public ExprFixture {};

TEST_F(NodeBase, NodesMadeWhereFreedNodesLayStartAfresh) {
    // Nodes of several sizes made and freed by the thousand, some freed on a thread other
    // than the one that made them and some made there: each new node is a new one, and
    // its value and children are its own.
    auto round = [&](int64_t base) {
        // Each turn appends three nodes, so turn i puts the blank constant at 3 * i, the integer
        // at 3 * i + 1 and the comparison at 3 * i + 2; the checks below index by that layout.
        std::vector<TQRDExprNodePtr> nodes;
        int stale = 0;
        for (int64_t i = 0; i < 3000; ++i) {
            auto blank = std::make_unique<TQRDExprNodeConst>(nullptr);
            if (!blank->Value.IsNull() || blank->IsParameter() || !blank->Children.empty()) ++stale;
            // The flag is still set when the node is freed, so a later node in the same memory
            // would count as stale if its constructor did not reset it.
            blank->SetIsParameter(true);
            nodes.push_back(std::move(blank));
            nodes.push_back(Int(base + i));
            nodes.push_back(std::make_unique<TQRDExprNodeComparison>(nullptr, doEQ, Field(u"A", &Cursor), Int(base - i),
                                                                     true, false, false));
        }
        EXPECT_EQ(stale, 0);
        for (int64_t i = 0; i < 3000; ++i) {
            EXPECT_EQ(nodes[static_cast<size_t>(3 * i + 1)]->GetDataValue()->AsInt64(), base + i);
            TQRDExprNode* comparison = nodes[static_cast<size_t>(3 * i + 2)].get();
            if (comparison->ChildrenCount() != 2) {
                ADD_FAILURE() << "comparison " << i << " has " << comparison->ChildrenCount() << " children";
                continue;
            }
            EXPECT_EQ(comparison->Child(1)->GetDataValue()->AsInt64(), base - i);
        }
        return nodes;
    };
    // The returned vector is dropped after each call, which frees its nodes before the next pass.
    // The bases 0, 100000 and 200000 keep the values of the passes apart, so a leftover value
    // would show.
    for (int64_t pass = 0; pass < 3; ++pass) round(pass * 100000);
    auto made = round(7);
    // Nodes made on this thread are freed on another one. The join comes before the next step, so
    // the vector is not touched by two threads at once.
    std::thread([&] { made.clear(); }).join();
    std::thread([&] { round(11); }).join();
    round(13);
}

TEST_F(NodeBase, OperatorTexts) {
    struct Case {
        TQRDDataOperator op;
        const char16_t* text;
    };
    // Operators without a text of their own, doIN and doBETWEEN among them, give "unknown", and so
    // does the bare number 200 cast to the enum.
    const Case cases[] = {{doEQ, u"="},        {doNE, u"<>"},           {doNOTLIKE, u"NOT LIKE"},
                          {doISNULL, u"IS NULL"}, {doCONCAT, u"||"},      {doCOUNTALL, u"COUNT(*)"},
                          {doPI, u"PI"},        {doIN, u"unknown"},      {doBETWEEN, u"unknown"},
                          {doBitwiseAND, u"unknown"}, {doUNDEFINED, u"unknown"},
                          {static_cast<TQRDDataOperator>(200), u"unknown"}};
    for (const Case& c : cases) EXPECT_EQ(DataOperatorToText(c.op), std::u16string_view(c.text)) << int(c.op);
    EXPECT_EQ(static_cast<int>(doPI), QRDDataOperatorCount - 1);
}

TEST_F(NodeBase, Descriptions) {
    EXPECT_EQ(GetExprNodeDescription(nullptr), u"nil");
    EXPECT_EQ(GetExprNodeDescription(Field(u"a", nullptr, u"t").get()), u"TQRDExprNodeField(t.a)");
    EXPECT_EQ(GetExprNodeDescription(Field(u"a").get()), u"TQRDExprNodeField(.a)");
    EXPECT_EQ(GetExprNodeDescription(Int(5).get()), u"TQRDExprNodeConst(5)");
    EXPECT_EQ(GetExprNodeDescription(Null().get()), u"TQRDExprNodeConst()");
    // An operator node shows its operator text and its number of children, not the children
    // themselves: = over a and 1 gives (=,2).
    EXPECT_EQ(GetExprNodeDescription(Cmp(doEQ, Field(u"a"), Int(1)).get()), u"TQRDExprNodeComparison(=,2)");
    EXPECT_EQ(GetExprNodeDescription(Bln(doAND, List(Bool(true), Bool(true), Bool(false))).get()),
              u"TQRDExprNodeBoolean(AND,3)");
}

TEST_F(NodeBase, CopyErrors) {
    auto constant = Int(1);
    auto field = Field(u"a");
    // A field given to a constant raises 12192 naming both classes, while a null source has a code
    // of its own.
    EXPECT_EQ(ErrorOf([&] { constant->Assign(field.get()); }),
              Error(12192, "Error in Assign method - invalid source class. Self.ClassName = TQRDExprNodeConst, "
                           "Source.ClassName = TQRDExprNodeField"));
    EXPECT_EQ(ErrorOf([&] { constant->Assign(nullptr); }), Error(12191, "Nil pointer occured"));
    TQRDExprNode plain(nullptr);
    auto error = ErrorOf([&] { plain.MakeCopy(nullptr); });
    EXPECT_EQ(error.Code, 12193);
    char address[32];
    // The message carries the node's own address as 16 upper-case hex digits padded with zeros, so
    // the expected text can only be built at run time.
    std::snprintf(address, sizeof address, "%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&plain)));
    EXPECT_EQ(error.Message, core_test::WithCode(std::string("Error in TQRDExprNode object - cannot make a copy of the "
                                                             "command. Self = ") + address, 12193));
    EXPECT_TRUE(std::regex_match(error.Message, std::regex(".*Self = [0-9A-F]{16} - Native error: 12193")));
}

TEST_F(NodeBase, CopiesEvaluateAsTheirSourceAndStandAlone) {
    auto source = Bln(doAND, List(Cmp(doEQ, Int(10), Field(u"A")),
                                  Bln(doOR, List(Cmp(doLT, Field(u"N"), Int(5), false), Bln(doISNULL, List(Field(u"N"))))),
                                  Bln(doNOT, List(Bln(doLIKE, List(Field(u"S"), Text(u"x%"))))),
                                  Bln(doIN, List(Field(u"A"), Int(1), Int(10))),
                                  Bln(doBETWEEN, List(Field(u"B"), Dbl(0.25), Dbl(0.75)))));
    source->AssignCursor(&Cursor);
    // All three start from R, where A is 10 and N is NULL, so the OR holds by its null test.
    // Record 1 breaks 10 = A with 11; record 2 sets N to 1, so the OR holds by 1 < 5 instead.
    std::vector<std::vector<uint8_t>> records = {R, R, R};
    SetInt(records[1], u"A", 11);
    SetInt(records[2], u"N", 1);
    auto copy = source->MakeCopy(nullptr);
    EXPECT_EQ(PrintTree(copy.get()), PrintTree(source.get()));
    for (auto& record : records) {
        source->AssignCursorBuffer(record.data());
        copy->AssignCursorBuffer(record.data());
        EXPECT_EQ(copy->GetBooleanValue(), source->GetBooleanValue());
    }
    // Freeing the source first shows that the copy owns its nodes: it can still take a new buffer
    // and be evaluated.
    source.reset();
    copy->AssignCursorBuffer(records[0].data());
    EXPECT_TRUE(copy->GetBooleanValue());
    // The copied equality keeps its operand order.
    TQRDExprNode* n1 = nullptr;
    TQRDExprNode* n2 = nullptr;
    EXPECT_NE(copy->FindComaprisonEQWithField(GetNameCRC(u"A", true), n1, n2), nullptr);
}

TEST_F(NodeBase, ParameterConstantsAreCopiedAndListed) {
    auto param = Int(7);
    param->SetIsParameter(true);
    param->SetParamCRC(GetNameCRC(u"P", true));
    // The constant moves into the tree here, so the checks go through the copy's list and not
    // through param.
    auto tree = Cmp(doEQ, Field(u"A"), std::move(param));
    auto copy = tree->MakeCopy(nullptr);
    std::vector<TQRDExprNode*> params;
    copy->ExtractAllParameterNodes(params);
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0]->ParamCRC(), GetNameCRC(u"P", true));
    EXPECT_EQ(params[0]->Value.AsInt64(), 7);
}

TEST_F(NodeBase, TypesAndSizes) {
    TQRDExprNode empty(nullptr);
    EXPECT_EQ(empty.GetDataType(), aftUnknown);
    EXPECT_TRUE(empty.CanBeAssigned(nullptr));
    EXPECT_TRUE(empty.IsAssignedToSourceDataset(nullptr));
    EXPECT_FALSE(empty.IsFieldLinkedToAO(nullptr));
    EXPECT_EQ(empty.GetPrecision(), 0);
    // Three ASCII letters take one byte each, while the Cyrillic one below makes the whole text
    // two bytes per character: 3 * 2 = 6.
    EXPECT_EQ(Text(u"abc")->GetDataSize(), 3);
    EXPECT_EQ(Text(u"\u0416bc")->GetDataSize(), 6) << "bytes without the terminator";
    EXPECT_EQ(Int(5)->GetDataSize(), 0);
    EXPECT_EQ(Null(bftVarchar)->GetDataSize(), 0);
    EXPECT_EQ(Int(5)->GetDataType(), aftLargeint);
    auto s = Field(u"S", &Cursor);
    EXPECT_EQ(s->GetDataType(), aftString);
    EXPECT_EQ(s->GetDataSize(), 11);
    EXPECT_EQ(s->GetPrecision(), 0);
    EXPECT_EQ(Cmp(doEQ, Field(u"A"), Int(1))->GetDataType(), aftBoolean);
}

TEST_F(NodeBase, CorrelatedSubQueriesAreFoundAnywhereBelow) {
    class TCorrelated : public TQRDExprNode {
    public:
        using TQRDExprNode::TQRDExprNode;
        bool IsCorrelatedSubQuery() const override { return true; }
    };
    // The stub sits two levels down, under NOT within AND, so the search has to go through
    // children of children to find it.
    auto with = Bln(doAND, List(Int(1), Bln(doNOT, List(std::make_unique<TCorrelated>(nullptr)))));
    EXPECT_TRUE(with->CorrelatedSubQueriesExists());
    auto without = Bln(doAND, List(Int(1), Bln(doNOT, List(Bool(true)))));
    EXPECT_FALSE(without->CorrelatedSubQueriesExists());
}

TEST_F(NodeBase, ClearFreesEveryChild) {
    auto node = Bln(doAND, List(Int(1), Int(2), Int(3)));
    node->Clear();
    EXPECT_EQ(node->ChildrenCount(), 0);
}

TEST_F(NodeBase, OperatorBindingAndOuterReferences) {
    // Each column ends with its current value: t.a is 10, t.b is 2, u.a is 1 and u.c is 3. j holds
    // copies of all four, so it has two columns named a.
    TFakeAO t;
    t.Columns = {{u"t", u"a", aftInteger, 0, 10}, {u"t", u"b", aftInteger, 0, 2}};
    TFakeAO u;
    u.Columns = {{u"u", u"a", aftInteger, 0, 1}, {u"u", u"c", aftInteger, 0, 3}};
    TFakeAO j;
    j.Columns = {t.Columns[0], t.Columns[1], u.Columns[0], u.Columns[1]};

    // A join condition here is an equality whose fields lie one in each source; a constant on one
    // side, or the operator <, is refused.
    EXPECT_TRUE(Cmp(doEQ, Field(u"a", nullptr, u"t"), Field(u"a", nullptr, u"u"))->IsJoinCondition(&t, &u));
    EXPECT_FALSE(Cmp(doEQ, Field(u"a", nullptr, u"t"), Int(1))->IsJoinCondition(&t, &u));
    EXPECT_FALSE(Cmp(doLT, Field(u"a", nullptr, u"t"), Field(u"a", nullptr, u"u"))->IsJoinCondition(&t, &u));

    // Without a table name the field matches neither t.a nor u.a in j, and binding raises instead
    // of picking one of them.
    EXPECT_EQ(ErrorOf([&] { Cmp(doEQ, Field(u"a"), Int(1))->AssignAO(&j); }), Error(30197, "Field '.a' not found"));
    EXPECT_FALSE(Cmp(doGT, Field(u"a", nullptr, u"t"), Field(u"c", nullptr, u"u"))->CanBeAssigned(&t));
    EXPECT_TRUE(Cmp(doGT, Field(u"a", nullptr, u"t"), Int(1))->CanBeAssigned(&t));
    EXPECT_TRUE(Cmp(doEQ, Int(1), Int(1))->CanBeAssigned(&t));

    // t.a = o.x AND t.b > 1: o.x moves out, a placeholder takes its place.
    auto tree = Bln(doAND, List(Cmp(doEQ, Field(u"a", nullptr, u"t"), Field(u"x", nullptr, u"o")),
                                Cmp(doGT, Field(u"b", nullptr, u"t"), Int(1))));
    std::vector<TQRDExprNodePtr> fields;
    std::vector<TQRDExprNode*> placeholders;
    EXPECT_TRUE(tree->ExtractAllExternalFieldNodes(fields, placeholders, &t));
    ASSERT_EQ(fields.size(), 1u);
    ASSERT_EQ(placeholders.size(), 1u);
    EXPECT_EQ(PrintTree(fields[0].get()), "o.x");
    // Binding waits until o.x is out of the tree, because t has no such column and a field that is
    // not found raises.
    tree->AssignAO(&t);
    TQRDVariant ten(bftSignedInt64);
    ten.SetAsInt64(10);
    // With 10 in the placeholder, 10 = 10 and 2 > 1 both hold. Setting the column to 9 then breaks
    // the equality without binding again, so the field reads its column at each evaluation.
    static_cast<TQRDExprNodeConst*>(placeholders[0])->SetDataValue(&ten, true);
    EXPECT_TRUE(tree->GetBooleanValue());
    t.Columns[0].Value = 9;
    EXPECT_FALSE(tree->GetBooleanValue());
}

TEST_F(NodeBase, ReplacePseudonymsAndFillItem) {
    TQRDSelectListItem items[] = {{u"u", false, u"c", true, nullptr, u"y"}, {u"t", false, u"a", false, nullptr, u"x"}};
    auto tree = Bln(doAND, List(Cmp(doEQ, Field(u"X"), Int(1)), Cmp(doEQ, Field(u"x", nullptr, u"u"), Int(1)),
                                Cmp(doEQ, Field(u"y"), Int(1))));
    // X finds the pseudonym x in spite of its case and becomes t.a. A field that already has a
    // table, u.x, is left alone, and so is y, whose item has its fourth member set to true.
    tree->ReplacePseudonyms(items);
    EXPECT_EQ(PrintTree(tree.get()), "AND(EQ(t.a,1),EQ(u.x,1),EQ(y,1))");
    TQRDSelectListItem item;
    static_cast<TQRDExprNodeField*>(tree->Child(0)->Child(0))->FillItem(item);
    EXPECT_EQ(item.TableName, u"t");
    EXPECT_EQ(item.FieldName, u"a");
}

}  // namespace
}  // namespace qrd
