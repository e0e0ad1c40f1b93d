/*
 * Tests how a data source passes a dataset's changes on to its links, and how links act back on
 * the dataset. Fill builds closed datasets with known records; a test then joins dataset, source
 * and link, opens the dataset and compares what TRecordingLink logs or the callbacks collect with
 * what that step should cause. Logs are cleared before a step wherever earlier steps would leave
 * entries in them. The last two tests cover the loops that a chain of sources can form and what
 * remains when one side is destroyed before the other.
 */
#include "platform/db/DataSource.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/text/Exception.h"
#include "tests/platform/db/MemDataSet.h"
#include "tests/platform/db/RecordingLink.h"

namespace {

using namespace platform;
using platform_test::TMemDataSet;
using platform_test::TRecordingLink;
using Log = std::vector<std::string>;

// Returns the message of a platform Exception, or "(none)" when f finishes. Another kind of
// exception passes through and fails the test.
std::u16string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return u"(none)";
}

// A dataset that follows a master through its data source.
class TDetailSet : public TMemDataSet {
public:
    TDataSource* Master = nullptr;
    TDataSource* GetDataSource() const override { return Master; }
};

// Record i holds Id i and Qty 10 * i, so Count 3 gives (1, 10), (2, 20), (3, 30). The records
// outlive Close, and the dataset comes back closed so that a test's own Open is what its links
// hear.
void Fill(TMemDataSet& ds, int Count) {
    ds.AddField(u"Id", ftInteger);
    ds.AddField(u"Qty", ftInteger);
    ds.Open();
    for (int i = 1; i <= Count; ++i) {
        Variant values[] = {Variant::FromInt32(i), Variant::FromInt32(10 * i)};
        ds.AppendRecord(values);
    }
    ds.Close();
    ds.Log.clear();
}

TEST(DataSourceTest, StateEnabledAndLinks) {
    TMemDataSet ds;
    Fill(ds, 3);
    TDataSource source(nullptr);
    // Declared before the link, which writes into it, so that the log is destroyed after the link.
    Log log;
    TRecordingLink link(log);
    EXPECT_EQ(source.State(), dsInactive);
    link.SetDataSource(&source);
    source.SetDataSet(&ds);
    EXPECT_EQ(link.DataSet(), &ds);
    EXPECT_FALSE(link.Active());
    ds.Open();
    EXPECT_TRUE(link.Active());
    EXPECT_EQ(source.State(), dsBrowse);
    source.SetEnabled(false);
    EXPECT_EQ(source.State(), dsInactive);
    EXPECT_FALSE(link.Active());
    // The dataset itself stays open and moves while the source is disabled. The log below shows
    // that this move reached no link: its three entries belong to opening, disabling and enabling.
    ds.Next();
    source.SetEnabled(true);
    EXPECT_TRUE(link.Active());
    EXPECT_EQ(log, (Log{"ActiveChanged", "ActiveChanged", "ActiveChanged"}));
    ds.Edit();
    EXPECT_TRUE(link.Editing());
    ds.Cancel();
    EXPECT_FALSE(link.Editing());

    // A link's row selection is what field reads see, without events.
    link.SetBufferCount(3);
    // With three rows in the window and the cursor on the first record, row 2 is Id 3 and row 0 is
    // Id 1.
    ds.First();
    log.clear();
    link.SetActiveRecord(2);
    EXPECT_EQ(ds.FieldByName(u"Id")->AsInteger(), 3);
    link.SetActiveRecord(0);
    EXPECT_EQ(ds.FieldByName(u"Id")->AsInteger(), 1);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(link.RecordCount(), 3);
    ds.Close();
}

