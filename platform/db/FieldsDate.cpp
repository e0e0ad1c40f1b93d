// The date, time, date-time and time-stamp fields.

#include "platform/db/Fields.h"
#include "platform/db/VariantConvert.h"

namespace platform {

namespace {

bool IsTextKind(VariantKind k) { return k == VariantKind::AnsiString || k == VariantKind::WideString; }

}  // namespace

// ---- TDateTimeField --------------------------------------------------------

TDateTime TDateTimeField::AsDateTime() const {
    // A NULL field gives 0.0, the same as a stored 0.0, so a caller that must tell them apart has
    // to test for NULL.
    TDateTime v = 0.0;
    if (!GetData(&v, false)) return 0.0;
    return v;
}

void TDateTimeField::SetAsDateTime(TDateTime Value) { SetData(&Value, false); }

std::u16string TDateTimeField::AsString() const {
    TDateTime v = 0.0;
    if (!GetData(&v, false)) return std::u16string();
    // One class serves three field types, and the type picks the text form: a stored 1.5 goes
    // through DateToStr for ftDate, TimeToStr for ftTime and DateTimeToStr otherwise.
    switch (DataType()) {
        case ftDate: return DateToStr(v);
        case ftTime: return TimeToStr(v);
        default: return DateTimeToStr(v);
    }
}

// Same choices as AsString, but the text goes into the caller's string, which can be reused from
// record to record. NULL leaves it empty.
void TDateTimeField::AsStringInto(std::u16string& Value) const {
    TDateTime v = 0.0;
    if (!GetData(&v, false)) return Value.clear();
    switch (DataType()) {
        case ftDate: return DateToStrInto(v, Value);
        case ftTime: return TimeToStrInto(v, Value);
        default: return DateTimeToStrInto(v, Value);
    }
}

void TDateTimeField::SetAsString(std::u16string_view Value) {
    if (Value.empty()) return Clear();
    TDateTime v = 0.0;
    bool ok = false;
    // Each type is parsed by the counterpart of the formatter that AsString uses for it.
    switch (DataType()) {
        case ftDate: ok = TryStrToDate(Value, v); break;
        case ftTime: ok = TryStrToTime(Value, v); break;
        default: ok = TryStrToDateTime(Value, v); break;
    }
    // InvalidValue must not return, since the next line would otherwise store v.
    if (!ok) InvalidValue(Value);
    SetAsDateTime(v);
}

void TDateTimeField::SetVariant(const Variant& Value) {
    // Text takes the path through SetAsString, so empty text clears the field and parsing follows
    // the field type.
    if (IsTextKind(Value.Kind())) return SetAsString(VarToWideString(Value));
    SetAsDateTime(VarToDateTime(Value));
}

// ---- TSQLTimeStampField ----------------------------------------------------

TSQLTimeStamp TSQLTimeStampField::AsSQLTimeStamp() const {
    TSQLTimeStamp v;
    // NULL yields a default-constructed time stamp.
    if (!GetData(&v, false)) return TSQLTimeStamp();
    return v;
}

void TSQLTimeStampField::SetAsSQLTimeStamp(const TSQLTimeStamp& Value) { SetData(&Value, false); }

TDateTime TSQLTimeStampField::AsDateTime() const {
    TSQLTimeStamp v;
    if (!GetData(&v, false)) return 0.0;
    return SQLTimeStampToDateTime(v);
}

void TSQLTimeStampField::SetAsDateTime(TDateTime Value) { SetAsSQLTimeStamp(DateTimeToSQLTimeStamp(Value)); }

std::u16string TSQLTimeStampField::AsString() const {
    // NULL has to be caught first, because AsDateTime turns it into 0.0, which would be formatted
    // like a real date.
    if (IsNull()) return std::u16string();
    return DateTimeToStr(AsDateTime());
}

// Text is parsed to a TDateTime and then converted, so the stamp holds no finer detail than a
// TDateTime carries.
void TSQLTimeStampField::SetAsString(std::u16string_view Value) {
    if (Value.empty()) return Clear();
    TDateTime v = 0.0;
    if (!TryStrToDateTime(Value, v)) InvalidValue(Value);
    SetAsDateTime(v);
}

void TSQLTimeStampField::SetVariant(const Variant& Value) {
    if (IsTextKind(Value.Kind())) return SetAsString(VarToWideString(Value));
    SetAsDateTime(VarToDateTime(Value));
}

}  // namespace platform
