// qrdconvert: converts the tables of a format-4 database into a format-5/6 database and back.
#include <cstdio>

namespace {

const char* const Usage =
    "usage: qrdconvert <format-4 file> [<format-5/6 file>] [-4 | -5] [-p4<password>] [-p5<password>]\n"
    "                  [-k4<key file>] [-k5<key file>] [-i4<init vector file>] [-i5<init vector file>]\n"
    "                  [-l<log file prefix>]\n";

}  // namespace

int main(int argc, char** argv) {
    (void)argv;
    if (argc < 2) {
        std::fputs(Usage, stderr);
        return 2;
    }
    std::fputs("qrdconvert: the batch conversion is not available yet\n", stderr);
    return 2;
}
