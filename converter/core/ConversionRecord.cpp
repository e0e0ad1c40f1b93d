/*
 * Writes, reads and removes a small text file beside a destination database that remembers what an
 * unfinished conversion made there. The text builder and the parser mirror each other line for
 * line, so a change of format has to be made in both. Writing goes through a temporary name and a
 * rename, and reading tells an absent record from one that exists but cannot be used. The last
 * function deletes a database file only after comparing it with the device and inode passed in, so
 * a different file that has taken the name is left alone.
 */
#include "converter/core/ConversionRecord.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/os/File.h"

namespace converter {

namespace {

// The first line: what the file is, for whoever finds it.
const char* const RecordHeading =
    "qrdconvert: a conversion into this database has not finished; the next conversion into it removes what follows";

// A table name on one line: "%", CR and LF as "%" and two hex digits.
std::string Escaped(const std::string& Name) {
    std::string text;
    for (const char c : Name) {
        // The parser splits the record at LF, so a name must not contain one; "%" is escaped too,
        // so that a literal one is not read back as an escape: "50%" becomes "50%25".
        if (c == '%' || c == '\r' || c == '\n') {
            static const char digits[] = "0123456789ABCDEF";
            const auto byte = static_cast<unsigned char>(c);
            text += '%';
            text += digits[byte >> 4];
            text += digits[byte & 15];
        } else {
            text += c;
        }
    }
    return text;
}

// Reverses Escaped. Hex digits of either case are taken, and on false Name holds just the part
// decoded so far.
bool Unescaped(const std::string& Text, std::string& Name) {
    Name.clear();
    for (size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] != '%') {
            Name += Text[i];
            continue;
        }
        unsigned value = 0;
        // In "a%0" the "%" is at index 1 and 1 + 2 >= 3, so it is refused before from_chars gets
        // an end pointer beyond the text.
        if (i + 2 >= Text.size()) return false;
        const auto [end, error] = std::from_chars(Text.data() + i + 1, Text.data() + i + 3, value, 16);
        if (error != std::errc() || end != Text.data() + i + 3) return false;
        Name += static_cast<char>(value);
        i += 2;
    }
    return true;
}

// The whole text must be decimal digits that fit 64 bits: from_chars reports an overflow, and a
// stop before the end, as at the "x" of "12x", is refused too.
bool ParseNumber(const std::string& Text, uint64_t& Value) {
    const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    return error == std::errc() && end == Text.data() + Text.size() && !Text.empty();
}

}  // namespace

std::string ConversionRecordName(const std::string& Destination) { return Destination + "-converting"; }

// The order of the lines matters: ParseConversionRecord accepts "new-file" only as the third line,
// before the tables.
std::string ConversionRecordText(const TConversionRecord& Record) {
    std::string text = std::string(RecordHeading) + "\n";
    text += "destination " + std::to_string(Record.Device) + " " + std::to_string(Record.Inode) + "\n";
    if (Record.NewFile) text += "new-file\n";
    for (const std::string& table : Record.Tables) text += "table " + Escaped(table) + "\n";
    return text;
}

