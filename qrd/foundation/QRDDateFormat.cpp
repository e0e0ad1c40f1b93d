/*
 * Computes calendar parts from date-time values and converts such values to and from text by a
 * parsed format. The formatter's constructor splits the format into tokens, taking the longest
 * known token at each position and keeping other characters as literals. Writing decodes the value
 * once and appends a piece for each token. Reading walks the same tokens with a cursor over the
 * input, stores the parts it finds and combines them only at the end, so their order in the text
 * is free. The cursor counts from 0, while the shared number and Roman numeral readers count from
 * 1.
 */
#include "qrd/foundation/QRDDateFormat.h"

#include <algorithm>
#include <charconv>
#include <typeinfo>

#include "platform/text/Errors.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

constexpr int32_t ErrAMPMExpected = 30129;
constexpr int32_t ErrNilSource = 12200;
constexpr int32_t ErrInvalidSourceClass = 12201;
constexpr int32_t MsgAMPMExpected = 64713;      // "AM/PM word expected, but '%s' found"
constexpr int32_t MsgInvalidSourceClass = 64837;  // "Error in Assign method - invalid source class. ..."
constexpr int32_t MsgNilPointer = 64980;        // "Nil pointer occured"

// Position is the month number minus 1; both the writer and ConvertRMToWord rely on this order.
constexpr std::array<std::u16string_view, 12> RomanMonths = {
    u"I", u"II", u"III", u"IV", u"V", u"VI", u"VII", u"VIII", u"IX", u"X", u"XI", u"XII"};

[[noreturn]] void RaiseRangeError() {
    throw platform::EArithmeticError(platform::ArithmeticErrorKind::RangeError);
}

platform::TDateParts DateParts(TDateTime dt) {
    platform::TDateParts parts;
    if (!platform::TryDecodeDate(dt, parts)) RaiseRangeError();
    return parts;
}

// Whole day number of a value (its time of day dropped).
int32_t DayOf(TDateTime dt) {
    int32_t day = 0, ms = 0;
    if (!platform::TrySplitDateTime(dt, day, ms)) RaiseRangeError();
    return day;
}

// Letters outside a to z come back unchanged, so comparisons built on this do not depend on a
// locale.
char16_t AsciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool SameTextAscii(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

// Text to integer without locale: blanks around, an optional sign, decimal digits.
int32_t TextToInteger(std::u16string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && text[begin] == u' ') ++begin;
    while (end > begin && text[end - 1] == u' ') --end;
    std::string ascii;
    for (size_t i = begin; i < end; ++i) {
        const char16_t c = text[i];
        const bool sign = i == begin && (c == u'-' || c == u'+');
        if (!sign && !IsDigit(c)) throw platform::EConversionError(platform::ConversionErrorKind::InvalidInteger, text);
        // std::from_chars accepts a minus sign but not a plus, so a plus is dropped here.
        if (c != u'+') ascii.push_back(static_cast<char>(c));
    }
    int32_t value = 0;
    // Blank text and a lone "+" leave ascii empty, a lone "-" yields no number, and a value beyond
    // 32 bits sets ec; each ends in the same conversion error.
    const auto [ptr, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (ascii.empty() || ec != std::errc() || ptr != ascii.data() + ascii.size())
        throw platform::EConversionError(platform::ConversionErrorKind::InvalidInteger, text);
    return value;
}

// Expects a value of 0 or more. Width is a minimum: 7 with width 2 gives "07", while 123 with
// width 2 stays "123". The loop runs at least once, so 0 still yields a digit.
void AppendNumber(std::u16string& out, int32_t value, int width) {
    std::u16string digits;
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value > 0);
    if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), u'0');
    out += digits;
}

std::u16string_view ShortName(std::u16string_view name) { return name.substr(0, 3); }

// Hours 0 and 12 both become 12, and 13 becomes 1.
int32_t Hour12(int32_t hour) {
    const int32_t h = hour % 12;
    return h == 0 ? 12 : h;
}

// The state of one ToDate call: the text, the cursor (0-based) and what was read.
class DateReader {
public:
    explicit DateReader(std::u16string_view text) : FText(text) {}

