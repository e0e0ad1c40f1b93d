// The dataset's filters, FindRecord, Locate and Lookup, the SQL filter, the projection,
// GotoCurrent and the record-size operations.

#include "qr4/components/QR4DataSet.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {
constexpr int32_t MsgNotImplemented = 64280;  // "Not implemented yet"
[[noreturn]] void NotYet() { RaiseQR4Error(30039, MsgNotImplemented); }
}  // namespace

void TQR4DataSet::SetFiltered(bool Value) {
    if (!Active()) {
        platform::TDataSet::SetFiltered(Value);
        return;
    }
    NotYet();
}

void TQR4DataSet::SetFilterText(const std::u16string& Value) {
    if (!Active()) {
        platform::TDataSet::SetFilterText(Value);
        return;
    }
    NotYet();
}

void TQR4DataSet::SetFilterOptions(platform::TFilterOptions Value) {
    if (!Active()) {
        platform::TDataSet::SetFilterOptions(Value);
        return;
    }
    NotYet();
}

void TQR4DataSet::SetOnFilterRecord(TFilterRecordEvent Value) {
    if (!Active()) {
        platform::TDataSet::SetOnFilterRecord(std::move(Value));
        return;
    }
    NotYet();
}

void TQR4DataSet::SetFilterData(const std::u16string&, platform::TFilterOptions) { NotYet(); }

// Until filters are built an open dataset shows every record.
void TQR4DataSet::ActivateFilters() {
    if (FHandle != nullptr && !Filter().empty()) NotYet();
}

void TQR4DataSet::DeactivateFilters() {
    if (FHandle != nullptr) FHandle->DeactivateFilters();
}

bool TQR4DataSet::InternalFilterRecord(const uint8_t*) { return true; }

bool TQR4DataSet::Locate(std::u16string_view, const platform::Variant&, platform::TLocateOptions) { NotYet(); }

platform::Variant TQR4DataSet::Lookup(std::u16string_view, const platform::Variant&, std::u16string_view) {
    NotYet();
}

bool TQR4DataSet::LocateRecord(const std::string&, const platform::Variant&, platform::TLocateOptions) {
    NotYet();
}

void TQR4DataSet::SetSQLFilter(TQR4ScanConditionSource*) { NotYet(); }

void TQR4DataSet::ApplyProjection(std::vector<std::string>*, std::vector<std::string>*) { NotYet(); }

void TQR4DataSet::GotoCurrent(TQR4DataSet&) { NotYet(); }

int32_t TQR4DataSet::GetDiskRecordSize() { NotYet(); }

int32_t TQR4DataSet::GetOptimalPageSize() { NotYet(); }

bool TQR4DataSet::FindRecord(bool, bool) { NotYet(); }

bool FilterRecord(const uint8_t* Buffer, TQR4DataSetLink* Dataset) {
    return static_cast<TQR4DataSet*>(Dataset)->InternalFilterRecord(Buffer);
}

}  // namespace qr4
