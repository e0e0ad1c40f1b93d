// The dataset's field data: the native forms exchanged with the platform's fields, whole
// engine values, BLOB streams and wide memo text.

#include "qr4/components/QR4BlobStream.h"
#include "qr4/components/QR4DataSet.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {
constexpr int32_t MsgNotImplemented = 64280;  // "Not implemented yet"
[[noreturn]] void NotYet() { RaiseQR4Error(30039, MsgNotImplemented); }
}  // namespace

bool TQR4DataSet::GetFieldData(const platform::TField*, void*) { NotYet(); }
void TQR4DataSet::SetFieldData(platform::TField*, const void*) { NotYet(); }
void TQR4DataSet::DataConvert(const platform::TField* Field, const void* Source, void* Dest, bool ToNative) {
    platform::TDataSet::DataConvert(Field, Source, Dest, ToNative);
}
std::unique_ptr<platform::TStream> TQR4DataSet::CreateBlobStream(platform::TField*, platform::TBlobStreamMode) {
    NotYet();
}
void TQR4DataSet::CloseBlob(platform::TField*) { NotYet(); }
void TQR4DataSet::GetFieldValue(TQR4Variant&, int32_t, bool, bool) { NotYet(); }
void TQR4DataSet::SetFieldValue(TQR4Variant&, int32_t, bool) { NotYet(); }
std::u16string TQR4DataSet::GetWideMemoField(platform::TField*) { NotYet(); }
void TQR4DataSet::SetWideMemoField(platform::TField*, const std::u16string&) { NotYet(); }

}  // namespace qr4
