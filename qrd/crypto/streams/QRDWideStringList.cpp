/*
 * Keeps a growable list of UTF-16 strings behind a read/write lock and turns it into text, stream
 * or file form and back. Public operations take the lock and hand over to the Internal methods,
 * which expect the caller to hold it. Changes that go through ChangeLocked fire OnChange once the
 * lock is released. FItems may hold more slots than FItemCount, so loops must stop at the count
 * and not at the vector's size. FUnicode records that wide characters were stored and picks the
 * stream form when saving. Strings are wiped before they are replaced or dropped.
 */
#include "qrd/crypto/streams/QRDWideStringList.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/text/CodePage.h"
#include "qrd/crypto/streams/QRDStreamRoutines.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDRoutines.h"

namespace qrd {

namespace {

constexpr int32_t MsgNilPointer = 64980;    // "Nil pointer occured"
constexpr int32_t MsgSortingError = 64862;  // "Sorting error in TQRDWideStringList: ..."

constexpr uint16_t FileModeOpenReadDenyWrite = 0x0020;
constexpr uint16_t FileModeCreate = 0xFF00;

constexpr std::u16string_view LineBreak = u"\r\n";

// Doubles in 64 bits, so a large step cannot overflow before it is capped. With a cap of 1000, a
// step of 10 becomes 20 and a step of 800 becomes 1000.
int32_t DoubledStep(int32_t step, int32_t maxStep) {
    return static_cast<int32_t>(std::min<int64_t>(2 * static_cast<int64_t>(step), maxStep));
}

bool IsSeparator(char16_t c) { return c == u';' || c == u','; }

// Cuts every character up to U+0020, so tabs and other control characters go as well as spaces.
// The result is a view into the caller's text and must not outlive it.
std::u16string_view TrimBlanks(std::u16string_view s) {
    while (!s.empty() && s.front() <= u' ') s.remove_prefix(1);
    while (!s.empty() && s.back() <= u' ') s.remove_suffix(1);
    return s;
}

// Writes the low byte first whatever the byte order of the machine: U+20AC becomes AC 20.
// Surrogates pass through as two separate units.
std::vector<uint8_t> ToUtf16Bytes(std::u16string_view text) {
    std::vector<uint8_t> bytes(text.size() * 2);
    for (size_t i = 0; i < text.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
    return bytes;
}

// The reverse of ToUtf16Bytes. The count is in bytes, and an odd last byte would be ignored.
std::u16string FromUtf16Bytes(const uint8_t* bytes, size_t count) {
    std::u16string text(count / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return text;
}

// Wipes a temporary byte copy while encryption is in use.
void WipeBytes(std::vector<uint8_t>& bytes) {
    if (EncryptionInUse.load() && !bytes.empty()) WipeMemory(bytes.data(), bytes.size());
}

}  // namespace

// The lock must exist before the list is shared; SetSize itself takes none. A Size above 0 creates
// that many empty strings, and already doubles the growth step once.
TQRDWideStringList::TQRDWideStringList(int32_t Size, int32_t DefaultAllocBy, int32_t MaximumAllocBy)
    : FAllocBy(DefaultAllocBy), FdeAllocBy(DefaultAllocBy), FMaxAllocBy(MaximumAllocBy) {
    FThreadSync = std::make_unique<TQRDReadWriteThreadSyncByCriticalSections>(false, this, std::string_view());
    SetSize(Size);
}

// The vector would free its strings without overwriting them, so they are wiped first. No lock is
// taken: no other thread may still use the list here.
TQRDWideStringList::~TQRDWideStringList() {
    InternalClearFrom(0);
    FThreadSync.reset();
}

void TQRDWideStringList::DoChange() {
    if (FOnChange) FOnChange(this);
}

// The guard sits inside the try block, so the lock is already released when DoChange runs, on
// success and on failure alike. A handler can therefore call the locked operations of this list. A
// return inside op leaves just op, so OnChange fires even when nothing was changed.
template <class Op>
void TQRDWideStringList::ChangeLocked(Op&& op) {
    try {
        TQRDWriteLockGuard guard(*FThreadSync);
        op();
    } catch (...) {
        DoChange();
        throw;
    }
    DoChange();
}

void TQRDWideStringList::Lock(bool Exclusive) { FThreadSync->Lock(Exclusive); }

void TQRDWideStringList::Unlock() { FThreadSync->Unlock(); }

// ---- Storage --------------------------------------------------------------------

void TQRDWideStringList::InternalClearFrom(int32_t First) {
    for (int32_t i = std::max(First, 0); i < FItemCount; ++i)
        WipeWideString(FItems[static_cast<size_t>(i)], true);
}

// Sets the count and adapts the capacity, with separate steps for growing and releasing that
// double each time they are used. With the default steps, the first string gives step 20 and
// capacity 20, and the 21st gives step 40 and capacity 60. A caller must hold the write lock,
// since FItems may be reallocated.
void TQRDWideStringList::SetSize(int32_t NewSize) {
    NewSize = std::max(NewSize, 0);
    // Dropped strings are wiped, whether or not their storage is released.
    if (NewSize < FItemCount) InternalClearFrom(NewSize);
    // Swapping with an empty vector gives the storage back, which clear() would not promise. The
    // steps keep their grown values.
    if (NewSize == 0) {
        std::vector<std::u16string>().swap(FItems);
        FAllocItemCount = 0;
    } else if (NewSize > FAllocItemCount) {
        FAllocBy = DoubledStep(FAllocBy, FMaxAllocBy);
        // NewSize wins when it is beyond one step, so a single call is enough for any jump in
        // size.
        FAllocItemCount = static_cast<int32_t>(
            std::max<int64_t>(static_cast<int64_t>(FAllocItemCount) + FAllocBy, NewSize));
        // Storage is released when more slots than the step would stay unused. With capacity 60
        // and step 10, going from 55 to 52 strings keeps the storage, while going to 40 cuts the
        // capacity to 40 and doubles the step to 20.
        FItems.resize(static_cast<size_t>(FAllocItemCount));
    } else if (NewSize < FItemCount && FAllocItemCount - NewSize > FdeAllocBy) {
        FdeAllocBy = DoubledStep(FdeAllocBy, FMaxAllocBy);
        FAllocItemCount = NewSize;
        FItems.resize(static_cast<size_t>(NewSize));
        FItems.shrink_to_fit();
    }
    FItemCount = NewSize;
}

// Leaves FUnicode alone; Add and InternalSetText update it themselves. Value must not point into
// this list, because growing can move the strings.
void TQRDWideStringList::InternalAppend(std::u16string_view Value) {
    SetSize(FItemCount + 1);
    FItems[static_cast<size_t>(FItemCount - 1)] = Value;
}

// An index out of range does nothing, which lets Remove pass on the -1 of a failed search. The
// capacity stays as it is.
void TQRDWideStringList::InternalDelete(int32_t Index) {
    if (Index < 0 || Index >= FItemCount) return;
    auto& removed = FItems[static_cast<size_t>(Index)];
    // Must be read before the wipe, while the characters are still there.
    const bool wasWide = HasWideChars(removed);
    WipeWideString(removed, true);
    std::move(FItems.begin() + Index + 1, FItems.begin() + FItemCount, FItems.begin() + Index);
    --FItemCount;
    // A moved-from string has an unspecified value, so the freed slot is emptied explicitly.
    // Otherwise a later SetSize could bring old content back as a new item.
    FItems[static_cast<size_t>(FItemCount)].clear();
    // Removing a narrow string cannot change the flag. After a wide one the remaining strings are
    // scanned again, since another may still need the UTF-16 form.
    if (wasWide) FUnicode = HasWideChars(InternalGetText());
}

int32_t TQRDWideStringList::InternalIndexOf(std::u16string_view Value) const {
    for (int32_t i = 0; i < FItemCount; ++i)
        if (FItems[static_cast<size_t>(i)] == Value) return i;
    return -1;
}

// ---- Unlocked access ------------------------------------------------------------

std::u16string TQRDWideStringList::InternalGetStrings(int32_t Index) const {
    if (Index < 0 || Index >= FItemCount) return {};
    return FItems[static_cast<size_t>(Index)];
}

// The old string is wiped before the new one is copied in, so Value must not be a view of the item
// it replaces. The flag is raised here but not lowered.
void TQRDWideStringList::InternalSetStrings(int32_t Index, std::u16string_view Value) {
    if (Index < 0 || Index >= FItemCount) return;
    auto& item = FItems[static_cast<size_t>(Index)];
    WipeWideString(item, true);
    item = Value;
    if (HasWideChars(Value)) FUnicode = true;
}

// Each string gets a line break, the last one too: "a" and "b" give "a", CR LF, "b", CR LF. An
// empty list gives empty text.
std::u16string TQRDWideStringList::InternalGetText() const {
    std::u16string text;
    for (int32_t i = 0; i < FItemCount; ++i) {
        text += FItems[static_cast<size_t>(i)];
        text += LineBreak;
    }
    return text;
}

// CR LF, a lone CR and a lone LF each end one line. "a", CR LF, CR LF, "b" gives three strings
// with an empty one in the middle, while a break at the very end adds no further string. The list
// is emptied first, so Value must not view its strings.
void TQRDWideStringList::InternalSetText(std::u16string_view Value) {
    SetSize(0);
    size_t p = 0;
    const size_t n = Value.size();
    // A zero character ends the text.
    while (p < n && Value[p] != u'\0') {
        const size_t start = p;
        while (p < n && Value[p] != u'\0' && Value[p] != u'\n' && Value[p] != u'\r') ++p;
        InternalAppend(Value.substr(start, p - start));
        if (p < n && Value[p] == u'\r') ++p;
        if (p < n && Value[p] == u'\n') ++p;
    }
    FUnicode = HasWideChars(Value);
}

// ---- Locked operations ----------------------------------------------------------

std::u16string TQRDWideStringList::GetStrings(int32_t Index) const {
    TQRDReadLockGuard guard(*FThreadSync);
    return InternalGetStrings(Index);
}

void TQRDWideStringList::SetStrings(int32_t Index, std::u16string_view Value) {
    ChangeLocked([&] { InternalSetStrings(Index, Value); });
}

std::u16string TQRDWideStringList::GetText() const {
    TQRDReadLockGuard guard(*FThreadSync);
    return InternalGetText();
}

void TQRDWideStringList::SetText(std::u16string_view Value) {
    ChangeLocked([&] { InternalSetText(Value); });
}

// The search and the append run under one write lock, so two threads cannot both add the same
// string when bAddIfNotExists is set. A string already present gives -1, and OnChange still fires.
int32_t TQRDWideStringList::Add(std::u16string_view Value, bool bAddIfNotExists) {
    int32_t result = -1;
    ChangeLocked([&] {
        if (bAddIfNotExists && InternalIndexOf(Value) >= 0) return;
        InternalAppend(Value);
        if (HasWideChars(Value)) FUnicode = true;
        result = FItemCount - 1;
    });
    return result;
}

void TQRDWideStringList::Delete(int32_t Index) {
    ChangeLocked([&] { InternalDelete(Index); });
}

// Takes away the first exact match; later duplicates stay.
void TQRDWideStringList::Remove(std::u16string_view Value) {
    TQRDWriteLockGuard guard(*FThreadSync);
    InternalDelete(InternalIndexOf(Value));
}

int32_t TQRDWideStringList::IndexOf(std::u16string_view Value) const {
    TQRDReadLockGuard guard(*FThreadSync);
    return InternalIndexOf(Value);
}

void TQRDWideStringList::Clear() {
    ChangeLocked([&] { SetSize(0); });
}

// Empties its argument as it goes: each source string is wiped once copied. Callers therefore pass
// a private copy and not the list they were given.
void TQRDWideStringList::AssignItems(std::vector<std::u16string>& Source) {
    SetSize(static_cast<int32_t>(Source.size()));
    for (size_t i = 0; i < Source.size(); ++i) {
        InternalSetStrings(static_cast<int32_t>(i), Source[i]);
        WipeWideString(Source[i], true);
    }
}

void TQRDWideStringList::Assign(const TQRDWideStringList* Source) {
    // The source is copied whole under its own lock, before this list's lock is taken:
    // its count and strings then belong to one state, and two lists assigned from each
    // other never wait for each other's lock.
    std::vector<std::u16string> copy;
    // Declared after copy and so destroyed before it, which wipes the copied strings on every way
    // out, exceptions included.
    struct WipeOnExit {
        std::vector<std::u16string>& Items;
        ~WipeOnExit() {
            for (auto& item : Items) WipeWideString(item, true);
        }
    } wipe{copy};
    if (Source != nullptr && Source != this) {
        TQRDReadLockGuard guard(*Source->FThreadSync);
        // Copies up to the count and not to the end of the vector, which may have spare slots.
        copy.assign(Source->FItems.begin(), Source->FItems.begin() + Source->FItemCount);
    }
    // The checks run inside ChangeLocked, so OnChange fires for a nil source before the error
    // reaches the caller, and also when a list is assigned to itself.
    ChangeLocked([&] {
        if (Source == nullptr) RaiseQRDError(QRDErrStringListNilSource, MsgNilPointer);
        if (Source == this) return;
        AssignItems(copy);
    });
}

void TQRDWideStringList::Assign(const std::vector<std::u16string>* Source) {
    ChangeLocked([&] {
        if (Source == nullptr) RaiseQRDError(QRDErrStringListNilSource, MsgNilPointer);
        std::vector<std::u16string> copy(*Source);
        AssignItems(copy);
    });
}

void TQRDWideStringList::ExportToTstrings(std::vector<std::u16string>* Destination) const {
    if (Destination == nullptr) RaiseQRDError(QRDErrStringListNilDestination, MsgNilPointer);
    for (int32_t i = 0; i < FItemCount; ++i) Destination->push_back(FItems[static_cast<size_t>(i)]);
}

// ---- Sorting --------------------------------------------------------------------

int32_t TQRDWideStringList::CompareItems(int32_t A, int32_t B) const {
    return CompareWide(FItems[static_cast<size_t>(A)], FItems[static_cast<size_t>(B)], false);
}

// Sorts L..R in place, recursing into the left part and looping over the right one. The pivot is
// an index and not a copied string, so it has to follow its string through swaps. For b, c, a the
// pivot is index 1 (c); the scans stop at 1 and 2, the swap gives b, a, c and the pivot becomes 2.
// Then j is 1, so 0..1 is sorted by recursion and the loop ends.
void TQRDWideStringList::QuickSort(int32_t L, int32_t R) {
    int32_t i = L;
    int32_t j = R;
    do {
        i = L;
        j = R;
        int32_t pivot = L + (R - L) / 2;
        do {
            while (i <= R && CompareItems(i, pivot) < 0) ++i;
            while (j >= L && CompareItems(j, pivot) > 0) --j;
            // With a consistent comparison the pivot or an already swapped string stops both scans
            // inside L..R. Leaving the range means the comparison contradicts itself, and the
            // error comes before an index outside the range is used.
            if (i > R || j < L)
                RaiseQRDError(QRDErrStringListSorting, MsgSortingError, {i, j, L, R, FItemCount});
            if (i <= j) {
                if (i != j) std::swap(FItems[static_cast<size_t>(i)], FItems[static_cast<size_t>(j)]);
                // The pivot is followed when it changes places.
                if (pivot == i)
                    pivot = j;
                else if (pivot == j)
                    pivot = i;
                ++i;
                --j;
            }
        } while (i <= j);
        // The left part must be smaller than L..R, or the recursion would not end.
        if (j >= R) RaiseQRDError(QRDErrStringListSorting, MsgSortingError, {i, j, L, R, FItemCount});
        if (L < j) QuickSort(L, j);
        L = i;
    } while (i < R);
}

// QuickSort needs at least two strings, so shorter lists are left alone.
void TQRDWideStringList::Sort() {
    TQRDWriteLockGuard guard(*FThreadSync);
    if (FItemCount > 1) QuickSort(0, FItemCount - 1);
}

// ---- Stream and file forms ------------------------------------------------------

void TQRDWideStringList::SaveToStream(platform::TStream& Stream) {
    TQRDReadLockGuard guard(*FThreadSync);
    std::u16string text = InternalGetText();
    std::vector<uint8_t> bytes;
    if (FUnicode) {
        WriteBufferToStream(QRDUnicodeBOM.data(), static_cast<int32_t>(QRDUnicodeBOM.size()), Stream,
                            QRDErrStringListWriteMark);
        // No line break after the last string in this form.
        if (!text.empty()) text.resize(text.size() - LineBreak.size());
        bytes = ToUtf16Bytes(text);
        if (!bytes.empty())
            WriteBufferToStream(bytes.data(), static_cast<int32_t>(bytes.size()), Stream,
                                QRDErrStringListWriteUnicode);
    } else {
        std::string ansi = platform::WideToAnsi(text);
        if (!ansi.empty())
            WriteBufferToStream(ansi.data(), static_cast<int32_t>(ansi.size()), Stream, QRDErrStringListWriteAnsi);
        WipeAnsiString(ansi, true);
    }
    WipeBytes(bytes);
    WipeWideString(text, true);
}

// The text is read and decoded completely before InternalSetText touches the list, so a failed
// read leaves the old strings in place. The write lock is held while reading.
void TQRDWideStringList::LoadFromStream(platform::TStream& Stream) {
    ChangeLocked([&] {
        const int64_t position = Stream.Position();
        const int64_t streamSize = Stream.Size();
        const int64_t left = streamSize - position;
        if (left <= 0) {
            InternalSetText(std::u16string_view());
            return;
        }
        // The read routine takes a 32-bit count, so a longer rest is refused before the cast could
        // cut it.
        if (left > std::numeric_limits<int32_t>::max())
            RaiseShortStreamRead(QRDErrStringListRead, position, streamSize, left, 0);
        std::vector<uint8_t> bytes(static_cast<size_t>(left));
        ReadBufferFromStream(bytes.data(), static_cast<int32_t>(left), Stream, QRDErrStringListRead);
        std::u16string text;
        // The UTF-16 form needs both the mark and an even number of bytes; anything else is
        // decoded as ANSI text.
        if (bytes.size() >= 2 && bytes.size() % 2 == 0 && bytes[0] == QRDUnicodeBOM[0] && bytes[1] == QRDUnicodeBOM[1])
            text = FromUtf16Bytes(bytes.data() + 2, bytes.size() - 2);
        else
            text = platform::AnsiToWide(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        WipeBytes(bytes);
        InternalSetText(text);
        WipeWideString(text, true);
    });
}

void TQRDWideStringList::LoadFromFile(const std::string& FileName) {
    TQRDFileStream stream(FileName, FileModeOpenReadDenyWrite);
    LoadFromStream(stream);
}

void TQRDWideStringList::LoadFromFile(const std::u16string& FileName) {
    TQRDFileStream stream(FileName, FileModeOpenReadDenyWrite);
    LoadFromStream(stream);
}

void TQRDWideStringList::SaveToFile(const std::string& FileName) {
    TQRDFileStream stream(FileName, FileModeCreate);
    SaveToStream(stream);
}

void TQRDWideStringList::SaveToFile(const std::u16string& FileName) {
    TQRDFileStream stream(FileName, FileModeCreate);
    SaveToStream(stream);
}

// ---- Routines -------------------------------------------------------------------

void SplitNameList(std::u16string_view Text, TQRDWideStringList& List) {
    if (Text.empty()) return;
    if (std::none_of(Text.begin(), Text.end(), IsSeparator)) {
        List.Add(Text, false);
        return;
    }
    size_t start = 0;
    // Runs one position past the end, so the end of the text closes the last segment just as a
    // separator would.
    for (size_t p = 0; p <= Text.size(); ++p) {
        if (p < Text.size() && !IsSeparator(Text[p])) continue;
        const std::u16string_view segment = Text.substr(start, p - start);
        if (!segment.empty()) List.Add(TrimBlanks(segment), false);
        start = p + 1;
    }
}

void ReadWideStringListFromStream(TQRDWideStringList& List, TQRDMemoryStream& Stream, int32_t ErrorCode) {
    uint8_t countBytes[4];
    ReadBufferFromStream(countBytes, 4, Stream, ErrorCode);
    // Assembled low byte first, so the result does not depend on the machine's byte order.
    const auto count = static_cast<int32_t>(static_cast<uint32_t>(countBytes[0]) |
                                            (static_cast<uint32_t>(countBytes[1]) << 8) |
                                            (static_cast<uint32_t>(countBytes[2]) << 16) |
                                            (static_cast<uint32_t>(countBytes[3]) << 24));
    // Reckons at least 4 bytes for each string, so a damaged count fails before SetSize reserves
    // memory for it: a count of 1000 with 100 bytes left needs 4000 and raises. A negative count
    // skips this check, and SetSize turns it into an empty list.
    if (count > 0) {
        const int64_t position = Stream.Position();
        const int64_t streamSize = Stream.Size();
        const int64_t needed = static_cast<int64_t>(count) * 4;
        const int64_t left = std::max<int64_t>(0, streamSize - position);
        if (needed > left) RaiseShortStreamRead(ErrorCode, position, streamSize, needed, left);
    }
    List.SetSize(count);
    for (int32_t i = 0; i < count; ++i) {
        std::u16string s;
        ReadWideStringFromStream(s, Stream, ErrorCode);
        List.InternalSetStrings(i, s);
        WipeWideString(s, true);
    }
}

}  // namespace qrd