    void Read(const TDateFormatToken& token);
    TDateTime Result() const;

private:
    [[noreturn]] void Fail() const {
        throw platform::EConversionError(platform::ConversionErrorKind::InvalidDate, FText);
    }
    // FPos never passes the end of FText, so the subtraction cannot wrap. The piece is a view into
    // the caller's text, not a copy.
    std::u16string_view Take(size_t count) {
        if (count > FText.size() - FPos) Fail();
        const std::u16string_view piece = FText.substr(FPos, count);
        FPos += count;
        return piece;
    }
    // Shifts the cursor to the 1-based index the shared reader wants and back again: FPos 3 goes
    // in as 4, and after two digits 6 comes back as FPos 5. The end of the text is tested first so
    // that the error quotes the whole input.
    int32_t Number(int32_t maxSigns) {
        if (FPos >= FText.size()) Fail();
        int32_t start = static_cast<int32_t>(FPos) + 1;
        uint16_t w = 0;
        TDateFormater::ConvertStrToWord(maxSigns, FText, start, w);
        FPos = static_cast<size_t>(start - 1);
        return w;
    }
    // Index of the name (long or three-letter form) at the cursor.
    template <size_t N>
    int32_t Name(const std::array<std::u16string_view, N>& names, bool shortForm) {
        // The short form compares and consumes three letters only: "March" read as a short name
        // moves the cursor past "Mar" and leaves "ch" for the next token.
        for (size_t i = 0; i < N; ++i) {
            const std::u16string_view name = shortForm ? ShortName(names[i]) : names[i];
            if (FText.size() - FPos >= name.size() && SameTextAscii(FText.substr(FPos, name.size()), name)) {
                FPos += name.size();
                return static_cast<int32_t>(i);
            }
        }
        Fail();
    }
    void SetMonth(int32_t month) {
        FMonth = month;
        FMonthRead = true;
    }

    // A view of the text given to ToDate, which must outlive the reader.
    std::u16string_view FText;
    size_t FPos = 0;
    int32_t FYear = 0, FMonth = 0, FDay = 0, FHour = 0, FMinute = 0, FSecond = 0, FMilliSecond = 0;
    // These tell a part that was read from one still at its initial 0; Result puts 1 in place of a
    // missing month or day.
    bool FYearRead = false, FMonthRead = false, FDayRead = false;
    enum class HalfDay { None, AM, PM } FHalfDay = HalfDay::None;
};

// Consumes the input for one token and stores its value. Tokens must come in format order, since
// each starts where the last one stopped; if two set the same part, the later one wins.
void DateReader::Read(const TDateFormatToken& token) {
    switch (token.TokenType) {
        case dfYYYY:
        case dfYEAR:
            FYear = TextToInteger(Take(4));
            FYearRead = true;
            break;
        case dfYY: {
            const int32_t y = TextToInteger(Take(2));
            // Two-digit years fall in 1930 to 2029: 29 gives 2029 and 30 gives 1930.
            FYear = y < 30 ? 2000 + y : 1900 + y;
            FYearRead = true;
            break;
        }
        case dfQ:
            // A quarter stands for its first month: 3 gives (3 - 1) * 3 + 1 = 7, July.
            SetMonth((TextToInteger(Take(1)) - 1) * 3 + 1);
            break;
        case dfMONTH:
        case dfMON:
            SetMonth(Name(EnglishMonthNames, token.TokenType == dfMON) + 1);
            break;
        case dfMM:
        case dfM:
            SetMonth(Number(2));
            break;
        case dfRM: {
            if (FPos >= FText.size()) Fail();
            int32_t start = static_cast<int32_t>(FPos) + 1;
            uint16_t w = 0;
            TDateFormater::ConvertRMToWord(FText, start, w);
            FPos = static_cast<size_t>(start - 1);
            SetMonth(w);
            break;
        }
        case dfDD:
        case dfD:
            FDay = Number(2);
            FDayRead = true;
            break;
        // The day of the year and the weekday tokens below only move the cursor past a well-formed
        // value. The result does not use them, so a weekday that disagrees with the date raises
        // nothing.
        case dfDDD:
            Number(3);
            break;
        case dfDW:
            Number(1);
            break;
        case dfDAY:
        case dfDY:
            Name(EnglishDayNames, token.TokenType == dfDY);
            break;
        // The 12-hour and 24-hour kinds are read alike; Result adjusts the hour if an AM or PM
        // word was found.
        case dfHH12:
        case dfHH24:
        case dfHH:
        case dfH12:
        case dfH24:
        case dfH:
            FHour = Number(2);
            break;
        case dfNN:
        case dfN:
            FMinute = Number(2);
            break;
        case dfSS:
        case dfS:
            FSecond = Number(2);
            break;
        // The digits are a count of milliseconds, not a decimal fraction: "5" means 5 ms, not 500.
        case dfZZZ:
        case dfZ:
            FMilliSecond = Number(3);
            break;
        case dfAMPM: {
            // Upper-casing this copy lets "pm" pass, while the error quotes the input as written,
            // from two characters back because Take has already moved the cursor.
            std::u16string word(Take(2));
            for (auto& c : word) c = AsciiUpper(c);
            if (word == u"PM")
                FHalfDay = HalfDay::PM;
            else if (word == u"AM")
                FHalfDay = HalfDay::AM;
            else
                RaiseQRDError(ErrAMPMExpected, MsgAMPMExpected, {std::u16string(FText.substr(FPos - 2, 2))});
            break;
        }
        // Only the literal's length counts. Its characters are not compared with the input, so
        // "05-06" can be read with "DD.MM".
        case dfText:
            Take(token.Text.size());
            break;
    }
}