TEST(DataSourceTest, DisabledControlsHoldNotificationsBack) {
    TMemDataSet ds;
    Fill(ds, 5);
    TDataSource source(nullptr);
    source.SetDataSet(&ds);
    Log log;
    TRecordingLink link(log);
    link.SetDataSource(&source);
    ds.Open();
    log.clear();

    // The calls nest: after two disables the first EnableControls releases nothing. The second one
    // reports the move, the edit and the post together as a single DataSetChanged.
    ds.DisableControls();
    ds.DisableControls();
    ds.Next();
    ds.Edit();
    ds.FieldByName(u"Qty")->SetAsInteger(1);
    ds.Post();
    ds.EnableControls();
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(ds.ControlsDisabled());
    ds.EnableControls();
    EXPECT_EQ(log, (Log{"DataSetChanged"}));
    EXPECT_FALSE(ds.ControlsDisabled());

    log.clear();
    ds.DisableControls();
    ds.Close();
    ds.EnableControls();
    EXPECT_EQ(log, (Log{"ActiveChanged"}));

    log.clear();
    ds.DisableControls();
    ds.Open();
    ds.EnableControls();
    EXPECT_EQ(log, (Log{"ActiveChanged", "DataSetChanged"}));

    // Closed and opened again: the fields are new, a master link resolves them again.
    TMemDataSet detail;
    Fill(detail, 1);
    detail.Open();
    TMasterDataLink master(&detail);
    master.SetFieldNames(u"Id");
    master.SetDataSource(&source);
    ASSERT_EQ(master.Fields().size(), 1u);
    int changes = 0;
    master.OnMasterChange = [&] { ++changes; };
    log.clear();
    // The dataset is open both before and after this span, yet ActiveChanged must still be
    // reported, because Close destroyed the fields that the link had resolved.
    ds.DisableControls();
    ds.Close();
    ds.Open();
    ds.Next();
    EXPECT_EQ(changes, 0);
    ds.EnableControls();
    EXPECT_EQ(log, (Log{"ActiveChanged", "DataSetChanged"}));
    ASSERT_EQ(master.Fields().size(), 1u);
    // Compares pointers: the link has to hold the new Id field, not merely one of the same name.
    EXPECT_EQ(master.Fields()[0], ds.FieldByName(u"Id"));
    EXPECT_GE(changes, 1);
    // Detaches the link while changes still exists: the callback holds it by reference, and it is
    // destroyed before the link.
    master.SetDataSource(nullptr);
    detail.Close();
}

TEST(DataSourceTest, MasterLinkMovesItsDetail) {
    TMemDataSet master;
    master.SetName(u"M");
    Fill(master, 3);
    TMemDataSet detail;
    Fill(detail, 2);
    TDataSource source(nullptr);
    source.SetDataSet(&master);
    TMasterDataLink link(&detail);
    link.SetFieldNames(u"Id");
    link.SetDataSource(&source);
    EXPECT_EQ(link.GetDetailDataSet(), &detail);
    std::vector<int> seen;
    int disabled = 0;
    link.OnMasterChange = [&] { seen.push_back(master.FieldByName(u"Id")->AsInteger()); };
    link.OnMasterDisable = [&] { ++disabled; };

    // A closed detail hears nothing.
    master.Open();
    master.Next();
    master.Close();
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(disabled, 0);

    detail.Open();
    master.Open();
    EXPECT_EQ(seen, (std::vector<int>{1}));
    master.Next();
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    master.Edit();  // a record change without a field
    seen.clear();
    // Qty is not among the link's fields, so writing it is silent. Writing Id calls the handler at
    // once, before any Post, and the handler already reads 20.
    master.FieldByName(u"Qty")->SetAsInteger(5);
    EXPECT_TRUE(seen.empty());
    master.FieldByName(u"Id")->SetAsInteger(20);
    EXPECT_EQ(seen, (std::vector<int>{20}));
    master.Cancel();
    seen.clear();
    // In the key state a write to Id sets a search value and not the record's own, so the detail
    // must not follow it.
    master.SetKey();
    master.FieldByName(u"Id")->SetAsInteger(7);
    EXPECT_TRUE(seen.empty());
    master.Post();

    // The master's browse mode ends the detail's pending edit.
    detail.Edit();
    detail.FieldByName(u"Qty")->SetAsInteger(77);
    master.Next();
    EXPECT_EQ(detail.State(), dsBrowse);
    // 77 is still there, so the pending edit was posted and not cancelled.
    EXPECT_EQ(detail.FieldByName(u"Qty")->AsInteger(), 77);

    EXPECT_EQ(ErrorOf([&] { link.SetFieldNames(u"Ids"); }), u"M: Field 'Ids' not found");
    // The wrong name raised its error at once because the master is open. The valid name is set
    // again before the close is tested.
    link.SetFieldNames(u"Id");
    master.Close();
    EXPECT_EQ(disabled, 1);
    EXPECT_TRUE(link.Fields().empty());
    detail.Close();
}

