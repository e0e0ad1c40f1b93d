/*
 * Converts dates and times to text and back under a format string. The TDateFormater constructor
 * cuts the format once into a list of tokens, FDateFormat; TOString, GetStringMaxSize and ToDate
 * then each walk that list in order, so a new token kind has to be handled in all three.
 * Formatting decodes the date into Parts first and appends one piece per token. Parsing runs the
 * other way: each token consumes characters at a moving position and fills a field of Parts, which
 * is encoded at the end.
 */
#include "qr4/foundation/QR4DateFormat.h"

#include <cmath>

#include "platform/text/CaseMap.h"
#include "platform/text/Errors.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

constexpr int32_t MsgAMPMExpected = 64232;  // "AM/PM word expected, but '%s' found"

// Entry 0 is empty so that a month number indexes the table directly.
constexpr std::array<std::string_view, 13> RomanMonths = {
    "", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X", "XI", "XII"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

[[noreturn]] void RaiseInvalidInteger(std::string_view text) {
    throw platform::EConversionError(platform::ConversionErrorKind::InvalidInteger, text);
}

// The decimal value of a text made only of digits; the integer conversion error else.
int32_t ParseDigits(std::string_view text) {
    // Nine digits at most keep the value below 2^31: 999999999 still fits an int32_t, while ten
    // digits might not.
    if (text.empty() || text.size() > 9) RaiseInvalidInteger(text);
    int32_t value = 0;
    for (char c : text) {
        if (!IsDigit(c)) RaiseInvalidInteger(text);
        value = value * 10 + (c - '0');
    }
    return value;
}

// The substring of Count characters at the 0-based position; fewer near the end.
std::string_view Slice(std::string_view str, size_t pos, size_t count) {
    // substr throws when the position lies beyond the end; parsing can step past the end of its
    // input, so that case gives an empty view here.
    if (pos >= str.size()) return {};
    return str.substr(pos, count);
}

// Exactly Count digits at pos (moved past them).
int32_t ReadFixed(std::string_view str, size_t& pos, size_t count) {
    const std::string_view text = Slice(str, pos, count);
    // A text that ends too early is refused even if the characters left are digits: "04" does not
    // satisfy a count of 4.
    if (text.size() != count) RaiseInvalidInteger(text);
    pos += count;
    return ParseDigits(text);
}

std::string Padded(int32_t value, size_t width) {
    std::string text = std::to_string(value);
    // Pads on the left and never cuts: 7 in width 2 gives "07", while 123 in width 2 stays "123".
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return text;
}

// The 1-based index of the name among Names[1..] found at pos (ignoring case, the
// longest that fits; ShortForm: the first three letters of each name); 0 for none.
template <size_t N>
int32_t MatchName(const std::array<std::string_view, N>& names, std::string_view str, size_t pos, bool shortForm,
                  size_t& length) {
    int32_t found = 0;
    length = 0;
    for (size_t i = 1; i < N; ++i) {
        const std::string_view name = shortForm ? names[i].substr(0, 3) : names[i];
        // Only a strictly longer name replaces an earlier match, so of equally long ones the first
        // is kept. Starting from length 0, the same test also rules out empty names.
        if (name.size() > length && SameIgnoringCase(Slice(str, pos, name.size()), name)) {
            found = static_cast<int32_t>(i);
            length = name.size();
        }
    }
    return found;
}

// Skips a run of at most MaxDigits digits; false when there is none.
bool SkipDigits(std::string_view str, size_t& pos, size_t maxDigits) {
    // The position stays where it was when no digit is found, so the caller can choose another way
    // to skip.
    size_t n = 0;
    while (n < maxDigits && pos + n < str.size() && IsDigit(str[pos + n])) ++n;
    pos += n;
    return n > 0;
}

// Hours 0 and 12 both show as 12, and 13 shows as 1.
int32_t Hour12(int32_t hour) {
    const int32_t h = hour % 12;
    return h == 0 ? 12 : h;
}

struct Parts {
    // In ToDate a zero year, month or day means that no token has supplied it.
    int32_t Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
};

Parts Decode(TDateTime dt) {
    Parts p;
    platform::DecodeDateTime(dt, p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.MilliSecond);
    return p;
}

}  // namespace

// ---- Date parts -------------------------------------------------------------------------

