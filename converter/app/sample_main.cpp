// qrdconvert-sample: makes the converter's sample databases and compares two databases.
//
//   qrdconvert-sample make <kind> <file> [records] [password]
//       kind: plain, compressed, encrypted-password, encrypted-key, big; records and
//       password (UTF-8) apply to big only. encrypted-key also writes <file>.key and
//       <file>.iv.
//   qrdconvert-sample compare <fileA> <fileB> [options]
//       options: -pa<password> -pb<password> (UTF-8), -ka<key file> -kb<key file>,
//       -ia<init vector file> -ib<init vector file>; the format of each file is read
//       from its signature. Exit 0 when equal, 1 at the first difference (printed),
//       2 when a file cannot be opened.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "converter/tools/SampleCompare.h"
#include "converter/tools/SampleDb.h"
#include "platform/text/CodePage.h"
#include "platform/text/Unicode.h"

namespace {

const char* const Usage =
    "usage: qrdconvert-sample make <plain|compressed|encrypted-password|encrypted-key|big> <file> [records] [password]\n"
    "       qrdconvert-sample compare <fileA> <fileB> [-pa<password>] [-pb<password>] [-ka<key file>] [-kb<key file>]\n"
    "                                 [-ia<init vector file>] [-ib<init vector file>]\n";

int Make(int argc, char** argv) {
    if (argc < 4) {
        std::fputs(Usage, stderr);
        return 2;
    }
    const auto kind = converter::SampleKindByName(argv[2]);
    if (!kind) {
        std::fprintf(stderr, "qrdconvert-sample: unknown kind '%s'\n", argv[2]);
        return 2;
    }
    converter::TSampleOptions options;
    if (argc > 4) options.Records = std::atoi(argv[4]);
    if (argc > 5) options.Password = platform::WideToAnsi(platform::Utf8ToWide(argv[5]));
    converter::MakeSampleDatabase(*kind, argv[3], options);
    return 0;
}

int Compare(int argc, char** argv) {
    if (argc < 4) {
        std::fputs(Usage, stderr);
        return 2;
    }
    converter::TCompareSide a{argv[2]}, b{argv[3]};
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.size() < 3 || arg[0] != '-' || (arg[2] != 'a' && arg[2] != 'b')) continue;
        converter::TCompareSide& side = arg[2] == 'a' ? a : b;
        const std::string value = arg.substr(3);
        if (arg[1] == 'p') side.Password = platform::WideToAnsi(platform::Utf8ToWide(value));
        if (arg[1] == 'k') side.KeyFile = value;
        if (arg[1] == 'i') side.IVFile = value;
    }
    const converter::TCompareResult result = converter::CompareDatabases(a, b);
    if (!result.Opened) {
        std::fprintf(stderr, "%s\n", result.Difference.c_str());
        return 2;
    }
    if (!result.Equal) {
        std::printf("%s\n", result.Difference.c_str());
        return 1;
    }
    std::printf("equal: %d tables, %lld records\n", result.Tables, static_cast<long long>(result.Records));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(Usage, stderr);
        return 2;
    }
    try {
        const std::string command = argv[1];
        if (command == "make") return Make(argc, argv);
        if (command == "compare") return Compare(argc, argv);
        std::fputs(Usage, stderr);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qrdconvert-sample: %s\n", e.what());
        return 2;
    }
}
