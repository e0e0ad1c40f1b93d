/*
 * Pins the number and the name of every TFieldType against a table written out by hand, so that
 * moving, renaming or dropping a value fails here. A new type needs a row in the table as well as
 * its name.
 */
#include "platform/db/FieldType.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace platform;

struct FieldTypeCase {
    TFieldType Type;
    int Ordinal;
    const char* Name;
};

// The documented ordinals: messages print them, so they never move.
const FieldTypeCase kFieldTypes[] = {
    {ftUnknown, 0, "ftUnknown"},         {ftFixedChar, 1, "ftFixedChar"},   {ftString, 2, "ftString"},
    {ftWideString, 3, "ftWideString"},   {ftFixedWideChar, 4, "ftFixedWideChar"},
    {ftSmallint, 5, "ftSmallint"},       {ftInteger, 6, "ftInteger"},       {ftLargeint, 7, "ftLargeint"},
    {ftWord, 8, "ftWord"},               {ftShortint, 9, "ftShortint"},     {ftByte, 10, "ftByte"},
    {ftLongWord, 11, "ftLongWord"},      {ftAutoInc, 12, "ftAutoInc"},      {ftFloat, 13, "ftFloat"},
    {ftBoolean, 14, "ftBoolean"},        {ftCurrency, 15, "ftCurrency"},    {ftDate, 16, "ftDate"},
    {ftTime, 17, "ftTime"},              {ftDateTime, 18, "ftDateTime"},    {ftTimeStamp, 19, "ftTimeStamp"},
    {ftBlob, 20, "ftBlob"},              {ftParadoxOle, 21, "ftParadoxOle"}, {ftTypedBinary, 22, "ftTypedBinary"},
    {ftDBaseOle, 23, "ftDBaseOle"},      {ftGraphic, 24, "ftGraphic"},      {ftMemo, 25, "ftMemo"},
    {ftFmtMemo, 26, "ftFmtMemo"},        {ftWideMemo, 27, "ftWideMemo"},    {ftGuid, 28, "ftGuid"},
    {ftBytes, 29, "ftBytes"},            {ftVarBytes, 30, "ftVarBytes"},    {ftBCD, 31, "ftBCD"},
    {ftExtended, 32, "ftExtended"},      {ftSingle, 33, "ftSingle"},        {ftOraBlob, 34, "ftOraBlob"},
    {ftOraClob, 35, "ftOraClob"},
};

TEST(FieldType, OrdinalsAndNamesAreFixed) {
    // A set, so a number listed twice counts once and the total below falls short of
    // kFieldTypeCount.
    std::set<int> seen;
    for (const auto& c : kFieldTypes) {
        EXPECT_EQ(static_cast<int>(c.Type), c.Ordinal) << c.Name;
        EXPECT_EQ(FieldTypeName(c.Type), c.Name);
        seen.insert(c.Ordinal);
    }
    // The rows run from 0 to 35, which makes 36 values.
    EXPECT_EQ(static_cast<int>(seen.size()), kFieldTypeCount);  // every value listed once
    // The first number past the last type, then a far larger one: both must get the fallback name
    // and not read beyond the names.
    EXPECT_EQ(FieldTypeName(static_cast<TFieldType>(kFieldTypeCount)), "ftUnknown");
    EXPECT_EQ(FieldTypeName(static_cast<TFieldType>(255)), "ftUnknown");
}

}  // namespace
