#include "qr4/core/base/QR4Managers.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/os/Random.h"
#include "qr4/core/base/QR4DatabaseData.h"
#include "qr4/core/base/QR4RecordBuffer.h"
#include "qr4/core/base/QR4Session.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

constexpr int32_t MsgSequenceOverflow = 64258;   // "Sequence '%s' overflow"
constexpr int32_t MsgSequenceNotFound = 64259;   // "Sequence #%d not found"
constexpr int32_t MsgNoSequenceLastValue = 64260;  // "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first"

// Whether the storage type of an autoincrement field holds the value.
bool FitsStorageType(TQR4BaseFieldType Type, int64_t Value) {
    auto within = [Value](int64_t Low, int64_t High) { return Value >= Low && Value <= High; };
    switch (Type) {
        case bftSignedInt8: return within(std::numeric_limits<int8_t>::min(), std::numeric_limits<int8_t>::max());
        case bftSignedInt16: return within(std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max());
        case bftSignedInt32: return within(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
        case bftUnsignedInt8: return within(0, std::numeric_limits<uint8_t>::max());
        case bftUnsignedInt16: return within(0, std::numeric_limits<uint16_t>::max());
        case bftUnsignedInt32: return within(0, std::numeric_limits<uint32_t>::max());
        default: return true;
    }
}

// The text width of a storage type: 1 for ANSI text, 2 for wide text, 0 for the rest.
int32_t TextWidth(TQR4BaseFieldType Type) {
    switch (Type) {
        case bftChar:
        case bftVarchar: return 1;
        case bftWideChar:
        case bftWideVarchar: return 2;
        default: return 0;
    }
}

// Copies a default's bytes into its field's place, never more than the field holds:
// text up to its terminator, cut so that a terminator of its width still fits.
void CopyDefaultIntoField(const TQR4FieldDef& Def, const TQR4Variant& Value, uint8_t* Place) {
    const int32_t room = Def.MemoryDataSize;
    const auto* data = static_cast<const uint8_t*>(Value.pData());
    const int32_t size = Value.DataSize();
    if (room <= 0 || size <= 0 || data == nullptr) return;
    const int32_t width = TextWidth(Def.BaseFieldType);
    if (width == 0) {
        std::memcpy(Place, data, static_cast<size_t>(std::min(size, room)));
        return;
    }
    int32_t length = 0;
    while (length + width <= size && (data[length] != 0 || (width == 2 && data[length + 1] != 0))) length += width;
    length = std::min(length, std::max(0, room - width));
    length -= length % width;
    std::memcpy(Place, data, static_cast<size_t>(length));
    std::memset(Place + length, 0, static_cast<size_t>(std::min(width, room - length)));
}

// IsAutoincFieldType, told inline.
bool IsAutoincType(TQR4AdvancedFieldType Type) {
    return static_cast<uint8_t>(Type - aftAutoInc) <= static_cast<uint8_t>(aftAutoIncCardinal - aftAutoInc);
}

// The sequence's next value in the autoincrement field's place, little-endian, no more
// bytes than the field holds; the overflow error when its storage type cannot hold it.
void PutNextValue(TQR4BaseSequenceManager& Sequences, TQR4BaseSession* Session, const TQR4FieldDef& Def,
                  uint8_t* Place) {
    const int64_t value = Sequences.GetNextVal(Session, Def.SequenceDefObjectId);
    if (!FitsStorageType(Def.BaseFieldType, value))
        RaiseQR4Error(30009, MsgSequenceOverflow, {Sequences.GetSequenceDef(Def.SequenceDefObjectId)->Name()});
    uint8_t bytes[8];
    for (int b = 0; b < 8; ++b) bytes[b] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * b));
    std::memcpy(Place, bytes, static_cast<size_t>(std::clamp(Def.MemoryDataSize, 0, 8)));
}

// PutNextValue that answers the sequence's overflow instead of raising it (nothing when
// the value was put), with the sequence put back as it was.
std::exception_ptr TryPutNextValue(TQR4BaseSequenceManager& Sequences, TQR4BaseSession* Session,
                                   const TQR4FieldDef& Def, uint8_t* Place) {
    TQR4SequenceDef* sequence = Sequences.GetSequenceDef(Def.SequenceDefObjectId);
    const int64_t last = sequence->LastValue;
    try {
        PutNextValue(Sequences, Session, Def, Place);
        return nullptr;
    } catch (const EQR4Exception& e) {
        if (e.NativeError != 30009) throw;
        sequence->LastValue = last;
        return std::current_exception();
    }
}

}  // namespace

// ---- TQR4BaseRecordManager --------------------------------------------------------

bool TQR4BaseRecordManager::UpdateRecord(uint8_t*, const TQR4RecordID&, int32_t) { return false; }

bool TQR4BaseRecordManager::DeleteRecord(TQR4RecordID&, int32_t) { return false; }

void TQR4BaseRecordManager::LoadFromStream(platform::TStream&) {}

void TQR4BaseRecordManager::SaveToStream(platform::TStream&) {}

void TQR4BaseRecordManager::AddLoadedRecord(uint8_t*, int64_t&) {}