TDateTime DateReader::Result() const {
    int32_t hour = FHour;
    // "12 AM" is midnight and "12 PM" noon; applied after the whole text so the
    // word may stand before or after the hour.
    if (FHalfDay == HalfDay::AM && hour == 12) hour = 0;
    // Hours of 12 and above stay as they are: 3 PM becomes 15, and 15 with PM remains 15.
    if (FHalfDay == HalfDay::PM && hour < 12) hour += 12;
    const TDateTime time = platform::EncodeTime(hour, FMinute, FSecond, FMilliSecond);
    TDateTime date = 0;
    // Without a year only the time is read (the date part stays 1899-12-30).
    if (FYearRead) date = platform::EncodeDate(FYear, FMonthRead ? FMonth : 1, FDayRead ? FDay : 1);
    return platform::ComposeDateTime(date, time);
}

// The decoded parts come from the caller so that they are worked out once for the whole format; dt
// itself is needed for the day-of-year and weekday kinds.
void AppendToken(std::u16string& out, const TDateFormatToken& token, const platform::TDateParts& date,
                 const platform::TTimeParts& time, TDateTime dt) {
    switch (token.TokenType) {
        case dfYYYY:
        case dfYEAR: AppendNumber(out, date.Year, 4); break;
        case dfYY: AppendNumber(out, date.Year % 100, 2); break;
        // August gives (8 - 1) / 3 + 1 = 3.
        case dfQ: AppendNumber(out, (date.Month - 1) / 3 + 1, 1); break;
        case dfMONTH: out += EnglishMonthNames[date.Month - 1]; break;
        case dfMON: out += ShortName(EnglishMonthNames[date.Month - 1]); break;
        case dfMM: AppendNumber(out, date.Month, 2); break;
        case dfM: AppendNumber(out, date.Month, 1); break;
        case dfRM: out += RomanMonths[date.Month - 1]; break;
        case dfDDD: AppendNumber(out, QRDDateFormat::GetDayOfYear(dt), 1); break;
        case dfDD: AppendNumber(out, date.Day, 2); break;
        case dfD: AppendNumber(out, date.Day, 1); break;
        case dfDAY: out += EnglishDayNames[QRDDateFormat::GetDayOfWeek(dt) - 1]; break;
        case dfDY: out += ShortName(EnglishDayNames[QRDDateFormat::GetDayOfWeek(dt) - 1]); break;
        case dfDW: AppendNumber(out, QRDDateFormat::GetISODayOfWeek(dt), 1); break;
        // A plain HH or H means the 12-hour clock: 15:00 is written "03" or "3", and reading it
        // back as 15 takes an AMPM token in the format.
        case dfHH12:
        case dfHH: AppendNumber(out, Hour12(time.Hour), 2); break;
        case dfH12:
        case dfH: AppendNumber(out, Hour12(time.Hour), 1); break;
        case dfHH24: AppendNumber(out, time.Hour, 2); break;
        case dfH24: AppendNumber(out, time.Hour, 1); break;
        case dfNN: AppendNumber(out, time.Minute, 2); break;
        case dfN: AppendNumber(out, time.Minute, 1); break;
        case dfSS: AppendNumber(out, time.Second, 2); break;
        case dfS: AppendNumber(out, time.Second, 1); break;
        case dfZZZ: AppendNumber(out, time.MilliSecond, 3); break;
        case dfZ: AppendNumber(out, time.MilliSecond, 1); break;
        case dfAMPM: out += time.Hour > 11 ? u"PM" : u"AM"; break;
        case dfText: out += token.Text; break;
        default: throw platform::Exception(u"Unknown DateFormatType");
    }
}