namespace QR4DateFormat {

int32_t GetYear(TDateTime dt) { return platform::DecodeDate(dt).Year; }
int32_t GetMonth(TDateTime dt) { return platform::DecodeDate(dt).Month; }
int32_t GetHour(TDateTime dt) { return platform::DecodeTime(dt).Hour; }

int32_t GetDayOfYear(TDateTime dt) {
    const int32_t year = GetYear(dt);
    // The difference counts whole days since 1 January, which is itself day 1; 1 February gives 31
    // + 1 = 32.
    return static_cast<int32_t>(platform::DateOf(dt) - platform::EncodeDate(year, 1, 1)) + 1;
}

int32_t GetDayOfWeek(TDateTime dt) { return platform::DayOfWeek(dt); }

// Shifts the platform's day number by one place within the week: 2 becomes 1, 7 becomes 6 and 1
// wraps round to 7.
int32_t GetISODayOfWeek(TDateTime dt) { return (platform::DayOfWeek(dt) + 5) % 7 + 1; }

}  // namespace QR4DateFormat

// ---- Tokenising -------------------------------------------------------------------------

TDateFormater::TDateFormater(std::string_view DateFormat) {
    std::string literal;
    // Characters that belong to no token gather in one literal, which has to be stored before the
    // next token to keep the order of the format.
    auto flushLiteral = [&] {
        if (!literal.empty()) FDateFormat.push_back({dfText, literal});
        literal.clear();
    };
    size_t pos = 0;
    while (pos < DateFormat.size()) {
        const char c = DateFormat[pos];
        // A quoted part is taken verbatim up to the next quote of the same kind, so letters in it
        // are not read as tokens and the other kind of quote can stand inside. There is no escape:
        // a doubled quote closes one literal and opens another.
        if (c == '\'' || c == '"') {
            flushLiteral();
            const size_t close = DateFormat.find(c, pos + 1);
            if (close == std::string_view::npos) {  // unclosed: the rest is literal
                // The rest is stored by the flush after the loop.
                literal.assign(DateFormat.substr(pos + 1));
                break;
            }
            FDateFormat.push_back({dfText, std::string(DateFormat.substr(pos + 1, close - pos - 1))});
            pos = close + 1;
            continue;
        }
        bool matched = false;
        const size_t left = DateFormat.size() - pos;
        // Longer candidates are tried first, so that a token is not split into shorter ones: where
        // the table has both YYYY and YY, four letters Y make one token, not two.
        for (size_t len = std::min<size_t>(QR4DateFormat::MaxTokenLength, left); len >= 1 && !matched; --len) {
            const std::string_view candidate = DateFormat.substr(pos, len);
            for (size_t kind = 0; kind < QR4DateFormat::TokenTexts.size(); ++kind) {
                if (!SameIgnoringCase(candidate, QR4DateFormat::TokenTexts[kind])) continue;
                flushLiteral();
                // The index in TokenTexts becomes the token type, so the table and TDateFormatType
                // have to keep the same order. The text is kept as spelled in the format; ToDate
                // uses its length to skip input it cannot recognise.
                FDateFormat.push_back({static_cast<TDateFormatType>(kind), std::string(candidate)});
                pos += len;
                matched = true;
                break;
            }
        }
        if (!matched) literal += DateFormat[pos++];
    }
    flushLiteral();
}

// ---- Formatting -------------------------------------------------------------------------

std::string TDateFormater::TOString(TDateTime dt) const {
    const Parts p = Decode(dt);
    std::string out;
    for (const TDateFormatToken& token : FDateFormat) {
        switch (token.TokenType) {
            case dfYYYY:
            case dfYEAR: out += Padded(p.Year, 4); break;
            case dfYY: out += Padded(p.Year % 100, 2); break;
            // Integer division groups the months by three: May gives (5 - 1) / 3 + 1 = 2.
            case dfQ: out += std::to_string((p.Month - 1) / 3 + 1); break;
            case dfMONTH: out += QR4DateFormat::MonthNames[p.Month]; break;
            case dfMON: out += QR4DateFormat::MonthNames[p.Month].substr(0, 3); break;
            case dfMM: out += Padded(p.Month, 2); break;
            case dfM: out += std::to_string(p.Month); break;
            case dfRM: out += RomanMonths[p.Month]; break;
            case dfDDD: out += std::to_string(QR4DateFormat::GetDayOfYear(dt)); break;
            case dfDD: out += Padded(p.Day, 2); break;
            case dfD: out += std::to_string(p.Day); break;
            case dfDAY: out += QR4DateFormat::DayNames[QR4DateFormat::GetDayOfWeek(dt)]; break;
            case dfDY: out += QR4DateFormat::DayNames[QR4DateFormat::GetDayOfWeek(dt)].substr(0, 3); break;
            case dfDW: out += std::to_string(QR4DateFormat::GetISODayOfWeek(dt)); break;
            // HH without a suffix means the 12-hour clock, like HH12; only the tokens with 24
            // print the hour as decoded.
            case dfHH12:
            case dfHH: out += Padded(Hour12(p.Hour), 2); break;
            case dfH12:
            case dfH: out += std::to_string(Hour12(p.Hour)); break;
            case dfHH24: out += Padded(p.Hour, 2); break;
            case dfH24: out += std::to_string(p.Hour); break;
            case dfNN: out += Padded(p.Minute, 2); break;
            case dfN: out += std::to_string(p.Minute); break;
            case dfSS: out += Padded(p.Second, 2); break;
            case dfS: out += std::to_string(p.Second); break;
            case dfZZZ: out += Padded(p.MilliSecond, 3); break;
            case dfZ: out += std::to_string(p.MilliSecond); break;
            // Noon counts as PM and midnight as AM: hour 12 gives PM, hour 0 gives AM.
            case dfAMPM: out += p.Hour > 11 ? "PM" : "AM"; break;
            case dfText: out += token.Text; break;
            default: throw platform::Exception(u"Unknown DateFormatType");
        }
    }
    return out;
}