// ---- TQR4BaseFieldManager ---------------------------------------------------------

TQR4BaseFieldManager::TQR4BaseFieldManager(TQR4TableData* TableData, TQR4BaseSequenceManager* SequenceManager)
    : FFieldDefs(std::make_unique<TQR4FieldDefs>()), FTableData(TableData), FSequenceManager(SequenceManager) {}

void TQR4BaseFieldManager::LoadFromStream(platform::TStream& Stream) {
    FFieldDefs->EngineVersion = EngineVersion;
    FFieldDefs->LoadFromStream(Stream);
}

void TQR4BaseFieldManager::SaveToStream(platform::TStream& Stream) {
    FFieldDefs->EngineVersion = EngineVersion;
    FFieldDefs->SaveToStream(Stream);
}

// Every insert of a table with defaults or autoincrement fields passes here, so the
// field's kind and NULL bit are read inline.
void TQR4BaseFieldManager::ApplyFieldDefaults(TQR4BaseSession* Session, uint8_t* RecordBuffer, bool InsertMode,
                                              std::vector<TQR4UnnumberedField>* Unnumbered) {
    // A table without sequences (a temporary one) keeps what the record holds.
    const bool numbered = InsertMode && FSequenceManager != nullptr;
    // Neither a default nor a sequence value changes the list: its size is taken once.
    const TQR4FieldDefs& defs = *FFieldDefs;
    const int32_t count = defs.Count();
    for (int32_t i = 0; i < count; ++i) {
        const TQR4FieldDef& def = *defs.ItemAt(i);
        uint8_t* place = RecordBuffer + def.MemoryOffset;
        if (!def.DefaultValue().IsNull()) {
            CopyDefaultIntoField(def, def.DefaultValue(), place);
            record_buffer::SetNullBit(false, i, RecordBuffer);
        }
        if (numbered && IsAutoincType(def.AdvancedFieldType)) {
            if (Unnumbered == nullptr) {
                PutNextValue(*FSequenceManager, Session, def, place);
            } else if (std::exception_ptr overflow = TryPutNextValue(*FSequenceManager, Session, def, place)) {
                Unnumbered->push_back({i, std::move(overflow)});
                continue;
            }
            record_buffer::SetNullBit(false, i, RecordBuffer);
        }
    }
}

// ---- TQR4BaseSequenceManager ------------------------------------------------------

TQR4BaseSequenceManager::TQR4BaseSequenceManager(TQR4DatabaseData* DatabaseData)
    : FSequenceDefs(std::make_unique<TQR4SequenceDefs>()), FDatabaseData(DatabaseData) {}

TQR4SequenceDef* TQR4BaseSequenceManager::FindSequence(int32_t SequenceID, int32_t NotFoundCode) const {
    auto* def = static_cast<TQR4SequenceDef*>(FSequenceDefs->GetDefByObjectId(SequenceID));
    if (def == nullptr) RaiseQR4Error(NotFoundCode, MsgSequenceNotFound, {SequenceID});
    return def;
}

TQR4SequenceDef* TQR4BaseSequenceManager::GetSequenceDef(int32_t SequenceID) { return FindSequence(SequenceID, 30013); }

int64_t TQR4BaseSequenceManager::GetNextVal(TQR4BaseSession* Session, int32_t SequenceID) {
    TQR4SequenceDef* def = FindSequence(SequenceID, 30010);
    const int64_t value = def->GetNextVal();
    if (Session != nullptr) Session->SetSequenceValue(def->Name(), value);
    return value;
}

int64_t TQR4BaseSequenceManager::GetLastVal(TQR4BaseSession* Session, int32_t SequenceID) {
    TQR4SequenceDef* def = FindSequence(SequenceID, 30011);
    const auto* named = Session == nullptr ? nullptr
                                           : dynamic_cast<const TQR4SessionNamedObjectSequenceValue*>(
                                                 Session->GetNamedObject(def->Name()));
    if (named == nullptr) RaiseQR4Error(30012, MsgNoSequenceLastValue, {def->Name()});
    return named->Value();
}

TQR4SequenceDef* TQR4BaseSequenceManager::GetOrCreateSequenceDefByName(std::string_view SequenceName) {
    if (TQR4SequenceDef* found = FSequenceDefs->GetSequenceDefByName(SequenceName)) return found;
    TQR4SequenceDef* def = FSequenceDefs->AddCreated();
    def->SetName(SequenceName);
    def->ObjectID = FDatabaseData->GetNewObjectId();
    return def;
}

std::string TQR4BaseSequenceManager::GenerateSequenceName(bool isAutoinc, std::string_view ColumnName,
                                                          std::string_view TableName) const {
    std::string base = isAutoinc ? "$S_Autoinc$" : "$S_Linked$";
    base.append(TableName).append("$").append(ColumnName);
    if (FSequenceDefs->GetDefNumberByName(base) < 0) return base;
    while (true) {
        std::string candidate = base + std::to_string(platform::NonSecretRandom32() % 65535u);
        if (FSequenceDefs->GetDefNumberByName(candidate) < 0) return candidate;
    }
}

}  // namespace qr4
