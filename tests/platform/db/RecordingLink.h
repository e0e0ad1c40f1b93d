#pragma once
// A data link that writes every notification it hears into a log.

#include <string>
#include <vector>

#include "platform/db/DataSource.h"
#include "platform/db/Fields.h"
#include "platform/text/Unicode.h"

namespace platform_test {

class TRecordingLink : public platform::TDataLink {
public:
    explicit TRecordingLink(std::vector<std::string>& Log) : FLog(Log) {}
    // Whether DataSetChanged and DataSetScrolled go on to the base (which
    // calls RecordChanged(nullptr)).
    bool CallBase = false;

protected:
    void ActiveChanged() override { FLog.push_back("ActiveChanged"); }
    void EditingChanged() override { FLog.push_back("EditingChanged"); }
    void DataSetChanged() override {
        FLog.push_back("DataSetChanged");
        if (CallBase) TDataLink::DataSetChanged();
    }
    void DataSetScrolled(int Distance) override {
        FLog.push_back("DataSetScrolled(" + std::to_string(Distance) + ")");
        if (CallBase) TDataLink::DataSetScrolled(Distance);
    }
    void RecordChanged(platform::TField* Field) override {
        FLog.push_back("RecordChanged(" + (Field != nullptr ? platform::WideToUtf8(Field->FieldName()) : "nil") + ")");
    }
    void CheckBrowseMode() override { FLog.push_back("CheckBrowseMode"); }
    void UpdateData() override { FLog.push_back("UpdateData"); }

private:
    std::vector<std::string>& FLog;
};

}  // namespace platform_test
