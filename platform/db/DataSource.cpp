/*
 * Carries a dataset's events to the links that follow it. TDataSource holds its links by raw
 * pointer and passes events on in list order; TDataLink turns them into calls of its virtual
 * hooks, and keeps cached active and editing flags plus a window of rows fitted around the
 * dataset's active row. Changing the source, the dataset or the enabled flag ends in a state
 * refresh, which brings those flags up to date. TMasterDataLink uses the same hooks to tell a
 * detail dataset that its master changed or went inactive.
 */
#include "platform/db/DataSource.h"

#include <algorithm>

#include "platform/db/DataSet.h"

namespace platform {

// ---- TDataSource -----------------------------------------------------------

TDataSource::TDataSource(TComponent* AOwner) : TComponent(AOwner) {}

TDataSource::~TDataSource() {
    // Each SetDataSource(nullptr) below takes the last link off the list, so the loop ends;
    // RemoveDataLink skips the buffer recount while this source is csDestroying.
    Destroying();
    while (!FDataLinks.empty()) FDataLinks.back()->SetDataSource(nullptr);
    if (FDataSet != nullptr) {
        FDataSet->RemoveDataSource(this);
        FDataSet = nullptr;
    }
}

void TDataSource::SetDataSet(TDataSet* Value) {
    if (Value == FDataSet) return;
    if (FDataSet != nullptr) {
        FDataSet->RemoveDataSource(this);
        RemoveFreeNotification(FDataSet);
    }
    FDataSet = Value;
    if (FDataSet != nullptr) {
        FreeNotification(FDataSet);
        FDataSet->AddDataSource(this);
    }
    // Sent after the swap, so the links work out their state from the new dataset.
    DataEvent(deUpdateState, 0);
}

void TDataSource::SetEnabled(bool Value) {
    if (Value == FEnabled) return;
    FEnabled = Value;
    if (FDataSet != nullptr && !FDataSet->ComponentState().Contains(csDestroying)) FDataSet->UpdateBufferCount();
    DataEvent(deUpdateState, 0);
}

TDataSetState TDataSource::State() const {
    if (FDataSet == nullptr || !FEnabled) return dsInactive;
    return FDataSet->State();
}

void TDataSource::Notification(TComponent* AComponent, TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FDataSet && FDataSet != nullptr) {
        FDataSet->RemoveDataSource(this);
        // Cleared before the event, so the links find no dataset and turn inactive.
        FDataSet = nullptr;
        DataEvent(deUpdateState, 0);
    }
}

void TDataSource::DataEvent(TDataEvent Event, intptr_t Info) {
    // By position: a link may leave the list while it hears the event.
    for (size_t i = 0; i < FDataLinks.size(); ++i) {
        TDataLink* link = FDataLinks[i];
        link->DataEvent(Event, Info);
        // If the link at i has gone, its successor now sits there, so i steps back to visit it. At
        // i = 0 the unsigned wrap is undone by the loop's ++i.
        if (i < FDataLinks.size() && FDataLinks[i] != link) --i;
    }
}

void TDataSource::AddDataLink(TDataLink* Link) {
    FDataLinks.push_back(Link);
    if (FDataSet != nullptr) FDataSet->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* Link) {
    FDataLinks.erase(std::remove(FDataLinks.begin(), FDataLinks.end(), Link), FDataLinks.end());
    if (FDataSet != nullptr && !FDataSet->ComponentState().Contains(csDestroying) &&
        !ComponentState().Contains(csDestroying))
        FDataSet->UpdateBufferCount();
}

// ---- TDataLink -------------------------------------------------------------

TDataLink::~TDataLink() {
    if (FDataSource != nullptr) {
        TDataSource* source = FDataSource;
        // SetDataSource is not used here: it would run UpdateState, whose hooks no longer reach
        // the derived class during destruction.
        FDataSource = nullptr;
        source->RemoveDataLink(this);
    }
}

TDataSet* TDataLink::DataSet() const { return FDataSource != nullptr ? FDataSource->DataSet() : nullptr; }

void TDataLink::SetDataSource(TDataSource* Value) {
    if (Value == FDataSource) return;
    if (FDataSource != nullptr) FDataSource->RemoveDataLink(this);
    // Set before joining, so a buffer recount started by AddDataLink finds this link already
    // connected.
    FDataSource = Value;
    if (FDataSource != nullptr) FDataSource->AddDataLink(this);
    UpdateState(false);
}

bool TDataLink::ComputeActive() const {
    TDataSet* ds = DataSet();
    return FDataSource != nullptr && FDataSource->Enabled() && ds != nullptr && ds->Active();
}

bool TDataLink::ComputeEditing() const {
    if (!FActive) return false;
    // DataSet() needs no null test: FActive was refreshed just before by UpdateState and is true
    // only with a dataset.
    TDataSetState state = DataSet()->State();
    return state == dsEdit || state == dsInsert || state == dsSetKey;
}