// Gives an upper bound, not the exact length: "VIII" sets the 4 for Roman months and "September"
// the 9 for month names, while 12 for day names exceeds the 9 letters of "Wednesday".
int32_t TokenMaxSize(const TDateFormatToken& token) {
    switch (token.TokenType) {
        case dfYYYY:
        case dfYEAR:
        case dfRM: return 4;
        case dfQ: return 1;
        case dfMONTH: return 9;
        case dfMON:
        case dfDDD:
        case dfDY:
        case dfZZZ:
        case dfZ: return 3;
        case dfDAY: return 12;
        case dfText: return static_cast<int32_t>(token.Text.size());
        case dfYY:
        case dfMM:
        case dfM:
        case dfDD:
        case dfDW:
        case dfD:
        case dfHH12:
        case dfHH24:
        case dfHH:
        case dfH12:
        case dfH24:
        case dfH:
        case dfNN:
        case dfN:
        case dfSS:
        case dfS:
        case dfAMPM: return 2;
        default: throw platform::Exception(u"Unknown DateFormatType");
    }
}

// The kind whose token text equals the upper-cased piece, or dfText.
TDateFormatType LookUpToken(std::u16string_view piece) {
    std::u16string upper(piece);
    for (auto& c : upper) c = AsciiUpper(c);
    // The index is cast straight to the kind, so the token texts must stay in the order of the
    // enumeration. Here dfText means that nothing matched.
    for (size_t i = 0; i < DateFormatTokenCount; ++i)
        if (DateFormatTokenTexts[i] == upper) return static_cast<TDateFormatType>(i);
    return dfText;
}

}  // namespace

namespace QRDDateFormat {

int32_t GetYear(TDateTime dt) { return DateParts(dt).Year; }

TDateTime GetFirstDayOfYear(TDateTime dt) { return platform::EncodeDate(GetYear(dt), 1, 1); }

int32_t GetMonth(TDateTime dt) { return DateParts(dt).Month; }

int32_t GetDayOfYear(TDateTime dt) {
    // The difference is 0 on 1 January, hence the 1 added; 1 February gives 31 + 1 = 32.
    return DayOf(dt) - static_cast<int32_t>(GetFirstDayOfYear(dt)) + 1;
}

int32_t GetDayOfWeek(TDateTime dt) {
    // 1899-12-30 (day 0) was a Saturday.
    const int32_t day = DayOf(dt);
    // Adding 7 keeps the remainder of days before 1899-12-30 from going negative, and 6 shifts the
    // start to Sunday. Day 0 gives 13 % 7 + 1 = 7, Saturday; day -1 gives 12 % 7 + 1 = 6, Friday.
    return ((day % 7) + 7 + 6) % 7 + 1;
}

// Turns Sunday from 1 into 7 and Monday from 2 into 1.
int32_t GetISODayOfWeek(TDateTime dt) { return (GetDayOfWeek(dt) + 5) % 7 + 1; }

// Counts the Mondays from 2 January up to dt and adds 1. Counting starts on the 2nd because 1
// January is in week 1 even when it is a Monday. In 2024 the 2nd is a Tuesday, so firstMonday is
// 6, the 8th: 7 January is in week 1 and 8 January in week 2.
int32_t GetWeekOfYear(TDateTime dt) {
    const int32_t daysFromSecond = GetDayOfYear(dt) - 1;  // days in 2 January .. dt
    const int32_t secondIso = GetISODayOfWeek(GetFirstDayOfYear(dt) + 1);
    const int32_t firstMonday = (8 - secondIso) % 7;  // offset from 2 January
    const int32_t mondays = daysFromSecond > firstMonday ? (daysFromSecond - 1 - firstMonday) / 7 + 1 : 0;
    return 1 + mondays;
}

void DecodeISOWeek(TDateTime dt, int32_t& isoYear, int32_t& isoWeek, int32_t& isoDayOfWeek) {
    const int32_t year = GetYear(dt);
    isoDayOfWeek = GetISODayOfWeek(dt);
    const bool leap = platform::IsLeapYear(year);
    const TDateTime firstDay = GetFirstDayOfYear(dt);
    int32_t r = GetDayOfYear(dt);
    const int32_t c = GetISODayOfWeek(firstDay);
    // Makes r count from the Monday of ISO week 1. If 1 January falls on Monday to Thursday, its
    // week is week 1 and the days before it are added; otherwise counting begins at the next
    // Monday.
    r += c <= 4 ? c - 1 : c - 8;
    // The date belongs to the last ISO week of the year before, so 31 December of that year is
    // decoded instead. For 1 January 2021, a Friday, r is 1 + 5 - 8 = -2, and 31 December 2020
    // gives week 53 of 2020. The weekday found for dt is kept.
    if (r < 1) {
        int32_t ignored = 0;
        DecodeISOWeek(firstDay - 1, isoYear, isoWeek, ignored);
        return;
    }
    isoYear = year;
    // Rounds up to whole weeks: r = 7 is week 1 and r = 8 is week 2.
    isoWeek = r / 7 + (r % 7 != 0 ? 1 : 0);
    if (isoWeek >= 53) {
        // The weekday of 31 December equals that of 1 January, or is one later in a leap year. If
        // it is Wednesday or earlier, the week has its Thursday in the next year and is week 1
        // there: 31 December 2024, a Tuesday, becomes week 1 of 2025.
        int32_t lastDay = leap ? c + 1 : c;
        if (lastDay == 8) lastDay = 1;
        if (lastDay <= 3) {
            isoYear = year + 1;
            isoWeek = 1;
        }
    }
}

int32_t GetISOWeekOfYear(TDateTime dt) {
    int32_t isoYear = 0, isoWeek = 0, isoDay = 0;
    DecodeISOWeek(dt, isoYear, isoWeek, isoDay);
    return isoWeek;
}

int32_t GetHour(TDateTime dt) {
    platform::TTimeParts parts;
    if (!platform::TryDecodeTime(dt, parts)) RaiseRangeError();
    return parts.Hour;
}

std::u16string_view GetDayName(int32_t dayOfWeek) {
    // Tested first because the array subscript does no bounds check of its own.
    if (dayOfWeek < 1 || dayOfWeek > 7) RaiseRangeError();
    return EnglishDayNames[dayOfWeek - 1];
}

std::u16string_view GetMonthName(int32_t month) {
    if (month < 1 || month > 12) RaiseRangeError();
    return EnglishMonthNames[month - 1];
}

}  // namespace QRDDateFormat

