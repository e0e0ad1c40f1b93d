#pragma once
// Data sources and data links: a data source joins a dataset to the links
// that follow it (grids, navigators, details); each link sees a window of
// BufferCount rows of the dataset's window and hears of its changes.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/Component.h"
#include "platform/db/DBTypes.h"

namespace platform {

class TDataSet;
class TDataLink;
class TField;

class TDataSource : public TComponent {
public:
    explicit TDataSource(TComponent* AOwner);
    ~TDataSource() override;
    std::string ClassName() const override { return "TDataSource"; }

    TDataSet* DataSet() const { return FDataSet; }
    void SetDataSet(TDataSet* Value);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    // The dataset's state; dsInactive without an enabled dataset.
    TDataSetState State() const;
    int LinkCount() const { return static_cast<int>(FDataLinks.size()); }
    TDataLink* Links(int i) const { return FDataLinks[static_cast<size_t>(i)]; }

    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    friend class TDataSet;
    friend class TDataLink;
    void DataEvent(TDataEvent Event, intptr_t Info);
    void AddDataLink(TDataLink* Link);
    void RemoveDataLink(TDataLink* Link);

    TDataSet* FDataSet = nullptr;
    bool FEnabled = true;
    std::vector<TDataLink*> FDataLinks;
};

class TDataLink {
public:
    TDataLink() = default;
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;
    virtual ~TDataLink();

    TDataSource* DataSource() const { return FDataSource; }
    void SetDataSource(TDataSource* Value);
    TDataSet* DataSet() const;
    // An enabled source with an active dataset.
    bool Active() const { return FActive; }
    bool Editing() const { return FEditing; }
    int BufferCount() const { return FBufferCount; }
    void SetBufferCount(int Value);
    // The active record's row in this link's window.
    int ActiveRecord() const;
    // Selects the row field reads see, without events; the caller restores it.
    void SetActiveRecord(int Value);
    // Rows filled in this link's window.
    int RecordCount() const;

protected:
    virtual void ActiveChanged() {}
    virtual void EditingChanged() {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    virtual void DataSetScrolled(int) { RecordChanged(nullptr); }
    virtual void RecordChanged(TField*) {}
    virtual void CheckBrowseMode() {}
    virtual void UpdateData() {}

private:
    friend class TDataSource;
    friend class TDataSet;
    void DataEvent(TDataEvent Event, intptr_t Info);
    void UpdateState(bool ForceActiveChanged);
    void UpdateRange();
    bool ComputeActive() const;
    bool ComputeEditing() const;

    TDataSource* FDataSource = nullptr;
    bool FActive = false;
    bool FEditing = false;
    int FBufferCount = 1;
    int FFirstRecord = 0;  // the dataset's row of this link's first row
};

class TDetailDataLink : public TDataLink {
public:
    virtual TDataSet* GetDetailDataSet() { return nullptr; }
};

// The link of a detail dataset to its master: the master's fields of
// FieldNames, and the detail's handlers for a master change and for the
// master going inactive (called only while the detail is active).
class TMasterDataLink : public TDetailDataLink {
public:
    explicit TMasterDataLink(TDataSet* DataSet) : FDataSet(DataSet) {}

    const std::u16string& FieldNames() const { return FFieldNames; }
    void SetFieldNames(const std::u16string& Value);
    const std::vector<TField*>& Fields() const { return FFields; }
    std::function<void()> OnMasterChange;
    std::function<void()> OnMasterDisable;
    TDataSet* GetDetailDataSet() override { return FDataSet; }

protected:
    void ActiveChanged() override;
    void RecordChanged(TField* Field) override;
    void CheckBrowseMode() override;

private:
    bool DetailActive() const;
    TDataSet* FDataSet;
    std::u16string FFieldNames;
    std::vector<TField*> FFields;
};

}  // namespace platform
