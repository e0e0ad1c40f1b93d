/*
 * Checks the small text file that marks an unfinished conversion beside its destination: its
 * format, its life on disk, and the removal of the file it names. A record identifies that file by
 * device and inode, not by name alone, and the removal test relies on this throughout. Text cases
 * go through ConversionRecordText and ParseConversionRecord only; the other tests work on real
 * files in a temporary folder.
 */
#include "converter/core/ConversionRecord.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/os/File.h"
#include "tests/platform/os/TempFolder.h"

namespace converter_test::record_file {
namespace {

using converter::TConversionRecord;
namespace fs = std::filesystem;

std::string ReadText(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so the file is flushed and closed before the next statement looks at
// it.
void WriteText(const std::string& Path, const std::string& Text) { std::ofstream(Path, std::ios::binary) << Text; }

// Fills in only the device and inode, which is all that RemoveRecordedFile is given besides the
// name. A failed stat is reported with EXPECT, because ASSERT cannot be used in a function that
// returns a value.
TConversionRecord IdentityOf(const std::string& Path) {
    struct stat info {};
    EXPECT_EQ(::stat(Path.c_str(), &info), 0) << Path;
    TConversionRecord record;
    record.Device = static_cast<uint64_t>(info.st_dev);
    record.Inode = static_cast<uint64_t>(info.st_ino);
    return record;
}

const std::string Heading =
    "qrdconvert: a conversion into this database has not finished; the next conversion into it removes what follows\n";

TEST(ConversionRecord, ItsTextReadsBackWhateverTheTableNames) {
    // Covers the largest 64-bit device number and names with the characters that could break a
    // format of one entry per line: the escape sign itself, both line-end characters, and spaces
    // at either end.
    const TConversionRecord cases[] = {
        {1, 2, false, {}},
        {18446744073709551615ull, 7, true, {}},
        {3, 4, true, {"Big", "Later"}},
        {5, 6, false, {"100% sure", "line\nbreak", "cr\rhere", "Pässe €", " lead and trail "}},
    };
    for (const TConversionRecord& record : cases) {
        const std::string text = converter::ConversionRecordText(record);
        TConversionRecord read;
        ASSERT_TRUE(converter::ParseConversionRecord(text, read)) << text;
        EXPECT_EQ(read, record) << text;
    }
    // The percent sign has to be escaped along with the line break: "A%" becomes A%25, otherwise a
    // name that already contains "%0A" would read back as a line break.
    EXPECT_EQ(converter::ConversionRecordText({3, 4, true, {"A%", "B\n"}}),
              Heading + "destination 3 4\nnew-file\ntable A%25\ntable B%0A\n");
    EXPECT_EQ(converter::ConversionRecordName("dir/big_5.qdb"), "dir/big_5.qdb-converting");
}

// A record cut short, or anything else, is never taken for a record.
TEST(ConversionRecord, ATextThatIsNoWholeRecordIsRefused) {
    const std::string whole = Heading + "destination 3 4\nnew-file\ntable Big\n";
    // The text without its last byte lacks only the final line break, yet it must fail: a cut
    // inside a table name would look just the same. Also refused are half an escape (%2), one
    // without hex digits (%ZZ), an empty table name, and new-file after a table, as the order of
    // lines is fixed.
    const std::string texts[] = {
        "",
        Heading,
        whole.substr(0, whole.size() - 1),
        whole.substr(0, whole.size() / 2),
        "something else\ndestination 3 4\n",
        Heading + "destination 3\n",
        Heading + "destination x 4\n",
        Heading + "destination 3 4 5\n",
        Heading + "destination 3 4\ntable \n",
        Heading + "destination 3 4\ntable A%2\n",
        Heading + "destination 3 4\ntable A%ZZ\n",
        Heading + "destination 3 4\ntable A\nnew-file\n",
        Heading + "destination 3 4\nother\n",
    };
    for (const std::string& text : texts) {
        TConversionRecord read;
        EXPECT_FALSE(converter::ParseConversionRecord(text, read)) << text;
    }
}

TEST(ConversionRecord, IsWrittenReadAndRemovedBesideItsDestination) {
    platform_test::TempFolder folder;
    const std::string destination = folder / "dest.qdb";
    TConversionRecord read;
    std::string error;
    EXPECT_EQ(converter::ReadConversionRecord(destination, read, error), converter::TRecordState::None);

    const TConversionRecord record{11, 12, true, {"Big"}};
    converter::WriteConversionRecord(destination, record);
    EXPECT_EQ(ReadText(folder / "dest.qdb-converting"), converter::ConversionRecordText(record));
    // The .new name belongs to a record still being written; after a finished write none may
    // remain.
    EXPECT_FALSE(fs::exists(folder / "dest.qdb-converting.new"));
    ASSERT_EQ(converter::ReadConversionRecord(destination, read, error), converter::TRecordState::Read);
    EXPECT_EQ(read, record);

    // Rewritten whole.
    const TConversionRecord longer{11, 12, true, {"Big", "Later"}};
    converter::WriteConversionRecord(destination, longer);
    ASSERT_EQ(converter::ReadConversionRecord(destination, read, error), converter::TRecordState::Read);
    EXPECT_EQ(read, longer);

    // Removal has to clear this leftover together with the record itself.
    WriteText(folder / "dest.qdb-converting.new", "qrdconvert: a conver");  // a kill while it was written
    converter::RemoveConversionRecord(destination);
    EXPECT_FALSE(fs::exists(folder / "dest.qdb-converting"));
    EXPECT_FALSE(fs::exists(folder / "dest.qdb-converting.new"));
    converter::RemoveConversionRecord(destination);  // none is no error

    // A foreign file under the record's name is neither "no record" nor a record: the caller gets
    // its own state and a reason.
    WriteText(folder / "dest.qdb-converting", "my own notes\n");
    EXPECT_EQ(converter::ReadConversionRecord(destination, read, error), converter::TRecordState::Unreadable);
    EXPECT_EQ(error, "not a record of a conversion");
    fs::remove(folder / "dest.qdb-converting");
    // A folder in that place must not pass for a missing record either.
    fs::create_directory(folder / "dest.qdb-converting");
    EXPECT_EQ(converter::ReadConversionRecord(destination, read, error), converter::TRecordState::Unreadable);
}

// Only the file the record names goes: never another file of that name, never one
// that an open holds, never the link it was reached through.
TEST(ConversionRecord, RemovesOnlyTheFileItNames) {
    platform_test::TempFolder folder;
    const std::string name = folder / "new.qdb";
    std::string error;

    WriteText(name, "made by the run");
    TConversionRecord made = IdentityOf(name);
    EXPECT_EQ(converter::RemoveRecordedFile(name, made.Device, made.Inode, error), converter::TFileRemoval::Removed);
    EXPECT_FALSE(fs::exists(name));
    // A name with no file behind it also answers Replaced, so a second removal is harmless.
    EXPECT_EQ(converter::RemoveRecordedFile(name, made.Device, made.Inode, error), converter::TFileRemoval::Replaced);

    // Another file under the name since.
    WriteText(name, "made by the run");
    made = IdentityOf(name);
    const std::string aside = folder / "aside.qdb";
    // Renaming keeps the inode, so the recorded file lives on as aside.qdb. That guarantees a
    // different inode for the file written next; had the first one been deleted, its number could
    // have been given out again.
    fs::rename(name, aside);
    WriteText(name, "the user's own");
    EXPECT_EQ(converter::RemoveRecordedFile(name, made.Device, made.Inode, error), converter::TFileRemoval::Replaced);
    EXPECT_EQ(ReadText(name), "the user's own");
    fs::remove(name);

    // Held open by a running conversion.
    fs::rename(aside, name);
    {
        // Opened without sharing, which is what makes the removal answer InUse. The block ends the
        // hold before the next removal, which has to succeed.
        platform::File held(name, platform::FileAccess::ReadWrite, platform::FileShare::None,
                            platform::FileDisposition::OpenExisting);
        EXPECT_EQ(converter::RemoveRecordedFile(name, made.Device, made.Inode, error), converter::TFileRemoval::InUse);
        EXPECT_TRUE(fs::exists(name));
    }

    // Reached through a link: the file goes, the link stays.
    const std::string link = folder / "link.qdb";
    fs::create_symlink(name, link);
    EXPECT_EQ(converter::RemoveRecordedFile(link, made.Device, made.Inode, error), converter::TFileRemoval::Removed);
    EXPECT_FALSE(fs::exists(name));
    // Asks for the link itself, since exists would follow it to the removed file and answer false.
    EXPECT_TRUE(fs::is_symlink(link));
}

}  // namespace
}  // namespace converter_test::record_file
