// The database component's whole-database transfers: the executable database, several
// tables and the whole database as a stream, and the database as an SQL script.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "platform/text/Unicode.h"
#include "tests/qr4/components/ComponentsFixture.h"

namespace qr4::components_test {
namespace {

using platform::Variant;

std::string FileBytes(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& Path, const std::string& Bytes) {
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

std::string StreamBytes(platform::TMemoryStream& Stream) {
    std::string bytes(static_cast<size_t>(Stream.Size()), '\0');
    Stream.Seek(0, platform::soBeginning);
    Stream.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
    Stream.Seek(0, platform::soBeginning);
    return bytes;
}

class DatabaseTransferTest : public ComponentsTest {
protected:
    void TearDown() override {
        Tables.clear();
        Dbs.clear();
        ComponentsTest::TearDown();
    }
    // An in-memory database component Name, open (so that its tables are in memory).
    TQR4Database& MemoryDatabase(const std::string& Name) {
        auto db = std::make_unique<TQR4Database>(nullptr);
        db->SetDatabaseName(Name);
        db->SetInMemory(true);
        db->Open();
        Dbs.push_back(std::move(db));
        return *Dbs.back();
    }
    TQR4Database& FileDatabase(const std::string& Name, const std::string& File) {
        Dbs.push_back(NewDatabase(Name, File));
        return *Dbs.back();
    }
    TQR4Table& Table(const std::string& DatabaseName, const std::string& Name) {
        Tables.push_back(NewTable(DatabaseName, Name));
        return *Tables.back();
    }
    // The table Name (ID Integer, NAME String(20), NOTE Memo) holding Ids in the database
    // component DatabaseName.
    void MakeTable(const std::string& DatabaseName, const std::string& Name, const std::vector<int32_t>& Ids) {
        TQR4Table& t = Table(DatabaseName, Name);
        t.AdvFieldDefs().Add("ID", aftInteger);
        t.AdvFieldDefs().Add("NAME", aftString, 20);
        t.AdvFieldDefs().Add("NOTE", aftMemo);
        t.CreateTable();
        t.Open();
        for (const int32_t id : Ids)
            t.AppendRecord(std::vector<Variant>{Variant::FromInt32(id), Variant::FromAnsiString("N" + std::to_string(id)),
                                                Variant::FromAnsiString(std::string(300, static_cast<char>('a' + id % 26)))});
        t.Close();
    }
    // Every record of the table as "ID/NAME/NOTE length".
    std::vector<std::string> Rows(const std::string& DatabaseName, const std::string& Name) {
        TQR4Table& t = Table(DatabaseName, Name);
        t.Open();
        std::vector<std::string> rows;
        for (t.First(); !t.Eof(); t.Next())
            rows.push_back(platform::WideToUtf8(t.FieldByName(u"ID")->AsString()) + "/" +
                           platform::WideToUtf8(t.FieldByName(u"NAME")->AsString()) + "/" +
                           std::to_string(t.FieldByName(u"NOTE")->AsString().size()));
        t.Close();
        return rows;
    }

    std::vector<std::unique_ptr<TQR4Database>> Dbs;
    std::vector<std::unique_ptr<TQR4Table>> Tables;
};

// Every table saved as one stream (count first) loads into an empty database unchanged;
// the table component's file forms do the same through the database; a nil list is
// refused.
TEST_F(DatabaseTransferTest, AllTablesStreamLoadsIntoEmptyDatabase) {
    TQR4Database& source = MemoryDatabase("MA");
    MakeTable("MA", "A", {1, 2, 3});
    MakeTable("MA", "BC", {10, 20});
    platform::TMemoryStream stream;
    source.SaveAllTablesToStream(stream, caZLIB, 1, 4096);
    const std::string bytes = StreamBytes(stream);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x02\x00\x00\x00", 4));

    TQR4Database& dest = MemoryDatabase("MB");
    dest.LoadAllTablesFromStream(stream);
    std::vector<std::string> names;
    dest.GetTablesList(&names);
    EXPECT_EQ(names.size(), 2u);
    for (const char* name : {"A", "BC"}) EXPECT_EQ(Rows("MB", name), Rows("MA", name)) << name;

    // The table component's forms: one chosen table through a file, all through a file.
    const std::string one = Path("one.tables"), all = Path("all.tables");
    TQR4Table& via = Table("MA", "A");
    const std::vector<std::string> list{"BC"};
    via.SaveTablesToFile(&list, one, caNone, 0, 4096, u"");
    via.SaveAllTablesToFile("", caBZIP, 1, 4096, platform::Utf8ToWide(all));
    TQR4Database& third = MemoryDatabase("MC");
    TQR4Table& loader = Table("MC", "");
    loader.LoadAllTablesFromFile(one, u"");
    names.clear();
    third.GetTablesList(&names);
    EXPECT_EQ(names, std::vector<std::string>{"BC"});
    loader.LoadAllTablesFromFile("", platform::Utf8ToWide(all));
    EXPECT_EQ(Rows("MC", "A"), Rows("MA", "A"));
    EXPECT_EQ(Rows("MC", "BC"), Rows("MA", "BC"));

    EXPECT_EQ(ErrorOf([&] { source.SaveTablesToStream(nullptr, stream, caNone, 0, 4096); }).Code, 11609);
}

// A table count that is negative or more than the stream can hold is refused before
// any table is touched.
TEST_F(DatabaseTransferTest, BadTableCountIsRefused) {
    TQR4Database& db = MemoryDatabase("MA");
    MakeTable("MA", "A", {1, 2});
    const std::vector<std::string> before = Rows("MA", "A");
    for (const int32_t count : {-1, 1, 1000, INT32_MAX}) {
        platform::TMemoryStream stream;
        stream.Write(&count, 4);
        const std::string filler(40, '\0');
        stream.Write(filler.data(), static_cast<int64_t>(filler.size()));
        stream.Seek(0, platform::soBeginning);
        EXPECT_EQ(ErrorOf([&] { db.LoadAllTablesFromStream(stream); }).Code, 11342) << count;
        EXPECT_EQ(Rows("MA", "A"), before) << count;
    }
}

// The whole database through a stream: an in-memory database loads a full stream and
// keeps its open table open; a stream cut in half leaves it as it was; a disk database
// refuses the load and its file stays unchanged, its open table open again.
TEST_F(DatabaseTransferTest, DatabaseStreamLoadsWholeOrNothing) {
    TQR4Database& source = MemoryDatabase("MA");
    MakeTable("MA", "A", {1, 2, 3});
    MakeTable("MA", "BC", {7});
    platform::TMemoryStream stream;
    source.SaveDatabaseToStream(stream, caNone, 0, 4096);
    const std::string whole = StreamBytes(stream);

    TQR4Database& dest = MemoryDatabase("MB");
    MakeTable("MB", "OLD", {5});
    TQR4Table& open = Table("MB", "OLD");
    open.Open();
    {
        platform::TMemoryStream half;
        half.Write(whole.data(), static_cast<int64_t>(whole.size() / 2));
        half.Seek(0, platform::soBeginning);
        EXPECT_GT(ErrorOf([&] { dest.LoadDatabaseFromStream(half); }).Code, 0);
        EXPECT_TRUE(dest.Connected());
        EXPECT_TRUE(open.Active());
        std::vector<std::string> names;
        dest.GetTablesList(&names);
        EXPECT_EQ(names, std::vector<std::string>{"OLD"});
    }
    open.Close();
    dest.LoadDatabaseFromStream(stream);
    std::vector<std::string> names;
    dest.GetTablesList(&names);
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(Rows("MB", "A"), Rows("MA", "A"));
    // The same through a file of a wide name, compressed.
    const std::u16string wide = platform::Utf8ToWide(Path("dätabase.stream"));
    source.SaveDatabaseToFile("", wide, caZLIB, 1, 4096);
    TQR4Database& third = MemoryDatabase("MC");
    third.LoadDatabaseFromFile("", wide);
    EXPECT_EQ(Rows("MC", "BC"), Rows("MA", "BC"));

    const std::string file = Path("d.qr4");
    MakeIdNameTable(file, "T", {1, 2});
    const std::string original = FileBytes(file);
    TQR4Database& disk = FileDatabase("D", file);
    TQR4Table& t = Table("D", "T");
    t.Open();
    platform::TMemoryStream half;
    half.Write(whole.data(), static_cast<int64_t>(whole.size() / 2));
    half.Seek(0, platform::soBeginning);
    EXPECT_NE(Failure([&] { disk.LoadDatabaseFromStream(half); }), "");
    EXPECT_TRUE(t.Active());
    t.Close();
    disk.Close();
    EXPECT_EQ(FileBytes(file), original);
    const std::string folder = Folder / "";
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().rfind("QRD", 0), std::string::npos) << entry.path();
}

// The SQL script of a closed database holds every table and leaves it closed.
TEST_F(DatabaseTransferTest, RefusedWholeDatabaseSaveLeavesTheTargetAsItWas) {
    MakeIdNameTable(Path("disk.qr4"), "T", {1, 2});
    TQR4Database& disk = FileDatabase("DISK", Path("disk.qr4"));
    const std::string kept = Path("kept.bin");
    WriteBytes(kept, std::string(28, 'k'));
    const std::string refused = "Abstract method called: TQR4DiskDatabaseData.SaveDatabaseToStream";
    EXPECT_EQ(Failure([&] { disk.SaveDatabaseToFile(kept, u"", caNone, 0, 0); }), refused);
    EXPECT_EQ(FileBytes(kept), std::string(28, 'k'));
    const std::string fresh = Path("fresh.bin");
    EXPECT_EQ(Failure([&] { disk.SaveDatabaseToFile("", platform::Utf8ToWide(fresh), caNone, 0, 0); }), refused);
    EXPECT_FALSE(std::filesystem::exists(fresh));
    // Only the database file and the kept one remain: no work file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder.Path()), std::filesystem::directory_iterator()),
              2);

