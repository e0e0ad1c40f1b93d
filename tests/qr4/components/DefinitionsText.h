#pragma once
// The definitions of a dataset component in one fixed line of text, so that a test and
// the second process can compare what each reads: the public fields, the index
// definitions with their descending and case-insensitive fields, and the foreign keys,
// items separated by " | ":
//   field <name> <type> <size> <required 0/1> [blob <algorithm> <mode> <block size>]
//         [autoinc <increment> <min> <max> <cycled 0/1>]
//   index <name> <fields> <options P/U/D/C> desc=<fields> ci=<fields>
//   fk <name> <columns> -> <table> <match> <delete action> <update action>

#include <string>

#include "platform/text/CodePage.h"
#include "qr4/components/QR4AdvDefs.h"
#include "qr4/components/QR4DataSet.h"

namespace qr4::components_test {

inline std::string DefinitionsText(TQR4DataSet& DataSet) {
    std::string text;
    const auto item = [&](const std::string& Item) {
        if (!text.empty()) text += " | ";
        text += Item;
    };
    const TQR4AdvFieldDefs& fields = DataSet.AdvFieldDefs();
    for (int32_t i = 0; i < fields.Count(); ++i) {
        const TQR4AdvFieldDef& f = *fields[i];
        std::string line = "field " + f.Name + " " + std::to_string(f.DataType) + " " + std::to_string(f.Size) + " " +
                           (f.Required ? "1" : "0");
        if (f.DataType >= aftBlob && f.DataType <= aftWideMemo)
            line += " blob " + std::to_string(f.BlobCompressionAlgorithm) + " " + std::to_string(f.BlobCompressionMode) +
                    " " + std::to_string(f.BlobBlockSize);
        if (f.DataType >= aftAutoInc && f.DataType <= aftAutoIncCardinal)
            line += " autoinc " + std::to_string(f.AutoincIncrement) + " " + std::to_string(f.AutoincMinValue) + " " +
                    std::to_string(f.AutoincMaxValue) + " " + (f.AutoincCycled ? "1" : "0");
        item(line);
    }
    platform::TIndexDefs& indexes = DataSet.IndexDefs();
    for (int i = 0; i < indexes.Count(); ++i) {
        const platform::TIndexDef& x = *indexes.Items(i);
        std::string options;
        if (x.Options().Contains(platform::ixPrimary)) options += "P";
        if (x.Options().Contains(platform::ixUnique)) options += "U";
        if (x.Options().Contains(platform::ixDescending)) options += "D";
        if (x.Options().Contains(platform::ixCaseInsensitive)) options += "C";
        item("index " + platform::WideToAnsi(x.Name()) + " " + platform::WideToAnsi(x.Fields()) + " " +
             (options.empty() ? "-" : options) + " desc=" + platform::WideToAnsi(x.DescFields()) +
             " ci=" + platform::WideToAnsi(x.CaseInsFields()));
    }
    const TQR4ForeignKeyDefs& keys = DataSet.ForeignKeyDefs();
    for (int32_t i = 0; i < keys.Count(); ++i) {
        const TQR4ForeignKeyDef& k = *keys[i];
        item("fk " + k.Name + " " + k.Columns + " -> " + k.ReferencedTableName + " " + std::to_string(k.MatchType) + " " +
             std::to_string(k.DeleteAction) + " " + std::to_string(k.UpdateAction));
    }
    return text;
}

}  // namespace qr4::components_test