TEST(DataSourceTest, DetailLinkHearsRecordChangesOfItsMaster) {
    // Counts just the changes of a whole record, which arrive with a null Field; a write to one
    // field passes that field.
    class TOnlyRecordChanged : public TDetailDataLink {
    public:
        int Changes = 0;

    protected:
        void RecordChanged(TField* Field) override {
            if (Field == nullptr) ++Changes;
        }
    };
    TMemDataSet master;
    Fill(master, 3);
    TDataSource source(nullptr);
    source.SetDataSet(&master);
    TOnlyRecordChanged link;
    link.SetDataSource(&source);
    EXPECT_EQ(link.GetDetailDataSet(), nullptr);
    master.Open();
    master.Next();
    EXPECT_EQ(link.Changes, 1);
    master.First();
    EXPECT_EQ(link.Changes, 2);
    master.Close();
}

TEST(DataSourceTest, IsLinkedToFollowsTheChain) {
    TDetailSet a, b, c, d;
    TDataSource sa(nullptr), sb(nullptr), sd(nullptr);
    sa.SetDataSet(&a);
    sb.SetDataSet(&b);
    sd.SetDataSet(&d);
    EXPECT_TRUE(a.IsLinkedTo(&sa));
    // Builds a loop: sa leads to a, a to sb, sb to b, and b back to sa. From sb the walk passes b
    // and sa and arrives at a, so a is linked to sb.
    a.Master = &sb;
    b.Master = &sa;
    EXPECT_TRUE(a.IsLinkedTo(&sb));
    EXPECT_FALSE(c.IsLinkedTo(&sa));  // a cycle that does not reach c ends
    EXPECT_FALSE(c.IsLinkedTo(&sd));
    EXPECT_FALSE(c.IsLinkedTo(nullptr));
}

TEST(DataSourceTest, DestroyingEitherSideDetaches) {
    Log log;
    TDataSource source(nullptr);
    TRecordingLink link(log);
    link.SetDataSource(&source);
    {
        TMemDataSet ds;
        Fill(ds, 2);
        source.SetDataSet(&ds);
        ds.Open();
        // Cleared while ds is open, so the one ActiveChanged expected below comes from its
        // destruction at the end of the block.
        log.clear();
    }
    EXPECT_EQ(source.DataSet(), nullptr);
    EXPECT_EQ(log, (Log{"ActiveChanged"}));
    EXPECT_FALSE(link.Active());

    Log log2;
    TRecordingLink link2(log2);
    TMemDataSet ds;
    Fill(ds, 2);
    {
        TDataSource temporary(nullptr);
        temporary.SetDataSet(&ds);
        link2.SetDataSource(&temporary);
        link2.SetBufferCount(4);
        ds.Open();
        EXPECT_EQ(ds.WindowRecordCount(), 2);
    }
    EXPECT_EQ(link2.DataSource(), nullptr);
    EXPECT_FALSE(link2.Active());
    // The link had asked for 4 rows. With its source gone nothing asks for more than one, and the
    // dataset itself stays open and usable.
    EXPECT_EQ(ds.BufferCount(), 1);
    ds.Next();
    EXPECT_EQ(ds.ActiveId(), 2);

    // A data source owned by the dataset goes with it.
    auto owner = std::make_unique<TMemDataSet>();
    // Owned by the dataset from here on, so it is not deleted by hand; owner.reset() destroys both
    // while they are still attached to each other.
    auto* owned = new TDataSource(owner.get());
    owned->SetDataSet(owner.get());
    EXPECT_EQ(owner->ComponentCount(), 1);
    owner.reset();
}

}  // namespace