void TDataLink::UpdateState(bool ForceActiveChanged) {
    bool active = ComputeActive();
    if (active != FActive || ForceActiveChanged) {
        // Stored before the hook runs, so overrides of ActiveChanged read the new value. A link
        // that goes inactive while editing gets ActiveChanged first, then EditingChanged.
        FActive = active;
        if (active) {
            FFirstRecord = 0;
            UpdateRange();
        }
        ActiveChanged();
    }
    bool editing = ComputeEditing();
    if (editing != FEditing) {
        FEditing = editing;
        EditingChanged();
    }
}

void TDataLink::SetBufferCount(int Value) {
    if (Value < 1) Value = 1;
    if (Value == FBufferCount) return;
    FBufferCount = Value;
    TDataSet* ds = DataSet();
    if (ds != nullptr) ds->UpdateBufferCount();
    if (FActive) UpdateRange();
}

// Keeps the dataset's active row inside this link's window.
void TDataLink::UpdateRange() {
    TDataSet* ds = DataSet();
    if (ds == nullptr) return;
    int active = ds->FActiveRecord;
    int filled = ds->FRecordCount;
    // First drop empty rows at the end, then move the least distance that shows the active row.
    // With 5 rows of 20 filled, first row 0 and active row 7, the window starts at 7 - 5 + 1 = 3.
    if (FFirstRecord > filled - FBufferCount) FFirstRecord = filled - FBufferCount;
    if (FFirstRecord < 0) FFirstRecord = 0;
    if (active < FFirstRecord) FFirstRecord = active;
    if (active >= FFirstRecord + FBufferCount) FFirstRecord = active - FBufferCount + 1;
}

int TDataLink::ActiveRecord() const {
    TDataSet* ds = DataSet();
    if (ds == nullptr || !FActive) return 0;
    return ds->FActiveRecord - FFirstRecord;
}

void TDataLink::SetActiveRecord(int Value) {
    TDataSet* ds = DataSet();
    if (ds == nullptr || !FActive) return;
    // The inverse of ActiveRecord: with first row 3, link row 4 is dataset row 7. Value is not
    // range-checked.
    ds->FActiveRecord = Value + FFirstRecord;
}

int TDataLink::RecordCount() const {
    TDataSet* ds = DataSet();
    if (ds == nullptr || !FActive) return 0;
    return std::max(0, std::min(FBufferCount, ds->FRecordCount - FFirstRecord));
}

void TDataLink::DataEvent(TDataEvent Event, intptr_t Info) {
    // Handled before the FActive test, because this event is what makes an inactive link active.
    if (Event == deUpdateState) {
        UpdateState(false);
        return;
    }
    if (!FActive) return;
    switch (Event) {
        case deFieldChange:
        case deRecordChange:
            RecordChanged(reinterpret_cast<TField*>(Info));
            break;
        case deDataSetChange:
            UpdateRange();
            DataSetChanged();
            break;
        case deDataSetScroll: {
            int distance = static_cast<int>(Info);
            int before = FFirstRecord;
            // The records moved up by distance, so the window follows them before being refitted.
            // The hook gets the shift left over: from first row 4 with distance 2, staying at 2
            // gives 0, while a refit to 3 gives 1.
            FFirstRecord -= distance;
            UpdateRange();
            DataSetScrolled(FFirstRecord - before + distance);
            break;
        }
        case deCheckBrowseMode:
            CheckBrowseMode();
            break;
        case deUpdateRecord:
            UpdateData();
            break;
        default:
            break;
    }
}

// ---- TMasterDataLink -------------------------------------------------------

bool TMasterDataLink::DetailActive() const { return FDataSet != nullptr && FDataSet->Active(); }

void TMasterDataLink::SetFieldNames(const std::u16string& Value) {
    FFieldNames = Value;
    // While inactive only the names are kept; ActiveChanged resolves them on opening.
    if (Active()) {
        FFields.clear();
        DataSet()->GetFieldList(FFields, FFieldNames);
    }
}

void TMasterDataLink::ActiveChanged() {
    FFields.clear();
    if (Active()) {
        DataSet()->GetFieldList(FFields, FFieldNames);
        if (DetailActive() && OnMasterChange) OnMasterChange();
    } else {
        if (DetailActive() && OnMasterDisable) OnMasterDisable();
    }
}

void TMasterDataLink::RecordChanged(TField* Field) {
    if (FFields.empty() || !DetailActive() || DataSet()->State() == dsSetKey) return;
    // A null Field means the whole record may have changed, so it always counts; a single field
    // counts only if it is one of the linked fields.
    if (Field != nullptr && std::find(FFields.begin(), FFields.end(), Field) == FFields.end()) return;
    if (OnMasterChange) OnMasterChange();
}

void TMasterDataLink::CheckBrowseMode() {
    // FDataSet is the detail, whereas DataSet() is the master that sent the event.
    if (DetailActive()) FDataSet->CheckBrowseMode();
}

}  // namespace platform