// Either quote kind opens a literal that runs to the next quote of the same kind, and the other
// kind inside it is plain text. A literal still open at the end of the format is kept as text.
TDateFormater::TDateFormater(std::u16string_view DateFormat) {
    std::u16string literal;
    auto flushLiteral = [&] {
        // A moved-from string has no specified content, so the clear that follows is needed before
        // literal is used again.
        if (!literal.empty()) FDateFormat.push_back({dfText, std::move(literal)});
        literal.clear();
    };
    char16_t quote = 0;  // the open quote kind, 0 outside quotes
    size_t pos = 0;
    while (pos < DateFormat.size()) {
        const char16_t c = DateFormat[pos];
        if (quote != 0) {
            if (c == quote) {
                FDateFormat.push_back({dfText, std::move(literal)});
                literal.clear();
                quote = 0;
            } else {
                literal.push_back(c);
            }
            ++pos;
            continue;
        }
        if (c == u'"' || c == u'\'') {
            flushLiteral();
            quote = c;
            ++pos;
            continue;
        }
        bool matched = false;
        // Longest first, or "MONTH" would be taken as "MON" and "HH24" as "HH". Words outside
        // quotes are matched too: "and" becomes the literal "a" followed by the minute token "n"
        // and the day token "d".
        for (size_t len = std::min(DateFormatTokenMaxLength, DateFormat.size() - pos); len >= 1; --len) {
            const std::u16string_view piece = DateFormat.substr(pos, len);
            const TDateFormatType kind = LookUpToken(piece);
            if (kind != dfText) {
                flushLiteral();
                FDateFormat.push_back({kind, std::u16string(piece)});
                pos += len;
                matched = true;
                break;
            }
        }
        if (!matched) {
            // Unmatched characters gather here, so a run of them becomes one literal token.
            literal.push_back(c);
            ++pos;
        }
    }
    flushLiteral();
}

TDateFormater::~TDateFormater() = default;

std::u16string TDateFormater::TOString(TDateTime dt) const {
    const platform::TDateParts date = platform::DecodeDate(dt);
    const platform::TTimeParts time = platform::DecodeTime(dt);
    std::u16string out;
    for (const auto& token : FDateFormat) AppendToken(out, token, date, time, dt);
    return out;
}

