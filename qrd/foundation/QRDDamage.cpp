/*
 * Words the damage errors and raises them: the index form composes its reason as narrow text and
 * passes it to the table form, which widens it and adds the table name.
 */
#include "qrd/foundation/QRDDamage.h"

#include <string>

#include "platform/text/Unicode.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

void RaiseTableDamaged(int32_t NativeErrorCode, std::u16string_view TableName, std::string_view Reason) {
    RaiseQRDErrorText(NativeErrorCode, u"Error - table '%s' is damaged: %s",
                      {std::u16string(TableName), platform::Utf8ToWide(std::string(Reason))});
}

void RaiseIndexRecordDamaged(std::u16string_view TableName, std::u16string_view IndexName, int32_t PageNo,
                             int32_t PageItemNo, std::string_view What) {
    // What is joined on directly, so it must bring its own leading space or punctuation.
    RaiseTableDamaged(QRDErrIndexRecordMismatch, TableName,
                      "index '" + platform::WideToUtf8(std::u16string(IndexName)) + "' lists the record at page " +
                          std::to_string(PageNo) + ", item " + std::to_string(PageItemNo) + std::string(What));
}

}  // namespace qrd