// Adds up the room each token may need in the output of TOString, without a date at hand. A change
// to what TOString writes for a token has to be matched here.
int32_t TDateFormater::GetStringMaxSize() const {
    int32_t size = 0;
    for (const TDateFormatToken& token : FDateFormat) {
        switch (token.TokenType) {
            case dfYYYY:
            case dfYEAR:
            // The longest Roman month is VIII, with four characters.
            case dfRM: size += 4; break;
            case dfQ: size += 1; break;
            case dfMONTH: size += 9; break;
            case dfMON:
            case dfDDD:
            case dfDY:
            case dfZZZ:
            case dfZ: size += 3; break;
            case dfDAY: size += 12; break;
            case dfText: size += static_cast<int32_t>(token.Text.size()); break;
            default:
                // The remaining kinds take two characters. The test relies on dfText being the
                // last valid enumerator: a kind placed after it would be refused here.
                if (token.TokenType > dfText) throw platform::Exception(u"Unknown DateFormatType");
                size += 2;
                break;
        }
    }
    return size;
}

// ---- Parsing ----------------------------------------------------------------------------

void TDateFormater::ConvertStrToWord(int32_t MaxSigns, std::string_view Str, int32_t& Start, uint16_t& w) {
    // Start is 1-based on entry and on return. A Start of 0 or less is treated as the end of the
    // text, which leaves nothing to read and raises the conversion error.
    const size_t begin = Start > 0 ? static_cast<size_t>(Start - 1) : Str.size();
    // The first character is taken untested, so a non-digit there reaches ParseDigits and raises.
    // Later ones are taken only while they are digits: "7/2004" with MaxSigns 2 stops at the
    // slash, giving w = 7 and Start = 2.
    size_t end = begin < Str.size() ? begin + 1 : begin;
    while (end < Str.size() && static_cast<int32_t>(end - begin) < MaxSigns && IsDigit(Str[end])) ++end;
    w = static_cast<uint16_t>(ParseDigits(Slice(Str, begin, end - begin)));
    Start = static_cast<int32_t>(end) + 1;
}

void TDateFormater::ConvertRMToWord(std::string_view Str, int32_t& Start, uint16_t& w) {
    const size_t begin = Start > 0 ? static_cast<size_t>(Start - 1) : Str.size();
    // As in ConvertStrToWord, the first character is taken untested. Up to three more may follow,
    // enough for VIII; only capital I, V and X continue the numeral.
    size_t end = begin < Str.size() ? begin + 1 : begin;
    auto isRoman = [](char c) { return c == 'I' || c == 'V' || c == 'X'; };
    while (end < Str.size() && end - begin < 4 && isRoman(Str[end])) ++end;
    const std::string_view numeral = Slice(Str, begin, end - begin);
    for (size_t month = 1; month < RomanMonths.size(); ++month) {
        // The whole run has to equal a month: XIII is refused rather than read as XII followed by
        // a stray I.
        if (numeral == RomanMonths[month]) {
            w = static_cast<uint16_t>(month);
            Start = static_cast<int32_t>(end) + 1;
            return;
        }
    }
    RaiseInvalidInteger(numeral);
}