TDateTime TDateFormater::ToDate(std::u16string_view str) const {
    DateReader reader(str);
    // Input left over after the last token is not examined.
    for (const auto& token : FDateFormat) reader.Read(token);
    return reader.Result();
}

// For "DD.MM.YYYY" the sum is 2 + 1 + 2 + 1 + 4 = 10.
int32_t TDateFormater::GetStringMaxSize() const {
    int32_t size = 0;
    for (const auto& token : FDateFormat) size += TokenMaxSize(token);
    return size;
}

void TDateFormater::Assign(const TDateFormater* Source) {
    if (Source == nullptr) RaiseQRDError(ErrNilSource, MsgNilPointer);
    // Compares the exact dynamic classes, so a base and a derived formatter are refused in either
    // direction. The null test has to precede it, since typeid on a dereferenced null pointer
    // throws.
    if (typeid(*Source) != typeid(*this))
        RaiseQRDError(ErrInvalidSourceClass, MsgInvalidSourceClass, {ClassName(), Source->ClassName()});
    if (Source != this) FDateFormat = Source->FDateFormat;
}

// Writes one numbered line for each token, such as 1 <dfDD> = 'DD'. Literals take their own branch
// because the table of token texts has no entry for dfText.
std::u16string TDateFormater::DebugGetTokenList() const {
    std::u16string out;
    int32_t number = 0;
    for (const auto& token : FDateFormat) {
        AppendNumber(out, ++number, 1);
        if (token.TokenType == dfText) {
            out += u" <dfText> = '";
        } else {
            out += u" <df";
            out += DateFormatTokenTexts[token.TokenType];
            out += u"> = '";
        }
        out += token.Text;
        out += u"'\r\n";
    }
    return out;
}

std::u16string TDateFormater::ClassName() const { return u"TDateFormater"; }

// Start and w change only on success. With "01.12.2020", Start 4 and MaxSigns 2, the piece is "12"
// and Start becomes 6.
void TDateFormater::ConvertStrToWord(int32_t MaxSigns, std::u16string_view Str, int32_t& Start, uint16_t& w) {
    if (Start < 1 || static_cast<size_t>(Start) > Str.size())
        throw platform::EConversionError(platform::ConversionErrorKind::InvalidInteger, std::u16string_view());
    // The first character is taken whatever it is and judged by TextToInteger, so a leading blank
    // or plus passes: " 5" reads as 5. It counts towards MaxSigns.
    size_t end = static_cast<size_t>(Start);  // 0-based index after the first character
    for (int32_t taken = 1; taken < MaxSigns && end < Str.size() && IsDigit(Str[end]); ++taken) ++end;
    const std::u16string_view piece = Str.substr(static_cast<size_t>(Start) - 1, end - static_cast<size_t>(Start) + 1);
    const int32_t value = TextToInteger(piece);
    if (value < 0 || value > 0xFFFF)
        throw platform::EConversionError(platform::ConversionErrorKind::InvalidInteger, piece);
    w = static_cast<uint16_t>(value);
    Start = static_cast<int32_t>(end) + 1;
}

void TDateFormater::ConvertRMToWord(std::u16string_view Str, int32_t& Start, uint16_t& w) {
    if (Start < 1 || static_cast<size_t>(Start) > Str.size())
        throw platform::EConversionError(platform::ConversionErrorKind::InvalidDate, std::u16string_view());
    size_t end = static_cast<size_t>(Start);
    // Takes up to three more numeral letters, enough for "VIII", the longest month. Only capitals
    // count, and the whole run must be a month, with no shorter match tried: "VII.2020" gives 7
    // and moves Start from 1 to 4, while "XIII" raises the error.
    for (int taken = 0; taken < 3 && end < Str.size() && (Str[end] == u'I' || Str[end] == u'V' || Str[end] == u'X');
         ++taken)
        ++end;
    const std::u16string_view piece = Str.substr(static_cast<size_t>(Start) - 1, end - static_cast<size_t>(Start) + 1);
    for (size_t i = 0; i < RomanMonths.size(); ++i) {
        if (RomanMonths[i] == piece) {
            w = static_cast<uint16_t>(i + 1);
            Start = static_cast<int32_t>(end) + 1;
            return;
        }
    }
    throw platform::EConversionError(platform::ConversionErrorKind::InvalidDate, piece);
}

}  // namespace qrd