    // A memory database's save replaces the old file whole.
    TQR4Database& memory = MemoryDatabase("MEMSAVE");
    memory.SaveDatabaseToFile(kept, u"", caNone, 0, 0);
    platform::TMemoryStream whole;
    memory.SaveDatabaseToStream(whole, caNone, 0, 0);
    EXPECT_EQ(FileBytes(kept), StreamBytes(whole));
}

TEST_F(DatabaseTransferTest, ClosedDatabaseExportsToSQL) {
    const std::string file = Path("d.qr4");
    MakeIdNameTable(file, "T1", {1});
    MakeIdNameTable(file, "T2", {2});
    TQR4Database& db = FileDatabase("D", file);
    const std::string script = db.ExportDatabaseToSQL(true, false, true, false, true, true, false);
    EXPECT_FALSE(db.Connected());
    const size_t first = script.find("T1"), second = script.find("T2");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_NE(script.find("\r\n"), std::string::npos);
}

// The database appended to an executable file and cut off again; the checks before.
TEST_F(DatabaseTransferTest, ExecutableDatabaseRoundTrip) {
    const std::string file = Path("d.qr4"), program = Path("prog"), exe = Path("prog.exe");
    MakeIdNameTable(file, "T", {1, 2});
    const std::string programBytes(5000, '\x7f');
    WriteBytes(program, programBytes);
    TQR4Database& db = FileDatabase("D", file);
    db.MakeExeDatabase(program, exe);
    EXPECT_EQ(FileBytes(exe), programBytes + FileBytes(file));
    EXPECT_TRUE(db.IsQuorandelDatabaseFile());

    TQR4Database& inExe = FileDatabase("E", exe);
    EXPECT_TRUE(inExe.IsQuorandelDatabaseFile());
    inExe.RemoveDatabaseFromExe();
    EXPECT_EQ(FileBytes(exe), programBytes);

    // A file that cannot be written is named in the error.
    const std::string unwritable = Path("no-folder") + "/prog.exe";
    EXPECT_NE(Failure([&] { db.MakeExeDatabase(program, unwritable); }).find(unwritable), std::string::npos);

    TQR4Database& missing = FileDatabase("M", Path("none.qr4"));
    EXPECT_FALSE(missing.IsQuorandelDatabaseFile());
    EXPECT_EQ(ErrorOf([&] { missing.MakeExeDatabase(program, exe); }).Code, 11286);
    EXPECT_EQ(ErrorOf([&] { missing.RemoveDatabaseFromExe(); }).Code, 11297);
    db.SetExclusive(false);
    EXPECT_EQ(ErrorOf([&] { db.MakeExeDatabase(program, exe); }).Code, 11287);
    EXPECT_EQ(ErrorOf([&] { db.RemoveDatabaseFromExe(); }).Code, 11299);
    db.Open();
    EXPECT_EQ(Failure([&] { db.MakeExeDatabase(program, exe); }), "Cannot perform this operation on an open database");
}

}  // namespace
}  // namespace qr4::components_test