// Walks the tokens and the text side by side. When two tokens supply the same field the later one
// wins, and text left over after the last token is ignored.
TDateTime TDateFormater::ToDate(std::string_view str) const {
    Parts p;
    bool yearRead = false;
    size_t pos = 0;  // 0-based; the word readers take it 1-based
    // Numbers read this way may have fewer digits than the maximum, so "7" and "07" are both
    // accepted for a day or a month; ReadFixed, used for years and quarters, insists on the full
    // count.
    auto readWord = [&](int32_t maxSigns) {
        int32_t start = static_cast<int32_t>(pos) + 1;
        uint16_t w = 0;
        ConvertStrToWord(maxSigns, str, start, w);
        pos = static_cast<size_t>(start - 1);
        return static_cast<int32_t>(w);
    };
    for (const TDateFormatToken& token : FDateFormat) {
        switch (token.TokenType) {
            case dfYYYY:
            case dfYEAR:
                p.Year = ReadFixed(str, pos, 4);
                yearRead = true;
                break;
            case dfYY: {
                const int32_t v = ReadFixed(str, pos, 2);
                // Two-digit years fall between 1930 and 2029: 29 gives 2029 and 30 gives 1930.
                p.Year = v < 30 ? 2000 + v : 1900 + v;
                yearRead = true;
                break;
            }
            // A quarter stands for its first month: 3 gives 3 * (3 - 1) + 1 = 7, July.
            case dfQ: p.Month = 3 * (ReadFixed(str, pos, 1) - 1) + 1; break;
            case dfMM:
            case dfM: p.Month = readWord(2); break;
            case dfRM: {
                int32_t start = static_cast<int32_t>(pos) + 1;
                uint16_t w = 0;
                ConvertRMToWord(str, start, w);
                pos = static_cast<size_t>(start - 1);
                p.Month = w;
                break;
            }
            case dfMONTH:
            case dfMON: {
                size_t length = 0;
                int32_t month = MatchName(QR4DateFormat::MonthNames, str, pos, token.TokenType == dfMON, length);
                // The full-name token also accepts the three-letter form, but only after no full
                // name matched, so that a full name is consumed to its end.
                if (month == 0 && token.TokenType == dfMONTH)
                    month = MatchName(QR4DateFormat::MonthNames, str, pos, true, length);
                if (month == 0)
                    throw platform::EConversionError(platform::ConversionErrorKind::InvalidDate, str);
                p.Month = month;
                pos += length;
                break;
            }
            case dfDAY:
            case dfDY: {
                size_t length = 0;
                // The weekday is only stepped over, since the date follows from the other fields.
                // The index found is not kept; length tells how far to move.
                if (MatchName(QR4DateFormat::DayNames, str, pos, token.TokenType == dfDY, length) == 0 &&
                    token.TokenType == dfDAY)
                    MatchName(QR4DateFormat::DayNames, str, pos, true, length);
                if (length > 0)
                    pos += length;
                else if (!SkipDigits(str, pos, 1))
                    pos += token.Text.size();
                break;
            }
            case dfDDD:
            case dfDW:
                // Day of year and ISO weekday are consumed as digits, at most three or one,
                // without affecting the result.
                if (!SkipDigits(str, pos, token.TokenType == dfDDD ? 3 : 1)) pos += token.Text.size();
                break;
            case dfDD:
            case dfD: p.Day = readWord(2); break;
            case dfHH12:
            case dfHH24:
            case dfHH:
            case dfH12:
            case dfH24:
            // The 12-hour and 24-hour tokens read alike; a dfAMPM token makes the difference.
            case dfH: p.Hour = readWord(2); break;
            case dfNN:
            case dfN: p.Minute = readWord(2); break;
            case dfSS:
            case dfS: p.Second = readWord(2); break;
            case dfZZZ:
            case dfZ: p.MilliSecond = readWord(3); break;
            case dfAMPM: {
                // Adjusts the hour already read, so the hour token has to come earlier in the
                // format. 1 PM becomes 13, 12 PM stays 12 and 12 AM becomes 0; hours from 13 up
                // are left as they are with PM.
                const std::string word(Slice(str, pos, 2));
                pos += 2;
                const std::string upper = platform::UpperCaseAnsi(word);
                if (upper == "PM") {
                    if (p.Hour < 12) p.Hour += 12;
                } else if (upper == "AM") {
                    if (p.Hour == 12) p.Hour = 0;
                } else {
                    RaiseQR4Error(30129, MsgAMPMExpected, {word});
                }
                break;
            }
            // Literals are skipped by length and not compared, so "2004/05" parses under a format
            // written with a dash. The position may pass the end; Slice then yields an empty text.
            case dfText: pos += token.Text.size(); break;
        }
    }
    // A year alone is enough for a date: "2004" under a year-only format gives 1 January 2004.
    if (yearRead) {
        if (p.Month == 0) p.Month = 1;
        if (p.Day == 0) p.Day = 1;
    }
    // Without a year the date part is 0.0, even if a month and a day were read, so a time-only
    // format yields just the time.
    const TDateTime date =
        (p.Year == 0 || p.Month == 0 || p.Day == 0) ? 0.0 : platform::EncodeDate(p.Year, p.Month, p.Day);
    const TDateTime time = platform::EncodeTime(p.Hour, p.Minute, p.Second, p.MilliSecond);
    return platform::ComposeDateTime(date, time);
}

}  // namespace qr4