// On false Record may be partly filled, so its content counts only after true.
bool ParseConversionRecord(const std::string& Text, TConversionRecord& Record) {
    Record = {};
    std::vector<std::string> lines;
    size_t start = 0;
    // Afterwards start lies just past the last LF; it equals Text.size() only when no unfinished
    // line follows.
    for (size_t end; (end = Text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(Text.substr(start, end - start));
    // Only whole lines: a record cut short is no record.
    if (start != Text.size() || lines.size() < 2 || lines[0] != RecordHeading) return false;
    const std::string& destination = lines[1];
    const std::string prefix = "destination ";
    if (destination.compare(0, prefix.size(), prefix) != 0) return false;
    // In "destination 2049 131" the prefix takes 12 characters and the blank is found at 16, so
    // the device is the 4 characters from 12 and the inode is the rest from 17.
    const size_t blank = destination.find(' ', prefix.size());
    if (blank == std::string::npos) return false;
    if (!ParseNumber(destination.substr(prefix.size(), blank - prefix.size()), Record.Device) ||
        !ParseNumber(destination.substr(blank + 1), Record.Inode))
        return false;
    for (size_t i = 2; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // A second "new-file", or one after a table, matches neither branch and makes the whole
        // text invalid.
        if (line == "new-file" && i == 2) {
            Record.NewFile = true;
        } else if (line.compare(0, 6, "table ") == 0) {
            std::string name;
            if (!Unescaped(line.substr(6), name) || name.empty()) return false;
            Record.Tables.push_back(name);
        } else {
            return false;
        }
    }
    return true;
}

TRecordState ReadConversionRecord(const std::string& Destination, TConversionRecord& Record, std::string& Error) {
    const std::string name = ConversionRecordName(Destination);
    struct stat info {};
    // lstat does not follow links, so a symbolic link under the record's name is reported as not a
    // regular file. Only ENOENT means that there is no record; another error must not pass for a
    // finished conversion.
    if (::lstat(name.c_str(), &info) != 0) {
        if (errno == ENOENT) return TRecordState::None;
        Error = std::strerror(errno);
        return TRecordState::Unreadable;
    }
    if (!S_ISREG(info.st_mode)) {
        Error = "not a regular file";
        return TRecordState::Unreadable;
    }
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        Error = std::strerror(errno);
        return TRecordState::Unreadable;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!ParseConversionRecord(text, Record)) {
        Error = "not a record of a conversion";
        return TRecordState::Unreadable;
    }
    return TRecordState::Read;
}

void WriteConversionRecord(const std::string& Destination, const TConversionRecord& Record) {
    const std::string name = ConversionRecordName(Destination);
    // The temporary file sits in the record's own folder, which keeps the rename within one file
    // system.
    const std::string temporary = name + ".new";
    const std::string text = ConversionRecordText(Record);
    try {
        platform::File file(temporary, platform::FileAccess::Write, platform::FileShare::None,
                            platform::FileDisposition::CreateOrTruncate);
        file.WriteAt(0, text.data(), text.size());
        // The bytes are flushed before the rename, so that the record's name does not come to
        // stand for a text that is not yet on disk.
        file.Flush();
        file.Close();
        platform::ReplaceFileAtomically(temporary, name);
    } catch (...) {
        // The record stays as it was; a new text cut short is no record.
        ::unlink(temporary.c_str());
        throw;
    }
    // The rename is a change to the folder, so it needs a flush of its own; if this raises, the
    // new record is already in place.
    platform::SyncFolderOf(name);
}

void RemoveConversionRecord(const std::string& Destination) {
    const std::string name = ConversionRecordName(Destination);
    // A new text that a killed run left unfinished goes with the record.
    ::unlink((name + ".new").c_str());
    if (!platform::PathExists(name)) return;
    platform::DeleteFile(name);
    platform::SyncFolderOf(name);
}

TFileRemoval RemoveRecordedFile(const std::string& Name, uint64_t Device, uint64_t Inode, std::string& Error) {
    // The file the name reaches: through a symbolic link, the link's target.
    std::unique_ptr<char, decltype(&::free)> real(::realpath(Name.c_str(), nullptr), &::free);
    if (!real) return TFileRemoval::Replaced;
    const std::string target = real.get();
    struct stat info {};
    // An inode number is unique only within its device, so both are compared. The path has its
    // links resolved already; lstat makes sure that a link put there since is not followed.
    if (::lstat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_dev) != Device ||
        static_cast<uint64_t>(info.st_ino) != Inode)
        return TFileRemoval::Replaced;
    try {
        // An open that shares nothing is refused while any other open holds the file.
        platform::File probe(target, platform::FileAccess::Read, platform::FileShare::None,
                             platform::FileDisposition::OpenExisting);
        probe.Close();
    } catch (const platform::EShareViolation&) {
        return TFileRemoval::InUse;
    } catch (const platform::EOSError&) {
        // An unreadable file is still removed: the folder decides that.
    }
    // The resolved target is unlinked, not Name, so a symbolic link given as Name stays.
    if (::unlink(target.c_str()) != 0) {
        Error = std::strerror(errno);
        return TFileRemoval::Failed;
    }
    try {
        platform::SyncFolderOf(target);
    } catch (const platform::EOSError&) {
        // The name is gone; only its durability is left to the system.
    }
    return TFileRemoval::Removed;
}

}  // namespace converter
